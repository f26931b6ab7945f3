// Where the pointer was when a key went down or up, as the window system
// told it with the key. A window that reads its input late reads a key
// together with the pointer's moves after it, and the toolkit keeps only the
// last of a run of moves: a key that ends a mode drawn with the pointer (the
// held crop key's release) or starts one at the pointer would otherwise act
// where the pointer is by the time the key is read, not where it was.
//
// GUI thread only. Keys that did not come from the window system (made by a
// test, or given back by a wait as copies) are known when a copy keeps the
// original's time and scan code.
#pragma once

#include <QPoint>

#include <optional>

class QKeyEvent;

namespace KeyPointer {

// Starts listening to the window system's keys; once per process, later
// calls do nothing.
void install();

// The pointer's global position the window system gave with this key, if
// it gave one.
std::optional<QPoint> globalAt(const QKeyEvent &key);

} // namespace KeyPointer
