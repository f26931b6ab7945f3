#include "transfer/selectionreader.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// The property the owner writes the data into, on our own window.
constexpr char kSelectionProperty[] = "TAVOLIX_SELECTION";
// How much of the property one request reads, in 4-byte units.
constexpr uint32_t kSelectionReadUnits = 1024 * 1024;

struct SelectionConnection
{
    xcb_connection_t *c = nullptr;
    ~SelectionConnection()
    {
        if (c)
            xcb_disconnect(c);
    }
};

xcb_atom_t selectionAtom(xcb_connection_t *c, const QByteArray &name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                         &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

using SelectionEvent = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

// The next event `wanted` accepts, waiting at most until the deadline; the
// others are dropped (the window is ours alone, nothing else is expected).
SelectionEvent waitForSelectionEvent(xcb_connection_t *c, const QElapsedTimer &clock, qint64 deadlineMs,
                                     const std::function<bool(const xcb_generic_event_t *)> &wanted)
{
    for (;;) {
        while (xcb_generic_event_t *raw = xcb_poll_for_event(c)) {
            SelectionEvent event(raw, &std::free);
            if (wanted(event.get()))
                return event;
        }
        if (xcb_connection_has_error(c))
            return SelectionEvent(nullptr, &std::free);
        const qint64 left = deadlineMs - clock.elapsed();
        if (left <= 0)
            return SelectionEvent(nullptr, &std::free);
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, int(left));
    }
}

using SelectionProperty = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;

SelectionProperty getSelectionProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, bool remove,
                                       uint32_t offsetUnits, uint32_t lengthUnits)
{
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, remove ? 1 : 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, offsetUnits, lengthUnits);
    return SelectionProperty(xcb_get_property_reply(c, cookie, nullptr), &std::free);
}

// Appends the reply's bytes; false past the limit.
bool appendSelectionBytes(QByteArray &out, const xcb_get_property_reply_t *reply, qint64 maxBytes)
{
    const int length = xcb_get_property_value_length(reply);
    if (length <= 0)
        return true;
    if (out.size() + length > maxBytes)
        return false;
    out.append(static_cast<const char *>(xcb_get_property_value(reply)), length);
    return true;
}

} // namespace

namespace SelectionReader {

bool available()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    return QGuiApplication::platformName() == QLatin1String("xcb") && clipboard && !clipboard->ownsClipboard()
           && !qEnvironmentVariableIsEmpty("DISPLAY");
}

QByteArray read(const QString &mimeType, qint64 maxBytes, int timeoutMs)
{
    SelectionConnection connection;
    int screenNumber = 0;
    connection.c = xcb_connect(nullptr, &screenNumber);
    xcb_connection_t *c = connection.c;
    if (!c || xcb_connection_has_error(c))
        return {};
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return {};
    const xcb_screen_t *screen = screens.data;

    const xcb_atom_t clipboard = selectionAtom(c, QByteArrayLiteral("CLIPBOARD"));
    const xcb_atom_t target = selectionAtom(c, mimeType.toLatin1());
    const xcb_atom_t incremental = selectionAtom(c, QByteArrayLiteral("INCR"));
    const xcb_atom_t property = selectionAtom(c, QByteArray(kSelectionProperty));
    if (clipboard == XCB_ATOM_NONE || target == XCB_ATOM_NONE || property == XCB_ATOM_NONE)
        return {};

    // A window of our own that the owner writes to; its property changes
    // pace a transfer in pieces.
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);

    QElapsedTimer clock;
    clock.start();
    const SelectionEvent notified =
        waitForSelectionEvent(c, clock, timeoutMs, [window](const xcb_generic_event_t *event) {
            return (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY
                   && reinterpret_cast<const xcb_selection_notify_event_t *>(event)->requestor == window;
        });
    if (!notified || reinterpret_cast<const xcb_selection_notify_event_t *>(notified.get())->property == XCB_ATOM_NONE)
        return {};

    QByteArray out;
    SelectionProperty first = getSelectionProperty(c, window, property, false, 0, kSelectionReadUnits);
    if (!first)
        return {};
    if (first->type != incremental) {
        // All of it at once, read in parts.
        uint32_t offsetUnits = 0;
        SelectionProperty part = std::move(first);
        for (;;) {
            if (!appendSelectionBytes(out, part.get(), maxBytes))
                return {};
            if (part->bytes_after == 0)
                break;
            offsetUnits += uint32_t(xcb_get_property_value_length(part.get())) / 4;
            part = getSelectionProperty(c, window, property, false, offsetUnits, kSelectionReadUnits);
            if (!part)
                return {};
        }
        xcb_delete_property(c, window, property);
        xcb_flush(c);
        return out;
    }

    // In pieces: deleting the property asks for the next, an empty one ends
    // it. The first tells at least how much is coming.
    if (xcb_get_property_value_length(first.get()) >= 4) {
        quint32 announced = 0;
        std::memcpy(&announced, xcb_get_property_value(first.get()), 4);
        if (announced > maxBytes)
            return {};
        out.reserve(qsizetype(announced));
    }
    xcb_delete_property(c, window, property);
    xcb_flush(c);
    for (;;) {
        const qint64 deadline = clock.elapsed() + timeoutMs;
        const SelectionEvent changed =
            waitForSelectionEvent(c, clock, deadline, [window, property](const xcb_generic_event_t *event) {
                if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
                return notify->window == window && notify->atom == property && notify->state == XCB_PROPERTY_NEW_VALUE;
            });
        if (!changed)
            return {};
        SelectionProperty piece = getSelectionProperty(c, window, property, true, 0, UINT32_MAX / 4);
        if (!piece)
            return {};
        if (xcb_get_property_value_length(piece.get()) == 0)
            return out;
        if (!appendSelectionBytes(out, piece.get(), maxBytes))
            return {};
        xcb_flush(c);
    }
}

} // namespace SelectionReader
