// Timing lines of slow picture work (mip builds, frame encoding, crop).
// Enabled from the info level so the lines are there by default.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcCropPerf)
