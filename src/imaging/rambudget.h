// The memory one decoded picture may take. Every full decode of outside input
// (imports, pastes, stored board images) is checked against it before any
// pixel buffer is allocated.
#pragma once

#include <QtGlobal>

class QSize;

// 3/16 of physical memory, but never below 1.5 GiB; computed once per process.
qint64 maxInRamSourceBytes();

// The same budget in whole MiB, the unit of Qt's image-reader allocation limit.
int maxInRamSourceMiB();

// Whether a picture of this size with this many frames (RGBA, 4 bytes per
// pixel) fits the budget. An unknown size (a side of 0 or less) passes: the
// caller could not read a header and decides on its own how to go on.
bool imageWithinRamBudget(const QSize &size, int frames);
