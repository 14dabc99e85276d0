// A clipboard owner that misbehaves on purpose, for the reads of the pasteboard:
//   owner silent            owns CLIPBOARD and never answers; prints "asked TYPE" for each request
//   owner frozen            owns CLIPBOARD and never reads another event, as a hung application
//   owner slow MS           answers TARGETS at once and every other type MS ms after its request
//   owner late MS           answers text/html MS ms late, the other types at once
//   owner refuse            offers a type whose conversion it refuses, and one with zero bytes
//   owner incr BYTES        gives text/html of BYTES bytes in pieces (INCR)
// Prints "ready" once it owns the selection, then serves until killed. And a reader of the raw
// contents, as another application sees them without any toolkit's conversions:
//   owner dump DIR [TYPE...]  asks the owner for every type it offers, or for those listed; prints
//                           "TYPE SIZE N" for each that gives data (its bytes in DIR/N), "refused
//                           TYPE" for those that give none, "offered TYPE" for those not asked
//                           for, then "end"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

xcb_connection_t* c;

xcb_atom_t atom(const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
}

std::string name(xcb_atom_t value)
{
    auto* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, value), nullptr);
    if (!reply)
        return {};
    std::string out(xcb_get_atom_name_name(reply), size_t(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return out;
}

void notify(const xcb_selection_request_event_t* request, xcb_atom_t property)
{
    xcb_selection_notify_event_t event{};
    event.response_type = XCB_SELECTION_NOTIFY;
    event.time = request->time;
    event.requestor = request->requestor;
    event.selection = request->selection;
    event.target = request->target;
    event.property = property;
    xcb_send_event(c, 0, request->requestor, 0, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

// Bytes each type gives; a type missing here is refused.
std::map<xcb_atom_t, std::string> contents;

std::string html(size_t size)
{
    std::string out = "<p>";
    while (out.size() < size)
        out += char('a' + out.size() % 26);
    return out;
}

// The next event that `match` takes within `ms`; others are dropped.
template <class Match>
xcb_generic_event_t* next(int ms, Match match)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if (match(event))
                return event;
            std::free(event);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(c))
            return nullptr;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&fd, 1, int(left.count()));
    }
}

// The whole property, deleted once read.
std::string take(xcb_window_t window, xcb_atom_t property, xcb_atom_t* type)
{
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 28), nullptr);
    std::string bytes;
    if (reply) {
        bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)), size_t(xcb_get_property_value_length(reply)));
        *type = reply->type;
        std::free(reply);
    }
    xcb_flush(c);
    return bytes;
}

// One type's bytes as the owner gives them, following long transfers; false when it gives none.
bool fetch(xcb_window_t window, xcb_atom_t clipboard, xcb_atom_t target, xcb_atom_t property, std::string* bytes)
{
    xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    xcb_generic_event_t* answer = next(10000, [&](xcb_generic_event_t* e) {
        return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY
            && reinterpret_cast<xcb_selection_notify_event_t*>(e)->target == target;
    });
    if (!answer)
        return false;
    const bool refused = reinterpret_cast<xcb_selection_notify_event_t*>(answer)->property == XCB_ATOM_NONE;
    std::free(answer);
    if (refused)
        return false;
    xcb_atom_t type = 0;
    *bytes = take(window, property, &type);
    if (type != atom("INCR"))
        return true;
    bytes->clear();
    for (;;) {
        xcb_generic_event_t* piece = next(10000, [&](xcb_generic_event_t* e) {
            auto* change = reinterpret_cast<xcb_property_notify_event_t*>(e);
            return (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && change->atom == property
                && change->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!piece)
            return false;
        std::free(piece);
        const std::string chunk = take(window, property, &type);
        if (chunk.empty())
            return true;
        *bytes += chunk;
    }
}

int dump(xcb_window_t window, const std::string& dir, const std::vector<std::string>& only)
{
    const xcb_atom_t clipboard = atom("CLIPBOARD"), property = atom("CORVANE_DUMP");
    std::string list;
    if (!fetch(window, clipboard, atom("TARGETS"), property, &list)) {
        std::printf("end\n");
        return 0;
    }
    const auto* targets = reinterpret_cast<const xcb_atom_t*>(list.data());
    int n = 0;
    for (size_t i = 0; i < list.size() / 4; ++i) {
        const std::string name = ::name(targets[i]);
        if (name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" || name == "SAVE_TARGETS" || name == "DELETE")
            continue;
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) {
            std::printf("offered %s\n", name.c_str());
            continue;
        }
        std::string bytes;
        if (!fetch(window, clipboard, targets[i], property, &bytes)) {
            std::printf("refused %s\n", name.c_str());
            continue;
        }
        const std::string file = dir + "/" + std::to_string(n);
        if (FILE* out = std::fopen(file.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
        std::printf("%s %zu %d\n", name.c_str(), bytes.size(), n++);
    }
    std::printf("end\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    const int number = argc > 2 ? std::atoi(argv[2]) : 0;
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);

    if (mode == "dump")
        return argc > 2 ? dump(window, argv[2], std::vector<std::string>(argv + 3, argv + argc)) : 2;

    const xcb_atom_t clipboard = atom("CLIPBOARD"), targets = atom("TARGETS"), incr = atom("INCR");
    const xcb_atom_t utf8 = atom("UTF8_STRING"), htmlType = atom("text/html"), rtf = atom("text/rtf");
    std::vector<xcb_atom_t> offered = {targets, utf8, htmlType, rtf};
    contents[utf8] = "plain " + mode;
    contents[htmlType] = mode == "incr" ? html(size_t(number)) : "<b>html " + mode + "</b>";
    contents[rtf] = "{\\rtf1 rtf " + mode + "}";
    if (mode == "refuse") {
        offered.push_back(atom("application/x-refused"));
        const xcb_atom_t zero = atom("application/x-zero");
        offered.push_back(zero);
        contents[zero] = "";
    }

    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    if (!owner || owner->owner != window)
        return 1;
    std::free(owner);
    std::printf("ready\n");
    std::fflush(stdout);
    if (mode == "frozen")
        for (;;)
            pause();

    // A long transfer under way: requestor window, property, what is left.
    struct Transfer {
        xcb_window_t window;
        xcb_atom_t property;
        std::string left;
    };
    std::vector<Transfer> transfers;
    constexpr size_t piece = 65536;

    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const uint8_t kind = event->response_type & 0x7f;
        if (kind == XCB_SELECTION_CLEAR) {
            std::free(event);
            break;
        }
        if (kind == XCB_PROPERTY_NOTIFY) {
            auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
            for (auto it = transfers.begin(); it != transfers.end(); ++it) {
                if (it->window != change->window || it->property != change->atom || change->state != XCB_PROPERTY_DELETE)
                    continue;
                const std::string next = it->left.substr(0, piece);
                it->left.erase(0, next.size());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, it->window, it->property, htmlType, 8, uint32_t(next.size()),
                    next.data());
                xcb_flush(c);
                if (next.empty())
                    transfers.erase(it);
                break;
            }
        }
        if (kind != XCB_SELECTION_REQUEST) {
            std::free(event);
            continue;
        }
        auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        if (mode == "silent") {
            // Who waits on a hung owner, counted rather than timed.
            std::printf("asked %s\n", name(request->target).c_str());
            std::fflush(stdout);
            std::free(event);
            continue;
        }
        const xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;
        if (request->target == targets) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                uint32_t(offered.size()), offered.data());
            notify(request, property);
        } else if (const auto it = contents.find(request->target); it == contents.end()) {
            notify(request, XCB_ATOM_NONE);
        } else {
            if (mode == "slow" || (mode == "late" && request->target == htmlType))
                std::this_thread::sleep_for(std::chrono::milliseconds(number));
            if (mode == "incr" && request->target == htmlType) {
                // Ask for the requestor's property deletions, announce the size, then piece by piece.
                const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &events);
                const uint32_t size = uint32_t(it->second.size());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, incr, 32, 1, &size);
                transfers.push_back({request->requestor, property, it->second});
            } else {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, request->target, 8,
                    uint32_t(it->second.size()), it->second.data());
            }
            notify(request, property);
        }
        std::free(event);
    }
    return 0;
}
