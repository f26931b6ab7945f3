// Logging category of the GPU view: its back-end line and frame timings.
// Information and above are on by default, debug is off.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcZoomPerf)
