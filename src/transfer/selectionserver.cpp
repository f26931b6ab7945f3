/*
 * Serves the clipboard's data to other X programs from a worker thread with its own xcb
 * connection. An offer is numbered, queued under a mutex and announced through an eventfd; the
 * thread keeps the newest as the waiting one, obtains the server's time for it, and claims the
 * clipboard with that time. Requests are then answered from the held data, in one property write
 * or piece by piece as the reader deletes the property. Losses and stalled readers travel back as
 * queued calls on the server object. On destruction the thread first tries to hand the copy to a
 * clipboard manager, and the destructor waits for it.
 */
#include "transfer/selectionserver.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QMetaObject>

#include <xcb/xcb.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The property whose change tells this connection the server's time, which
// the clipboard is taken at.
constexpr char kStampProperty[] = "TAVOLIX_CLIPBOARD_STAMP";
// Data larger than this goes in pieces of this size (or of what one request
// may carry, when that is less).
constexpr qsizetype kPieceBytes = 4 * 1024 * 1024;
// How long the thread sleeps at most between looks at its transfers.
constexpr int kTickMs = 1000;
// At the end, how long a clipboard manager may go without taking anything
// before the copy is given up.
constexpr int kManagerSilenceMs = 5000;

// xcb allocates replies with malloc and leaves them to the caller, hence free as the deleter. A
// null reply (failed request) is passed through, so callers test the pointer before use.
template<typename T>
std::unique_ptr<T, decltype(&std::free)> serverReply(T *reply)
{
    return std::unique_ptr<T, decltype(&std::free)>(reply, &std::free);
}

// Waits for a round trip to the server. The 0 asks for the atom to be created when nobody has used
// the name yet, so XCB_ATOM_NONE here means the request failed.
xcb_atom_t serverInternAtom(xcb_connection_t *c, const QByteArray &name)
{
    auto reply =
        serverReply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

// The worker's whole state. `mutex` covers `queued` and `quit`, `failed` is atomic, and the owner,
// silence limit and wake descriptor are set before the thread starts. What lies below the
// connection belongs to the thread alone and is used without a lock.
struct SelectionServer::Thread
{
    struct Offer
    {
        quint64 id = 0;
        QList<std::pair<QString, QByteArray>> formats;
        // Set when the offer may only replace data this server still holds; if the clipboard has
        // passed to another program, the offer is reported lost instead of taking it back.
        bool onlyIfHeld = false;
    };

    // One format handed over in pieces.
    struct Transfer
    {
        xcb_window_t window = XCB_NONE;
        xcb_atom_t property = XCB_ATOM_NONE;
        xcb_atom_t type = XCB_ATOM_NONE;
        QString format;
        // Shares its bytes with the held data by Qt's reference count, so a transfer under way
        // goes on with the old bytes after a newer offer has replaced what is held.
        QByteArray data;
        // Bytes already written to the reader. Equal to the data's size, it means the next
        // deletion is answered with the empty closing piece.
        qsizetype offset = 0;
        // When the last piece (or the announcement of the transfer) was written, on `clock`; the
        // reader's silence is measured from here.
        qint64 lastMs = 0;
    };

    struct Held
    {
        QString format;
        QByteArray data;
    };

    SelectionServer *owner = nullptr;
    int readerSilenceMs = SelectionServer::kReaderSilenceMs;
    // An eventfd that other threads write to, so that the thread leaves its poll at once when
    // there is an offer or an order to stop.
    int wake = -1;
    std::thread thread;
    std::atomic<bool> failed{false};

    // Handed over from the GUI thread.
    std::mutex mutex;
    std::deque<Offer> queued;
    bool quit = false;

    // The thread's own.
    xcb_connection_t *c = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t timestamp = XCB_ATOM_NONE;
    xcb_atom_t incremental = XCB_ATOM_NONE;
    xcb_atom_t stamp = XCB_ATOM_NONE;
    xcb_atom_t manager = XCB_ATOM_NONE;
    xcb_atom_t saveTargets = XCB_ATOM_NONE;
    qsizetype pieceBytes = kPieceBytes;
    // Whether the thread hands the copy to a clipboard manager before it
    // ends, and when a reader last took something.
    enum class Handover { None, Asked, Taken };
    Handover handover = Handover::None;
    qint64 lastServedMs = 0;
    QElapsedTimer clock;
    // The offer waiting for the server's time, and the one holding the
    // clipboard with its data by target.
    std::optional<Offer> waiting;
    // True from the request for the server's time until its answer; offers arriving in between
    // share that one answer.
    bool stampAsked = false;
    bool owning = false;
    // The number of the offer behind `held`, reported when the clipboard goes to someone else.
    quint64 heldOffer = 0;
    // The server time of the last successful claim, which is also the answer to a TIMESTAMP
    // request.
    xcb_timestamp_t heldSince = XCB_CURRENT_TIME;
    QHash<xcb_atom_t, Held> held;
    std::vector<Transfer> transfers;

    // Called on the worker; the queued call runs on the server object's own thread. The pointer
    // stays good because the destructor joins this thread before the object goes.
    void report(quint64 lostId)
    {
        SelectionServer *server = owner;
        QMetaObject::invokeMethod(
            server, [server, lostId] { server->onLost(lostId); }, Qt::QueuedConnection);
    }
    // Takes a copy of the name into the call, since the transfer it comes from is erased right
    // after.
    void reportStopped(const QString &format)
    {
        SelectionServer *server = owner;
        QMetaObject::invokeMethod(
            server, [server, format] { server->onStopped(format); }, Qt::QueuedConnection);
    }

    bool connect();
    // No X connection to serve with: every offer not yet taken is lost.
    void giveUp();
    void run();
    void take(const Offer &offer, xcb_timestamp_t time);
    void answer(const xcb_selection_request_event_t *request);
    void send(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target, const Held &what);
    void next(Transfer &transfer);
    void endTransfersTo(xcb_window_t window);
    void forget(std::vector<Transfer>::iterator it);
    // The server handles a connection's requests in order, so the reply already reflects a claim
    // sent just before. A failed request gives XCB_NONE, which callers see as not being the owner.
    xcb_window_t currentOwner() const
    {
        auto reply = serverReply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
        return reply ? reply->owner : xcb_window_t(XCB_NONE);
    }
};

// `failed` is set under the same lock in which offer() tests it and queues, so an offer is either
// among those swapped out and reported here or refused to its caller.
void SelectionServer::Thread::giveUp()
{
    std::deque<Offer> lost;
    {
        std::lock_guard<std::mutex> lock(mutex);
        failed = true;
        lost.swap(queued);
    }
    if (waiting)
        lost.push_back(std::move(*waiting));
    // An optional whose value was moved out still counts as filled, so it has to be emptied
    // explicitly.
    waiting.reset();
    for (const Offer &offer : lost)
        report(offer.id);
}

// On false `c` may still be set; run() disconnects it. The window is input-only and never mapped:
// it exists to own the selection and to receive property events.
bool SelectionServer::Thread::connect()
{
    int screenNumber = 0;
    c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c))
        return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The connection names its screen by number, while the setup data lists screens in sequence;
    // running out before that number ends the attempt.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return false;
    window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screens.data->root_visual, XCB_CW_EVENT_MASK, &events);
    clipboard = serverInternAtom(c, QByteArrayLiteral("CLIPBOARD"));
    targets = serverInternAtom(c, QByteArrayLiteral("TARGETS"));
    timestamp = serverInternAtom(c, QByteArrayLiteral("TIMESTAMP"));
    incremental = serverInternAtom(c, QByteArrayLiteral("INCR"));
    stamp = serverInternAtom(c, QByteArray(kStampProperty));
    manager = serverInternAtom(c, QByteArrayLiteral("CLIPBOARD_MANAGER"));
    saveTargets = serverInternAtom(c, QByteArrayLiteral("SAVE_TARGETS"));
    // Without these four nothing can be served. The manager's two atoms are tested when the copy
    // is handed over, so lacking them costs just that step.
    if (clipboard == XCB_ATOM_NONE || targets == XCB_ATOM_NONE || incremental == XCB_ATOM_NONE
        || stamp == XCB_ATOM_NONE)
        return false;
    // One request carries at most this much (its header aside).
    const qint64 largest = qint64(xcb_get_maximum_request_length(c)) * 4 - 64;
    // The server states its limit in 4-byte units. A limit of 65535 gives 65535 * 4 - 64 = 262076
    // bytes a piece; one of 4194303 gives over 16 million and is cut to kPieceBytes, 4194304.
    pieceBytes = qsizetype(std::clamp<qint64>(largest, 4096, kPieceBytes));
    xcb_flush(c);
    return !xcb_connection_has_error(c);
}

// Claims the clipboard for an offer. `held` changes only once the server has confirmed the claim
// or refused it, so requests are not answered with data that does not own the clipboard.
void SelectionServer::Thread::take(const Offer &offer, xcb_timestamp_t time)
{
    if (offer.onlyIfHeld && !owning) {
        report(offer.id);
        return;
    }
    // The requests for the names go out together and the replies are collected afterwards, which
    // costs about one round trip instead of one for each format.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(size_t(offer.formats.size()));
    for (const auto &[format, data] : offer.formats) {
        const QByteArray name = format.toLatin1();
        cookies.push_back(xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()));
    }
    QHash<xcb_atom_t, Held> next;
    for (qsizetype i = 0; i < offer.formats.size(); ++i) {
        auto reply = serverReply(xcb_intern_atom_reply(c, cookies[size_t(i)], nullptr));
        // A format whose name got no atom is left out of the offer; of two names giving the same
        // atom, the later one stays.
        if (reply && reply->atom != XCB_ATOM_NONE)
            next.insert(reply->atom, {offer.formats.at(i).first, offer.formats.at(i).second});
    }
    xcb_set_selection_owner(c, window, clipboard, time);
    // The server ignores a claim whose time is older than the last change of owner and sends no
    // error for it, so asking who owns the clipboard is the way to find out.
    if (currentOwner() != window) {
        owning = false;
        held.clear();
        report(offer.id);
        return;
    }
    owning = true;
    heldOffer = offer.id;
    heldSince = time;
    // What the last offer held is freed here, off the GUI thread.
    held = std::move(next);
}

// Data of up to `pieceBytes` goes whole. Anything larger is announced with the INCR type and
// recorded as a transfer; no data is written until the reader deletes the announcement, which
// run() sees and answers through next().
void SelectionServer::Thread::send(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target, const Held &what)
{
    if (what.data.size() <= pieceBytes) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, target, 8, uint32_t(what.data.size()),
                            what.data.constData());
        return;
    }
    // In pieces: the reader deletes the property to ask for the next one.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Must come before the announcement, or a quick reader's deletion could pass unnoticed and the
    // transfer would stall. Event masks are kept for each client, so the reader's own choice is
    // untouched.
    xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
    // The announced size is a 32-bit number, so larger data is stated as 4294967295; the reader
    // takes it as a lower bound, and the empty piece marks the real end.
    const uint32_t size = uint32_t(std::min<qint64>(what.data.size(), 0xffffffffLL));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, incremental, 32, 1, &size);
    Transfer transfer;
    transfer.window = requestor;
    transfer.property = property;
    transfer.type = target;
    transfer.format = what.format;
    transfer.data = what.data;
    transfer.lastMs = clock.elapsed();
    // A request for the same property of the same window replaces the one
    // its reader gave up.
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        if (it->window == requestor && it->property == property) {
            *it = std::move(transfer);
            return;
        }
    }
    transfers.push_back(std::move(transfer));
}

void SelectionServer::Thread::answer(const xcb_selection_request_event_t *request)
{
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    // Left at none, the property tells the requestor that it is refused: the clipboard is not
    // held, or the target is not among the formats. It is filled in once something has been
    // written.
    notify.property = XCB_ATOM_NONE;
    // Old clients name no property: the target's name is used.
    const xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;
    // Counts for refused requests too, so at the end a clipboard manager that is still asking
    // keeps the thread alive.
    lastServedMs = clock.elapsed();
    if (owning && request->selection == clipboard && request->owner == window) {
        if (request->target == targets) {
            // These two are answered by the server itself and are not in `held`, so they are added
            // to the list by hand.
            std::vector<xcb_atom_t> list{targets, timestamp};
            for (auto it = held.cbegin(); it != held.cend(); ++it)
                list.push_back(it.key());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                uint32_t(list.size()), list.data());
            notify.property = property;
        } else if (request->target == timestamp) {
            const uint32_t since = heldSince;
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_INTEGER, 32, 1,
                                &since);
            notify.property = property;
        } else if (const auto it = held.constFind(request->target); it != held.cend()) {
            send(request->requestor, property, request->target, it.value());
            notify.property = property;
        }
    }
    // Sent after the property was written, as the reader looks at the property when this event
    // arrives.
    xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
}

// Expects `offset` no greater than the data's size. When they are equal the length is 0, and the
// empty write tells the reader that the data is complete.
void SelectionServer::Thread::next(Transfer &transfer)
{
    const qsizetype length = std::min(pieceBytes, transfer.data.size() - transfer.offset);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, transfer.window, transfer.property, transfer.type, 8,
                        uint32_t(length), transfer.data.constData() + transfer.offset);
    transfer.offset += length;
    transfer.lastMs = clock.elapsed();
    lastServedMs = transfer.lastMs;
}

// Stops listening to the reader's window, but only when no other transfer goes there, since one
// mask serves them all. The erase invalidates iterators into `transfers`, so the caller must leave
// its loop.
void SelectionServer::Thread::forget(std::vector<Transfer>::iterator it)
{
    const xcb_window_t gone = it->window;
    transfers.erase(it);
    if (std::none_of(transfers.cbegin(), transfers.cend(), [gone](const Transfer &t) { return t.window == gone; })) {
        const uint32_t none = 0;
        xcb_change_window_attributes(c, gone, XCB_CW_EVENT_MASK, &none);
    }
}

// Unlike forget(), leaves the event mask alone: the window no longer exists, and another request
// on it would bring another error.
void SelectionServer::Thread::endTransfersTo(xcb_window_t gone)
{
    if (gone == XCB_NONE)
        return;
    transfers.erase(
        std::remove_if(transfers.begin(), transfers.end(), [gone](const Transfer &t) { return t.window == gone; }),
        transfers.end());
}

void SelectionServer::Thread::run()
{
    clock.start();
    if (!connect()) {
        giveUp();
        if (c)
            xcb_disconnect(c);
        c = nullptr;
        return;
    }
    const int xfd = xcb_get_file_descriptor(c);
    for (;;) {
        std::deque<Offer> offers;
        bool ending = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending = quit;
            // Swapping keeps the lock short, so offer() on the other side hardly waits.
            offers.swap(queued);
        }
        if (ending && handover == Handover::None) {
            // The copy outlives the window where a clipboard manager takes
            // it, as the platform's clipboard hands it over too.
            if (!owning || manager == XCB_ATOM_NONE || saveTargets == XCB_ATOM_NONE)
                break;
            auto managerOwner =
                serverReply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager), nullptr));
            if (!managerOwner || managerOwner->owner == XCB_NONE)
                break;
            // The manager answers by asking this window for the formats, so the loop keeps running
            // and answer() serves it as any other reader, until its notification arrives.
            xcb_convert_selection(c, window, manager, saveTargets, stamp, XCB_CURRENT_TIME);
            handover = Handover::Asked;
            // Starts the manager's silence limit. Requests and pieces push it forward, so a large
            // copy that takes longer than 5 s in all still completes while the manager keeps
            // taking it.
            lastServedMs = clock.elapsed();
            offers.clear();
        } else if (ending && clock.elapsed() - lastServedMs >= kManagerSilenceMs) {
            break;
        }
        // The newest offer wins; the server's time is asked for once. An
        // offer that may only replace this one's holds takes the clipboard
        // after all when it replaces one that was to take it.
        for (Offer &offer : offers) {
            if (waiting)
                offer.onlyIfHeld = offer.onlyIfHeld && waiting->onlyIfHeld;
            // The offer replaced here goes unreported; onLost() would ignore its number anyway, as
            // a newer one exists.
            waiting = std::move(offer);
        }
        if (waiting && !stampAsked) {
            // Appending nothing leaves the property as it is but still raises a change event, and
            // that event carries the server's time.
            xcb_change_property(c, XCB_PROP_MODE_APPEND, window, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
            stampAsked = true;
        }

        // Emptied before the poll below, because waiting for a reply can move events from the
        // socket into xcb's own queue, where poll would not see them.
        while (xcb_generic_event_t *raw = xcb_poll_for_event(c)) {
            const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
            // The top bit marks events sent by another client, such as the manager's notification;
            // it is masked off so that both kinds match.
            switch (event->response_type & 0x7f) {
            case 0: {
                // A reader's window went away under its transfer.
                const auto *error = reinterpret_cast<const xcb_generic_error_t *>(event.get());
                if (error->error_code == XCB_WINDOW)
                    endTransfersTo(error->resource_id);
                break;
            }
            case XCB_SELECTION_REQUEST:
                answer(reinterpret_cast<const xcb_selection_request_event_t *>(event.get()));
                break;
            case XCB_SELECTION_NOTIFY:
                // The clipboard manager has taken the copy.
                if (handover == Handover::Asked
                    && reinterpret_cast<const xcb_selection_notify_event_t *>(event.get())->target == saveTargets)
                    handover = Handover::Taken;
                break;
            case XCB_SELECTION_CLEAR: {
                const auto *clear = reinterpret_cast<const xcb_selection_clear_event_t *>(event.get());
                // The event may be out of date: if the clipboard was lost and claimed again before
                // it was read, clearing here would drop the new copy. Hence the question to the
                // server.
                if (owning && clear->selection == clipboard && currentOwner() != window) {
                    owning = false;
                    held.clear();
                    report(heldOffer);
                }
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
                if (notify->window == window) {
                    if (notify->atom == stamp && waiting && stampAsked) {
                        // Moved out and emptied before the claim, so that the next offer asks for
                        // a new time.
                        const Offer offer = std::move(*waiting);
                        waiting.reset();
                        stampAsked = false;
                        take(offer, notify->time);
                    }
                    break;
                }
                // Writing a piece raises a change event as well; only a deletion means that the
                // reader wants more.
                if (notify->state != XCB_PROPERTY_DELETE)
                    break;
                for (auto it = transfers.begin(); it != transfers.end(); ++it) {
                    if (it->window != notify->window || it->property != notify->atom)
                        continue;
                    // The last piece was taken: an empty one ends it.
                    const bool last = it->offset >= it->data.size();
                    next(*it);
                    if (last)
                        forget(it);
                    break;
                }
                break;
            }
            default:
                break;
            }
        }
        if (handover == Handover::Taken)
            break;
        if (xcb_connection_has_error(c)) {
            // Reports the copy being held; giveUp() then covers the offers that had not yet
            // claimed the clipboard.
            if (owning)
                report(heldOffer);
            owning = false;
            held.clear();
            transfers.clear();
            giveUp();
            // Nothing more can be served; wait to be told to stop.
            std::unique_lock<std::mutex> lock(mutex);
            while (!quit) {
                lock.unlock();
                pollfd fd{wake, POLLIN, 0};
                ::poll(&fd, 1, kTickMs);
                lock.lock();
            }
            break;
        }
        // Readers that stopped taking their pieces.
        const qint64 now = clock.elapsed();
        for (auto it = transfers.begin(); it != transfers.end();) {
            if (now - it->lastMs < readerSilenceMs) {
                ++it;
                continue;
            }
            reportStopped(it->format);
            const xcb_window_t gone = it->window;
            // Does the work of forget() in place, because the loop needs the iterator that erase
            // returns.
            it = transfers.erase(it);
            if (std::none_of(transfers.cbegin(), transfers.cend(),
                             [gone](const Transfer &t) { return t.window == gone; })) {
                const uint32_t none = 0;
                xcb_change_window_attributes(c, gone, XCB_CW_EVENT_MASK, &none);
            }
        }
        // Answers and pieces written above may still sit in xcb's buffer; without this the readers
        // would wait while the thread sleeps.
        xcb_flush(c);

        // Sleeps until the server sends something, another thread writes to `wake`, or a tick
        // passes. The tick bounds how late a silent reader or manager is noticed: about a second
        // past its limit.
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wake, POLLIN, 0}};
        ::poll(fds, 2, kTickMs);
        if (fds[1].revents & POLLIN) {
            eventfd_t count = 0;
            // Reading sets the counter back to zero, so several offers made meanwhile cost one
            // wake-up; the swap at the top of the loop collects them together.
            eventfd_read(wake, &count);
        }
    }
    held.clear();
    transfers.clear();
    // Closing the connection also destroys the window, and with it any hold on the clipboard.
    xcb_disconnect(c);
    c = nullptr;
}

// Both are needed: the platform must be X, and the connection is opened without a display name,
// which makes xcb take it from DISPLAY.
bool SelectionServer::available()
{
    return QGuiApplication::platformName() == QLatin1String("xcb") && !qEnvironmentVariableIsEmpty("DISPLAY");
}

SelectionServer::SelectionServer(Reports reports, int readerSilenceMs, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Thread>())
    , reports(std::move(reports))
{
    // The thread reads these fields without a lock, so they must be set before it starts. If the
    // eventfd or the display is missing no thread is started, and offer() returns false from then
    // on.
    d->owner = this;
    d->readerSilenceMs = readerSilenceMs;
    d->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d->wake < 0 || !available()) {
        d->failed = true;
        return;
    }
    Thread *state = d.get();
    d->thread = std::thread([state] {
        // Linux allows 15 characters in a thread's name; this one has 14.
        pthread_setname_np(pthread_self(), "clipboardServe");
        state->run();
    });
}

// Can block the caller while a clipboard manager takes the copy, ending once that manager has been
// silent for kManagerSilenceMs. The descriptor is closed after the join because the thread polls
// it until it ends.
SelectionServer::~SelectionServer()
{
    if (d->thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            d->quit = true;
        }
        eventfd_write(d->wake, 1);
        d->thread.join();
    }
    if (d->wake >= 0)
        ::close(d->wake);
}

// True means queued, not yet holding the clipboard; a later failure comes through the lost report.
// On false the last offer's number and format list stay as they were.
bool SelectionServer::offer(const QList<std::pair<QString, QByteArray>> &offered, bool onlyIfHeld)
{
    if (!d->thread.joinable())
        return false;
    const quint64 id = lastOffer + 1;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->failed)
            return false;
        d->queued.push_back({id, offered, onlyIfHeld});
    }
    eventfd_write(d->wake, 1);
    lastOffer = id;
    formats.clear();
    for (const auto &[format, data] : offered)
        formats.append(format);
    return true;
}

bool SelectionServer::failed() const
{
    return d->failed.load();
}

// Passes on the loss of the newest offer, once. If offer 3 is lost after offer 4 was made, the
// report for 3 is dropped; a second report for 4 is dropped too.
void SelectionServer::onLost(quint64 id)
{
    if (id != lastOffer || lostOffer == id)
        return;
    lostOffer = id;
    if (reports.lost)
        reports.lost();
}

// Not matched against the newest offer, so a reader that stalls on an older copy's bytes is
// reported as well.
void SelectionServer::onStopped(const QString &format)
{
    if (reports.stopped)
        reports.stopped(format);
}
