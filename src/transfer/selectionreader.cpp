#include "transfer/selectionreader.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// The property the owner writes the data into, on a window of our own.
constexpr char kSelectionProperty[] = "TAVOLIX_SELECTION";
// How much of a property one request reads, in 4-byte units.
constexpr uint32_t kSelectionReadUnits = 1024 * 1024;
// Formats an owner may list; real programs list a few dozen.
constexpr qint64 kMaxTargets = 4096;
// How often a wait looks at the cancel flag, and how long the owner may be
// silent before the reader asks the server whether it is still there.
constexpr int kWaitSliceMs = 50;
constexpr int kOwnerCheckMs = 250;

template<typename T>
std::unique_ptr<T, decltype(&std::free)> ownedReply(T *reply)
{
    return std::unique_ptr<T, decltype(&std::free)>(reply, &std::free);
}
using SelectionEvent = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;
using SelectionProperty = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;

xcb_atom_t selectionInternAtom(xcb_connection_t *c, const QByteArray &name)
{
    auto reply =
        ownedReply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Whether text bytes are UTF-16, as some browsers hand over HTML and
// addresses: a byte-order mark, or a zero in one of the first two bytes.
bool selectionLooksUtf16(const QByteArray &bytes)
{
    if (bytes.size() < 2)
        return false;
    const auto b0 = quint8(bytes.at(0));
    const auto b1 = quint8(bytes.at(1));
    return (b0 == 0xff && b1 == 0xfe) || (b0 == 0xfe && b1 == 0xff) || (b0 != 0 && b1 == 0) || (b0 == 0 && b1 != 0);
}

QString selectionFromUtf16(const QByteArray &bytes)
{
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    return text;
}

} // namespace

namespace SelectionReader {

struct Session::Private
{
    Limits limits;
    CancelFlag cancel;
    QElapsedTimer clock;
    xcb_connection_t *c = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_visualid_t visual = 0;
    xcb_window_t owner = XCB_NONE;
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t incremental = XCB_ATOM_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    xcb_atom_t utf8 = XCB_ATOM_NONE;
    xcb_atom_t text = XCB_ATOM_NONE;
    xcb_atom_t mozUrl = XCB_ATOM_NONE;
    // What the owner offers: each target by its X name, and the formats.
    bool targetsRead = false;
    QHash<QByteArray, xcb_atom_t> offered;
    QStringList formats;
    // Bytes read in this session, which buy it time.
    qint64 received = 0;

    ~Private()
    {
        if (c)
            xcb_disconnect(c);
    }

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    // When the session ends for taking too long, by what it read so far.
    qint64 overallDeadline() const
    {
        const qint64 earned = limits.slowestBytesPerSecond > 0 ? received * 1000 / limits.slowestBytesPerSecond : 0;
        return qint64(limits.overallMs) + earned;
    }

    enum class Wait { Got, Silent, OwnerGone, OutOfTime, Cancelled, Broken };

    // Waits for the event `wanted` accepts; the others are dropped (the
    // windows are ours alone, nothing else is expected on them).
    Wait waitFor(qint64 answerDeadline, const std::function<bool(const xcb_generic_event_t *)> &wanted,
                 SelectionEvent &found)
    {
        qint64 lastCheck = clock.elapsed();
        for (;;) {
            while (xcb_generic_event_t *raw = xcb_poll_for_event(c)) {
                SelectionEvent event(raw, &std::free);
                if (wanted(event.get())) {
                    found = std::move(event);
                    return Wait::Got;
                }
            }
            if (xcb_connection_has_error(c))
                return Wait::Broken;
            if (cancelled())
                return Wait::Cancelled;
            const qint64 now = clock.elapsed();
            const qint64 overall = overallDeadline();
            if (now >= overall)
                return Wait::OutOfTime;
            if (now >= answerDeadline)
                return Wait::Silent;
            // An owner that went away answers nothing more: no need to wait
            // out the limit for it.
            if (now - lastCheck >= kOwnerCheckMs) {
                lastCheck = now;
                if (currentOwner() != owner)
                    return Wait::OwnerGone;
                continue;
            }
            const qint64 left = std::min<qint64>({answerDeadline - now, overall - now, kWaitSliceMs});
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, int(std::max<qint64>(1, left)));
        }
    }

    xcb_window_t currentOwner() const
    {
        auto reply = ownedReply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
        return reply ? reply->owner : xcb_window_t(XCB_NONE);
    }

    SelectionProperty getProperty(xcb_window_t window, bool remove, uint32_t offsetUnits, uint32_t lengthUnits) const
    {
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(c, remove ? 1 : 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, offsetUnits, lengthUnits);
        return SelectionProperty(xcb_get_property_reply(c, cookie, nullptr), &std::free);
    }

    // How a wait that did not get its event ends the request; `silence` for
    // an owner that went quiet or away.
    static Outcome endOf(Wait wait, Outcome silence)
    {
        switch (wait) {
        case Wait::Got:
            return Outcome::Read;
        case Wait::Silent:
        case Wait::OwnerGone:
            return silence;
        case Wait::OutOfTime:
            return Outcome::OutOfTime;
        case Wait::Cancelled:
            return Outcome::Cancelled;
        case Wait::Broken:
            return Outcome::NoOwner;
        }
        return silence;
    }

    // The data of one target, with as little held as the limit allows.
    Outcome readTarget(xcb_atom_t target, qint64 maxBytes, bool cut, QByteArray &out, bool &wasCut);
};

namespace {

// A window of our own for one request: its property changes pace a
// transfer in pieces. Events of an earlier request's window are not taken
// for this one's.
struct RequestWindow
{
    xcb_connection_t *c = nullptr;
    xcb_window_t id = XCB_NONE;
    ~RequestWindow()
    {
        if (c && id != XCB_NONE) {
            xcb_destroy_window(c, id);
            xcb_flush(c);
        }
    }
};

} // namespace

Outcome Session::Private::readTarget(xcb_atom_t target, qint64 maxBytes, bool cut, QByteArray &out, bool &wasCut)
{
    out.clear();
    wasCut = false;
    maxBytes = std::max<qint64>(0, maxBytes);
    RequestWindow window{c, xcb_generate_id(c)};
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window.id, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, visual,
                      XCB_CW_EVENT_MASK, &events);
    xcb_convert_selection(c, window.id, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);

    const xcb_window_t id = window.id;
    SelectionEvent notified(nullptr, &std::free);
    const Wait answered = waitFor(
        clock.elapsed() + limits.answerMs,
        [id](const xcb_generic_event_t *event) {
            return (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY
                   && reinterpret_cast<const xcb_selection_notify_event_t *>(event)->requestor == id;
        },
        notified);
    if (answered != Wait::Got)
        return endOf(answered, Outcome::NoAnswer);
    if (reinterpret_cast<const xcb_selection_notify_event_t *>(notified.get())->property == XCB_ATOM_NONE)
        return Outcome::NotOffered;

    // The size first, so that nothing beyond the limit is ever fetched.
    SelectionProperty head = getProperty(id, false, 0, 1);
    if (!head)
        return Outcome::NotOffered;
    if (head->type != incremental) {
        const qint64 total = qint64(xcb_get_property_value_length(head.get())) + qint64(head->bytes_after);
        qint64 wanted = total;
        if (total > maxBytes) {
            if (!cut)
                return Outcome::TooLarge;
            wanted = maxBytes;
            wasCut = true;
        }
        out.reserve(qsizetype(wanted));
        while (out.size() < wanted) {
            if (cancelled())
                return Outcome::Cancelled;
            const qint64 left = wanted - out.size();
            const uint32_t units = uint32_t(std::min<qint64>(kSelectionReadUnits, (left + 3) / 4));
            SelectionProperty part = getProperty(id, false, uint32_t(out.size() / 4), units);
            if (!part)
                return Outcome::StoppedSending;
            const int length = xcb_get_property_value_length(part.get());
            if (length <= 0)
                break;
            out.append(static_cast<const char *>(xcb_get_property_value(part.get())),
                       qsizetype(std::min<qint64>(length, left)));
            received += std::min<qint64>(length, left);
        }
        xcb_delete_property(c, id, property);
        xcb_flush(c);
        return Outcome::Read;
    }

    // In pieces: deleting the property asks for the next, an empty one ends
    // it. The first tells at least how much is coming.
    if (xcb_get_property_value_length(head.get()) >= 4) {
        quint32 announced = 0;
        std::memcpy(&announced, xcb_get_property_value(head.get()), 4);
        if (qint64(announced) > maxBytes && !cut)
            return Outcome::TooLarge;
        out.reserve(qsizetype(std::min<qint64>(announced, maxBytes)));
    }
    xcb_delete_property(c, id, property);
    xcb_flush(c);
    const xcb_atom_t pieceProperty = property;
    for (;;) {
        SelectionEvent changed(nullptr, &std::free);
        const Wait piece = waitFor(
            clock.elapsed() + limits.answerMs,
            [id, pieceProperty](const xcb_generic_event_t *event) {
                if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
                return notify->window == id && notify->atom == pieceProperty && notify->state == XCB_PROPERTY_NEW_VALUE;
            },
            changed);
        if (piece != Wait::Got)
            return endOf(piece, Outcome::StoppedSending);
        // The piece's size before its bytes.
        SelectionProperty size = getProperty(id, false, 0, 0);
        if (!size)
            return Outcome::StoppedSending;
        const qint64 length = qint64(size->bytes_after);
        if (length == 0) {
            xcb_delete_property(c, id, property);
            xcb_flush(c);
            return Outcome::Read;
        }
        const qint64 room = maxBytes - out.size();
        if (length > room) {
            if (!cut)
                return Outcome::TooLarge;
            // As much as was asked for; the owner is left to give up.
            SelectionProperty part = getProperty(id, false, 0, uint32_t((room + 3) / 4));
            if (part)
                out.append(static_cast<const char *>(xcb_get_property_value(part.get())),
                           qsizetype(std::min<qint64>(room, xcb_get_property_value_length(part.get()))));
            wasCut = true;
            return Outcome::Read;
        }
        SelectionProperty part = getProperty(id, true, 0, uint32_t((length + 3) / 4));
        if (!part)
            return Outcome::StoppedSending;
        out.append(static_cast<const char *>(xcb_get_property_value(part.get())),
                   qsizetype(xcb_get_property_value_length(part.get())));
        received += xcb_get_property_value_length(part.get());
        xcb_flush(c);
    }
}

Session::Session(Limits limits, CancelFlag cancel)
    : d(std::make_unique<Private>())
{
    d->limits = limits;
    d->cancel = std::move(cancel);
    d->clock.start();
}

Session::~Session() = default;

Outcome Session::open()
{
    if (d->c)
        return d->owner != XCB_NONE ? Outcome::Read : Outcome::NoOwner;
    int screenNumber = 0;
    d->c = xcb_connect(nullptr, &screenNumber);
    xcb_connection_t *c = d->c;
    if (!c || xcb_connection_has_error(c))
        return Outcome::NoOwner;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return Outcome::NoOwner;
    d->root = screens.data->root;
    d->visual = screens.data->root_visual;
    d->clipboard = selectionInternAtom(c, QByteArrayLiteral("CLIPBOARD"));
    d->targets = selectionInternAtom(c, QByteArrayLiteral("TARGETS"));
    d->incremental = selectionInternAtom(c, QByteArrayLiteral("INCR"));
    d->property = selectionInternAtom(c, QByteArray(kSelectionProperty));
    d->utf8 = selectionInternAtom(c, QByteArrayLiteral("UTF8_STRING"));
    d->text = selectionInternAtom(c, QByteArrayLiteral("TEXT"));
    d->mozUrl = selectionInternAtom(c, QByteArrayLiteral("text/x-moz-url"));
    if (d->clipboard == XCB_ATOM_NONE || d->targets == XCB_ATOM_NONE || d->property == XCB_ATOM_NONE)
        return Outcome::NoOwner;
    d->owner = d->currentOwner();
    return d->owner != XCB_NONE ? Outcome::Read : Outcome::NoOwner;
}

Outcome Session::formats(QStringList &out)
{
    out.clear();
    const Outcome opened = open();
    if (opened != Outcome::Read)
        return opened;
    if (d->targetsRead) {
        out = d->formats;
        return Outcome::Read;
    }
    QByteArray list;
    bool wasCut = false;
    const Outcome outcome = d->readTarget(d->targets, kMaxTargets * 4, true, list, wasCut);
    if (outcome != Outcome::Read)
        return outcome == Outcome::NotOffered ? Outcome::Read : outcome;
    d->targetsRead = true;
    // The names of the targets, asked for all at once.
    const qsizetype count = list.size() / qsizetype(sizeof(xcb_atom_t));
    std::vector<xcb_atom_t> atoms(static_cast<size_t>(count));
    std::memcpy(atoms.data(), list.constData(), size_t(count) * sizeof(xcb_atom_t));
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    cookies.reserve(atoms.size());
    for (xcb_atom_t atom : atoms)
        cookies.push_back(xcb_get_atom_name(d->c, atom));
    static const QList<QByteArray> kMeta = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INCR"};
    for (size_t i = 0; i < atoms.size(); ++i) {
        auto reply = ownedReply(xcb_get_atom_name_reply(d->c, cookies[i], nullptr));
        if (!reply || atoms[i] == XCB_ATOM_NONE)
            continue;
        const QByteArray name(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
        if (kMeta.contains(name) || d->offered.contains(name))
            continue;
        d->offered.insert(name, atoms[i]);
        // As the platform's clipboard names them.
        QString format;
        if (atoms[i] == XCB_ATOM_STRING || atoms[i] == d->utf8 || atoms[i] == d->text)
            format = QStringLiteral("text/plain");
        else if (atoms[i] == d->mozUrl)
            format = QStringLiteral("text/uri-list");
        else if (atoms[i] == XCB_ATOM_PIXMAP || atoms[i] == XCB_ATOM_BITMAP)
            continue; // pixmaps on the server: nothing a paste reads
        else
            format = QString::fromLatin1(name);
        if (!d->formats.contains(format))
            d->formats.append(format);
    }
    out = d->formats;
    return Outcome::Read;
}

Outcome Session::read(const QString &format, qint64 maxBytes, QByteArray &out, bool cut, bool *wasCut)
{
    out.clear();
    if (wasCut)
        *wasCut = false;
    QStringList offered;
    const Outcome listed = formats(offered);
    if (listed != Outcome::Read)
        return listed;
    // The target that carries the format best, as the platform's clipboard
    // would choose it.
    QList<QByteArray> candidates;
    if (format == QLatin1String("text/plain"))
        candidates = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"};
    else if (format == QLatin1String("text/uri-list"))
        candidates = {"text/uri-list", "text/x-moz-url"};
    else if (format == QLatin1String("text/html"))
        candidates = {"text/html;charset=utf-8", "text/html"};
    else
        candidates = {format.toLatin1()};
    QByteArray chosen;
    for (const QByteArray &name : std::as_const(candidates)) {
        if (d->offered.contains(name)) {
            chosen = name;
            break;
        }
    }
    if (chosen.isEmpty())
        return Outcome::NotOffered;

    bool cutHere = false;
    const Outcome outcome = d->readTarget(d->offered.value(chosen), maxBytes, cut, out, cutHere);
    if (wasCut)
        *wasCut = cutHere;
    if (outcome != Outcome::Read) {
        out.clear();
        return outcome;
    }
    // Text as UTF-8, as the platform's clipboard converts it.
    if (chosen == "STRING" || chosen == "TEXT") {
        out = QString::fromLatin1(out).toUtf8();
    } else if ((chosen == "text/html" || chosen == "text/uri-list" || chosen == "text/x-moz-url")
               && selectionLooksUtf16(out)) {
        QString text = selectionFromUtf16(out);
        // An address and its title, of which the address is taken.
        if (chosen == "text/x-moz-url")
            text = text.section(QLatin1Char('\n'), 0, 0).trimmed() + QLatin1Char('\n');
        out = text.toUtf8();
    } else if (chosen == "text/x-moz-url") {
        out = out.left(out.indexOf('\n')).trimmed() + '\n';
    }
    return Outcome::Read;
}

bool available()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    return QGuiApplication::platformName() == QLatin1String("xcb") && clipboard && !clipboard->ownsClipboard()
           && !qEnvironmentVariableIsEmpty("DISPLAY");
}

QByteArray read(const QString &mimeType, qint64 maxBytes, int answerMs)
{
    Limits limits;
    limits.answerMs = answerMs;
    Session session(limits);
    QByteArray out;
    if (session.read(mimeType, maxBytes, out) != Outcome::Read)
        return {};
    return out;
}

} // namespace SelectionReader
