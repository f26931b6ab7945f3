/*
 * Defines once the category objects that the header only declares.
 */
#include "transfer/transferlog.h"

Q_LOGGING_CATEGORY(lcDragIn, "tavolix.dragin", QtDebugMsg)
Q_LOGGING_CATEGORY(lcDragOut, "tavolix.dragout", QtDebugMsg)
