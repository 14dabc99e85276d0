// The user's clipboard for the write-back tests, on the X server itself:
//   clip own    owns CLIPBOARD with text, HTML, a PNG picture and a binary type of its own;
//               prints "ready", serves until another client takes the clipboard
//   clip dump   prints every type the current owner offers as "<type> <bytes in hex>", one a
//               line, in the owner's order; "none" when nobody owns the clipboard
// The bytes are compared as they travel between clients, without any toolkit's conversions.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

// Both are set once by main before own or dump runs. The window serves as selection owner in own
// and as requestor in fetch.
xcb_connection_t* c;
xcb_window_t window;

// The 0 passed as only_if_exists makes the server create a missing atom, so XCB_ATOM_NONE comes
// back only when the request itself failed. Each call waits for a round trip.
xcb_atom_t atom(const std::string& name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.data()), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

std::string nameOf(xcb_atom_t a)
{
    auto* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr);
    if (!reply)
        return "?";
    // The name in the reply has no terminating zero, so its length must be passed, and it is
    // copied before the reply is freed.
    std::string name(xcb_get_atom_name_name(reply), size_t(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return name;
}

// A PNG signature and header chunk, then bytes of every value: a picture as far as types go.
std::string picture()
{
    // The explicit 16 is needed because the literal holds zero bytes: 8 of signature, 4 of chunk
    // length and 4 of chunk type.
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // 7 shares no factor with 256, so each run of 256 steps yields every byte value once, and 2048
    // steps go round eight times. For example, i = 37 gives 259 % 256 = 3.
    for (int i = 0; i < 2048; ++i)
        bytes += char(i * 7 % 256);
    return bytes;
}

int own()
{
    const xcb_atom_t clipboard = atom("CLIPBOARD"), targets = atom("TARGETS");
    const std::string text = "the user's clip \xe2\x9c\x93 \xe4\xb8\xad";
    // Plain text in UTF-8 under every name, as Qt and most owners give it.
    const std::vector<std::pair<xcb_atom_t, std::string>> contents = {
        {atom("UTF8_STRING"), text},
        {atom("text/plain;charset=utf-8"), text},
        {atom("text/plain"), text},
        {atom("text/html"), "<p>the <b>user's</b> clip</p>"},
        {atom("image/png"), picture()},
        {atom("application/x-corvane-sample"), std::string("\0\x01\xff\xfe kept\0", 10)},
    };
    // TARGETS lists itself first, then the contents in their order, which is the order dump prints
    // them in.
    std::vector<xcb_atom_t> offered = {targets};
    for (const auto& [type, bytes] : contents)
        offered.push_back(type);

    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    // Setting the owner brings no reply, so the server is asked who owns the selection now;
    // "ready" is printed only once that is this window.
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const bool mine = owner && owner->owner == window;
    std::free(owner);
    if (!mine)
        return 1;
    std::printf("ready\n");
    // Into a pipe stdout is block buffered, so without the flush a parent waiting for "ready"
    // would see nothing while the loop runs.
    std::fflush(stdout);

    // A null event means the connection broke, which ends serving just as losing the selection
    // does.
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        // The top bit only marks events sent by another client, so it is masked off before
        // comparing.
        const uint8_t kind = event->response_type & 0x7f;
        if (kind == XCB_SELECTION_CLEAR) {
            std::free(event);
            break;
        }
        if (kind != XCB_SELECTION_REQUEST) {
            std::free(event);
            continue;
        }
        auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        // Old clients may name no property; the convention is then to use the target atom as the
        // property.
        xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;
        if (request->target == targets) {
            // With format 32 the count is in atoms; the contents below use format 8, where it is
            // in bytes.
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                uint32_t(offered.size()), offered.data());
        } else {
            // Stays XCB_ATOM_NONE when no type matches, which tells the requestor that the
            // conversion was refused.
            property = XCB_ATOM_NONE;
            for (const auto& [type, bytes] : contents) {
                if (type != request->target)
                    continue;
                property = request->property == XCB_ATOM_NONE ? request->target : request->property;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, type, 8,
                    uint32_t(bytes.size()), bytes.data());
            }
        }
        // Sent after the property is written, because the requestor reads the property as soon as
        // this notice arrives.
        xcb_selection_notify_event_t notice{};
        notice.response_type = XCB_SELECTION_NOTIFY;
        notice.time = request->time;
        notice.requestor = request->requestor;
        notice.selection = request->selection;
        notice.target = request->target;
        notice.property = property;
        xcb_send_event(c, 0, request->requestor, 0, reinterpret_cast<const char*>(&notice));
        xcb_flush(c);
        std::free(event);
    }
    return 0;
}

// Converts CLIPBOARD to `target` and returns the bytes; false when refused or not in 3 s.
bool fetch(xcb_atom_t target, std::string* bytes, std::vector<xcb_atom_t>* atoms = nullptr)
{
    const xcb_atom_t clipboard = atom("CLIPBOARD"), property = atom("CORVANE_DUMP");
    xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    // Polling with 5 ms pauses, rather than a blocking wait, lets the deadline end the loop when
    // the owner never answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (!event) {
            struct timespec pause {0, 5000000};
            nanosleep(&pause, nullptr);
            continue;
        }
        // Matching the target drops a late answer to an earlier fetch that timed out; other events
        // are discarded too.
        const bool answer = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
            reinterpret_cast<xcb_selection_notify_event_t*>(event)->target == target;
        const bool refused = answer && reinterpret_cast<xcb_selection_notify_event_t*>(event)->property == XCB_ATOM_NONE;
        std::free(event);
        if (!answer)
            continue;
        if (refused)
            return false;
        // The 1 deletes the property once it is read to its end, leaving it free for the next
        // fetch. The length limit counts 4-byte units, so 1 << 24 allows 64 MiB.
        auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
            1u << 24), nullptr);
        if (!reply)
            return false;
        const char* data = static_cast<const char*>(xcb_get_property_value(reply));
        const int length = xcb_get_property_value_length(reply);
        bytes->assign(data, size_t(length));
        // Atoms arrive as 4-byte items: the seven offered by own make 28 bytes, and 28 / 4 = 7.
        if (atoms) {
            const auto* list = reinterpret_cast<const xcb_atom_t*>(data);
            atoms->assign(list, list + length / 4);
        }
        std::free(reply);
        return true;
    }
    return false;
}

// Fails only when the list of types can't be fetched; a single refused type is marked in its line
// and the dump goes on.
int dump()
{
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom("CLIPBOARD")), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    if (!owned) {
        std::printf("none\n");
        return 0;
    }
    std::string ignored;
    std::vector<xcb_atom_t> offered;
    if (!fetch(atom("TARGETS"), &ignored, &offered))
        return 1;
    for (const xcb_atom_t type : offered) {
        const std::string name = nameOf(type);
        // Requests about the selection, not contents.
        if (name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" || name == "SAVE_TARGETS" ||
            name == "DELETE")
            continue;
        std::string bytes;
        std::printf("%s ", name.c_str());
        if (!fetch(type, &bytes))
            std::printf("<refused>");
        // Unsigned, so that byte ff prints as "ff" and not sign-extended to "ffffffff". After a
        // refusal bytes is still empty and nothing is added.
        for (const unsigned char b : bytes)
            std::printf("%02x", b);
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window = xcb_generate_id(c);
    // Never mapped: it exists only to give the selection requests a window id.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::string mode = argv[1];
    const int status = mode == "own" ? own() : mode == "dump" ? dump() : 2;
    xcb_disconnect(c);
    return status;
}
