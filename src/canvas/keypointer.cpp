#include "canvas/keypointer.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QKeyEvent>

#include <xcb/xcb.h>

#include <array>

namespace {

struct Seen
{
    quint64 time = 0;
    quint32 scanCode = 0;
    bool release = false;
    QPoint global;
};

// The keys of the last moments: enough for everything one busy turn of the
// event loop reads at once.
class Trail final : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        const uint8_t type = event->response_type & ~0x80;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return false;
        // Both kinds share one layout.
        const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
        Seen &slot = seen[next];
        next = (next + 1) % seen.size();
        slot.time = key->time;
        slot.scanCode = key->detail;
        slot.release = type == XCB_KEY_RELEASE;
        slot.global = QPoint(key->root_x, key->root_y);
        return false;
    }

    std::optional<QPoint> find(quint64 time, quint32 scanCode, bool release) const
    {
        // The newest first: a key read again later (given back by a wait)
        // finds its own.
        for (size_t i = 0; i < seen.size(); ++i) {
            const Seen &each = seen[(next + seen.size() - 1 - i) % seen.size()];
            if (each.time == time && each.scanCode == scanCode && each.release == release && time != 0)
                return each.global;
        }
        return std::nullopt;
    }

private:
    std::array<Seen, 128> seen{};
    size_t next = 0;
};

Trail *trail = nullptr;

} // namespace

namespace KeyPointer {

void install()
{
    if (trail || !QCoreApplication::instance())
        return;
    // Lives as long as the process: the application keeps a pointer to it.
    trail = new Trail;
    QCoreApplication::instance()->installNativeEventFilter(trail);
}

std::optional<QPoint> globalAt(const QKeyEvent &key)
{
    if (!trail || (key.type() != QEvent::KeyPress && key.type() != QEvent::KeyRelease))
        return std::nullopt;
    return trail->find(key.timestamp(), key.nativeScanCode(), key.type() == QEvent::KeyRelease);
}

} // namespace KeyPointer
