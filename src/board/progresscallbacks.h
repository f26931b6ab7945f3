// Progress reporting of the long operations that run on the GUI thread
// (saving, loading, importing). A callback may be empty: callers test it
// before calling. Callbacks are called on the GUI thread only.
#pragma once

#include <functional>

enum class SavePhase { Writing = 0, Committing = 1 };
enum class LoadPhase { Decoding = 0, Building = 1, WaitingForFrame = 2 };

using SaveProgressCallback = std::function<void(SavePhase phase, int done, int total)>;
using LoadProgressCallback = std::function<void(LoadPhase phase, int done, int total)>;
