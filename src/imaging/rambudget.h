// The memory one decoded picture may take. Every full decode of outside input
// (imports, pastes, stored board images) is checked against it before any
// pixel buffer is allocated.
#pragma once

#include <QtGlobal>

// 3/16 of physical memory, but never below 1.5 GiB; computed once per process.
qint64 maxInRamSourceBytes();

// The same budget in whole MiB, the unit of Qt's image-reader allocation limit.
int maxInRamSourceMiB();
