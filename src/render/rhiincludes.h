// The one place that pulls in Qt's rendering hardware interface.
//
// Qt 6.4 ships QRhi only as private API; Qt 6.6 made it public under other
// header names. Every file that needs QRhi types includes this header, so a
// move to the public headers touches this file alone.
#pragma once

#include <QtGui/private/qrhi_p.h>
#include <QtGui/private/qrhigles2_p.h>
#include <QtGui/private/qrhinull_p.h>
#include <QtGui/private/qshader_p.h>
#if QT_CONFIG(vulkan)
#include <QtGui/private/qrhivulkan_p.h>
#endif

// Releases a resource of the device and clears the pointer that held it, so a
// later release or rebuild sees it gone.
template<typename T>
void deleteAndClear(T *&object)
{
    delete object;
    object = nullptr;
}
