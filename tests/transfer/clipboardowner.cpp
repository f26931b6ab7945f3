// Another program on the X clipboard, for the paste tests and the clipboard
// bench: one that behaves, and the kinds that do not. Plain xcb, so that it
// answers exactly as told and nothing more.
//
//   tavolix_clipboardowner [--piece BYTES] MODE ARGS...
//
//   serve FORMAT=FILE...        hands each format over when asked; data larger
//                               than a piece (64 KiB unless told) in pieces
//   silent                      holds the clipboard and answers nothing
//   formats FORMAT...           answers which formats it holds, never the data
//   stop FORMAT=FILE BYTES      hands the data over in pieces, then stops
//                               answering once BYTES went out (and stays)
//   die FORMAT=FILE BYTES       the same, but ends once BYTES went out
//   slow FORMAT=FILE MS         hands each piece over MS milliseconds late
//
// FORMAT is the X target's name ("image/png", "UTF8_STRING", ...). Prints
// "ready" once it holds the clipboard, then "asked FORMAT" for each request
// ("asked TARGETS" for the list of formats); ends when another program takes
// the clipboard.
#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Offer
{
    std::string name;
    xcb_atom_t atom = XCB_ATOM_NONE;
    std::vector<char> bytes;
};

struct Transfer
{
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    xcb_atom_t type = XCB_ATOM_NONE;
    const Offer *offer = nullptr;
    size_t sent = 0;
    bool stopped = false;
    // Slow mode: when the next piece is due.
    std::chrono::steady_clock::time_point due{};
    bool waiting = false;
    bool done = false;
};

xcb_atom_t intern(xcb_connection_t *c, const std::string &name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.data()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

bool readFile(const std::string &path, std::vector<char> &out)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

bool parseOffer(xcb_connection_t *c, const std::string &arg, Offer &offer)
{
    const size_t eq = arg.find('=');
    if (eq == std::string::npos)
        return false;
    offer.name = arg.substr(0, eq);
    offer.atom = intern(c, offer.name);
    return readFile(arg.substr(eq + 1), offer.bytes);
}

void notify(xcb_connection_t *c, const xcb_selection_request_event_t *request, xcb_atom_t property)
{
    xcb_selection_notify_event_t event{};
    event.response_type = XCB_SELECTION_NOTIFY;
    event.time = request->time;
    event.requestor = request->requestor;
    event.selection = request->selection;
    event.target = request->target;
    event.property = property;
    xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
}

} // namespace

int main(int argc, char *argv[])
{
    int arg = 1;
    size_t piece = 64 * 1024;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--piece") == 0) {
        piece = size_t(std::strtoull(argv[arg + 1], nullptr, 10));
        arg += 2;
    }
    if (arg >= argc || piece == 0)
        return 2;
    const std::string mode = argv[arg++];

    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c))
        return 1;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t *screen = screens.data;

    std::vector<Offer> offers;
    size_t limit = 0; // stop, die: bytes to send; slow: delay in ms
    bool answerData = true;
    bool answerTargets = true;
    if (mode == "silent") {
        answerData = answerTargets = false;
    } else if (mode == "formats") {
        answerData = false;
        for (; arg < argc; ++arg) {
            Offer offer;
            offer.name = argv[arg];
            offer.atom = intern(c, offer.name);
            offers.push_back(offer);
        }
    } else if (mode == "serve") {
        for (; arg < argc; ++arg) {
            Offer offer;
            if (!parseOffer(c, argv[arg], offer))
                return 2;
            offers.push_back(std::move(offer));
        }
    } else if (mode == "stop" || mode == "die" || mode == "slow") {
        if (arg + 1 >= argc)
            return 2;
        Offer offer;
        if (!parseOffer(c, argv[arg], offer))
            return 2;
        offers.push_back(std::move(offer));
        limit = size_t(std::strtoull(argv[arg + 1], nullptr, 10));
    } else {
        return 2;
    }

    const xcb_atom_t clipboard = intern(c, "CLIPBOARD");
    const xcb_atom_t targets = intern(c, "TARGETS");
    const xcb_atom_t incremental = intern(c, "INCR");
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    // A real time stamp to take the clipboard with: the one of a change of
    // our own window's property.
    const xcb_atom_t stamp = intern(c, "TAVOLIX_OWNER_STAMP");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        const bool found = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
        if (found)
            time = reinterpret_cast<xcb_property_notify_event_t *>(event)->time;
        std::free(event);
        if (found)
            break;
    }
    xcb_set_selection_owner(c, window, clipboard, time);
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const bool owns = owner && owner->owner == window;
    std::free(owner);
    if (!owns)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<Transfer> transfers;
    const auto sendPiece = [&](Transfer &transfer) -> bool {
        const std::vector<char> &bytes = transfer.offer->bytes;
        const size_t left = bytes.size() - transfer.sent;
        const size_t length = left < piece ? left : piece;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type, 8,
                            uint32_t(length), bytes.data() + transfer.sent);
        transfer.sent += length;
        xcb_flush(c);
        return length > 0;
    };
    for (;;) {
        // Slow mode wakes for the pieces that are due.
        int wait = -1;
        const auto now = std::chrono::steady_clock::now();
        for (Transfer &transfer : transfers) {
            if (!transfer.waiting)
                continue;
            if (transfer.due <= now) {
                transfer.waiting = false;
                transfer.done = !sendPiece(transfer);
                continue;
            }
            const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(transfer.due - now).count()) + 1;
            wait = wait < 0 || ms < wait ? ms : wait;
        }
        for (size_t i = transfers.size(); i-- > 0;) {
            if (transfers[i].done)
                transfers.erase(transfers.begin() + long(i));
        }
        xcb_generic_event_t *event = xcb_poll_for_event(c);
        if (!event) {
            if (xcb_connection_has_error(c))
                return 0;
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, wait);
            continue;
        }
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_CLEAR) {
            std::free(event);
            break;
        }
        if (type == XCB_SELECTION_REQUEST) {
            const auto *request = reinterpret_cast<const xcb_selection_request_event_t *>(event);
            // Each request is told, so a test can see what a paste asked for.
            const char *asked = request->target == targets ? "TARGETS" : "?";
            for (const Offer &offer : offers) {
                if (offer.atom == request->target)
                    asked = offer.name.c_str();
            }
            std::printf("asked %s\n", asked);
            std::fflush(stdout);
            const xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;
            if (request->target == targets) {
                if (answerTargets) {
                    std::vector<xcb_atom_t> atoms{targets};
                    for (const Offer &offer : offers)
                        atoms.push_back(offer.atom);
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                        uint32_t(atoms.size()), atoms.data());
                    notify(c, request, property);
                    xcb_flush(c);
                }
            } else if (answerData) {
                const Offer *offer = nullptr;
                for (const Offer &candidate : offers) {
                    if (candidate.atom == request->target)
                        offer = &candidate;
                }
                if (!offer) {
                    notify(c, request, XCB_ATOM_NONE);
                } else if (offer->bytes.size() <= piece && mode != "stop" && mode != "die" && mode != "slow") {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, request->target, 8,
                                        uint32_t(offer->bytes.size()), offer->bytes.data());
                    notify(c, request, property);
                } else {
                    // In pieces: the requestor deleting the property asks for
                    // the next one.
                    const uint32_t watch = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &watch);
                    const uint32_t size = uint32_t(offer->bytes.size());
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, incremental, 32, 1,
                                        &size);
                    notify(c, request, property);
                    transfers.push_back(
                        {request->requestor, property, request->target, offer, 0, false, {}, false, false});
                }
                xcb_flush(c);
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            for (size_t i = 0; i < transfers.size(); ++i) {
                Transfer &transfer = transfers[i];
                if (transfer.requestor != change->window || transfer.property != change->atom
                    || change->state != XCB_PROPERTY_DELETE || transfer.stopped || transfer.waiting)
                    continue;
                if ((mode == "stop" || mode == "die") && transfer.sent >= limit) {
                    if (mode == "die")
                        return 0;
                    transfer.stopped = true;
                    break;
                }
                if (mode == "slow") {
                    transfer.waiting = true;
                    transfer.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
                    break;
                }
                if (!sendPiece(transfer))
                    transfers.erase(transfers.begin() + long(i));
                break;
            }
        }
        std::free(event);
    }
    xcb_disconnect(c);
    return 0;
}
