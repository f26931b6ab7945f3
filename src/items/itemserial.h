// Process-unique serials for board items and groups: unlike addresses they are
// never reused, so work that outlives an item can tell it is gone.
#pragma once

#include <QtGlobal>

quint64 nextItemSerial();
