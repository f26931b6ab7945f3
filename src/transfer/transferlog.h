// The logging categories of content crossing the window's border: drops and
// pastes coming in ("tavolix.dragin") and pictures dragged out
// ("tavolix.dragout"). Both print every level unless the logging rules
// switch them off.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDragIn)
Q_DECLARE_LOGGING_CATEGORY(lcDragOut)
