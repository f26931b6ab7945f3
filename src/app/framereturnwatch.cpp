#include "app/framereturnwatch.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

namespace {

const char *const kWatchName = "frameReturnWatch";

} // namespace

FrameReturnWatch::FrameReturnWatch(QWidget *windowArg, std::function<bool()> checkArg, int lifetimeMs)
    : QObject(windowArg)
    , window(windowArg)
    , check(std::move(checkArg))
{
    setObjectName(QLatin1String(kWatchName));
    QCoreApplication::instance()->installNativeEventFilter(this);
    QTimer::singleShot(lifetimeMs, this, [this] { deleteLater(); });
}

FrameReturnWatch::~FrameReturnWatch()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

void FrameReturnWatch::start(QWidget *window, std::function<bool()> check, int lifetimeMs)
{
    delete window->findChild<FrameReturnWatch *>(QLatin1String(kWatchName), Qt::FindDirectChildrenOnly);
    // Only X tells us about the frame this way; elsewhere the caller's own
    // checks are all there is.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    new FrameReturnWatch(window, std::move(check), lifetimeMs);
}

bool FrameReturnWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (queued || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The manager states the frame's size in a property of the window
    // (_NET_FRAME_EXTENTS) and puts the framed window in place with a
    // reparent and a configure notice.
    xcb_window_t about = XCB_WINDOW_NONE;
    switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY:
        about = reinterpret_cast<const xcb_property_notify_event_t *>(event)->window;
        break;
    case XCB_REPARENT_NOTIFY:
        about = reinterpret_cast<const xcb_reparent_notify_event_t *>(event)->window;
        break;
    case XCB_CONFIGURE_NOTIFY:
        about = reinterpret_cast<const xcb_configure_notify_event_t *>(event)->window;
        break;
    default:
        return false;
    }
    const QWindow *handle = window->windowHandle();
    if (!handle || about != xcb_window_t(handle->winId()))
        return false;
    // After Qt has read the notice too (it learns the frame's size from it).
    queued = true;
    QTimer::singleShot(0, this, &FrameReturnWatch::runCheck);
    return false;
}

void FrameReturnWatch::runCheck()
{
    queued = false;
    if (check())
        deleteLater();
}
