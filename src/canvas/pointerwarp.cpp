#include "canvas/pointerwarp.h"

#include <QGuiApplication>

bool canWarpPointer()
{
    // The platform cannot change during the life of the process.
    static const bool allowed =
        !QGuiApplication::platformName().startsWith(QLatin1String("wayland"), Qt::CaseSensitive);
    return allowed;
}
