/*
 * Asks the owner of an X11 selection for its contents over a private xcb connection, and gives up
 * on an owner that is too slow. read fetches the TARGETS list, plans from it one text, one picture
 * and the other types, then fetches these one by one; text goes straight for the plain text. Both
 * work through fetch, which sends a request, waits in waitFor for the matching event and empties
 * the property with take. One start time runs through all fetches of a call, so they share one
 * ceiling. The connection and atom cache outlive the calls; the receiving window does not.
 */
#include "LinuxSelectionReader.h"

#include <algorithm>

#include <QSet>

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace corvane::platform {

namespace {

// xcb allocates replies with malloc and leaves them to the caller; this frees them on every way
// out. A failed request gives a null reply, which tests as false.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Targets of the selection protocol itself and Qt's name for "an image in any format".
bool isNotContents(const QString& name)
{
    static const QSet<QString> names = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
        "INSERT_SELECTION", "INSERT_PROPERTY", "application/x-qt-image"};
    return names.contains(name);
}

// Other names of plain text, read once as "text/plain".
bool isTextAlias(const QString& name)
{
    // "text/plain" itself counts too, so that it shares the one planned entry instead of being
    // read again under its own target.
    return name == QLatin1String("STRING") || name == QLatin1String("TEXT") || name == QLatin1String("COMPOUND_TEXT")
        || name == QLatin1String("text/plain;charset=utf-8") || name == QLatin1String("text/plain")
        || name == QLatin1String("UTF8_STRING");
}

// A picture type: the image MIME types, and the icon names that GTK offers beside them.
bool isPictureType(const QString& name)
{
    return name.startsWith(QLatin1String("image/")) || name == QLatin1String("application/ico") || name == QLatin1String("text/ico");
}

// PIXMAP and BITMAP answer with the id of a server resource, not with picture bytes. They count as
// images here so that read leaves them out, but not as picture types, so they are not listed in
// pictureTypes either.
bool isImage(const QString& name)
{
    return isPictureType(name) || name == QLatin1String("PIXMAP") || name == QLatin1String("BITMAP");
}

} // namespace

LinuxSelectionReader::LinuxSelectionReader()
{
    // xcb_connect reports failure through the connection's error state, not with null, and even a
    // failed connection has to be disconnected. After that, null is the mark that read and text
    // test before anything else.
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

LinuxSelectionReader::~LinuxSelectionReader()
{
    if (connection_)
        xcb_disconnect(connection_);
}

// An atom keeps its number while this connection is open, so a cached one does not go stale. A
// failed look-up gives XCB_ATOM_NONE and is not cached, so the next call asks again.
uint32_t LinuxSelectionReader::atom(const QByteArray& name)
{
    const auto it = atoms_.constFind(name);
    if (it != atoms_.constEnd())
        return *it;
    Reply<xcb_intern_atom_reply_t> reply{
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(name.size()), name.constData()), nullptr),
        &std::free};
    const uint32_t value = reply ? reply->atom : uint32_t(XCB_ATOM_NONE);
    if (value != XCB_ATOM_NONE)
        atoms_.insert(name, value);
    return value;
}

QString LinuxSelectionReader::atomName(uint32_t value)
{
    Reply<xcb_get_atom_name_reply_t> reply{xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, value), nullptr),
        &std::free};
    // An empty name stands for a failed look-up, such as a number in the owner's list that is no
    // atom; read skips those.
    if (!reply)
        return {};
    // The name in the reply has no terminating zero, so its length must be passed.
    return QString::fromLatin1(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

// The caller owns the returned event and must free it. Null means that the deadline passed or the
// connection broke.
xcb_generic_event_t* LinuxSelectionReader::waitFor(Clock::time_point deadline,
    const std::function<bool(xcb_generic_event_t*)>& match)
{
    for (;;) {
        // The queue is emptied before polling: xcb may already have read events off the socket
        // while it waited for a reply, and poll would not wake for those.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if (match(event))
                return event;
            std::free(event);
        }
        // A broken connection yields no more events, but its socket can count as ready, so the
        // loop would spin until the deadline.
        if (xcb_connection_has_error(connection_))
            return nullptr;
        // Rounded down to whole milliseconds: 0.6 ms left counts as 0 and ends the wait. poll
        // therefore never gets a negative time, which would mean waiting forever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return nullptr;
        pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&fd, 1, int(left));
    }
}

// False means only that no reply came. A property that does not exist reads as empty, with type
// none.
bool LinuxSelectionReader::take(uint32_t window, uint32_t property, QByteArray* bytes, uint32_t* type)
{
    bytes->clear();
    uint32_t offset = 0;
    for (;;) {
        // In pieces of 4 MB, so that no single reply grows without end.
        constexpr uint32_t piece = 1u << 20; // in 32-bit units
        Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection_,
                                                  xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, piece),
                                                  nullptr),
            &std::free};
        if (!reply)
            return false;
        *type = reply->type;
        const int length = xcb_get_property_value_length(reply.get());
        bytes->append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
        if (reply->bytes_after == 0)
            break;
        // Offsets count 32-bit units, not bytes: a full piece of 4,194,304 bytes moves the offset
        // on by 1,048,576. While bytes remain the piece was a full one, so the division loses
        // nothing.
        offset += uint32_t(length) / 4;
    }
    // Deleted only once all bytes are copied, since in a long transfer this is the owner's signal
    // to send more. Without the flush the request could stay in xcb's buffer while waitFor waits
    // for the answer to it.
    xcb_delete_property(connection_, window, property);
    xcb_flush(connection_);
    return true;
}

// The bytes count only when the answer is data: after a late or refused one they may hold the
// start of a broken-off transfer.
LinuxSelectionReader::Answer LinuxSelectionReader::fetch(uint32_t window, uint32_t selection, uint32_t target, uint32_t property,
    Clock::time_point start, std::chrono::milliseconds first, const Bounds& bounds, QByteArray* bytes, uint32_t* type)
{
    xcb_convert_selection(connection_, window, selection, target, property, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    // The ceiling counts from the start of the whole call. With a ceiling of 4000 ms and a first
    // wait of 2000 ms, a request sent at 3000 ms gets only 1000 ms.
    const auto deadline = std::min(Clock::now() + first, start + bounds.ceiling);
    xcb_generic_event_t* answer = waitFor(deadline, [&](xcb_generic_event_t* event) {
        // The top bit marks an event sent by another client, which is how an owner delivers this
        // one; it is masked off before comparing.
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
            return false;
        auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        // Only the answer to this request: same window, selection, target, and our property or
        // none (a refusal).
        return notify->requestor == window && notify->selection == selection && notify->target == target
            && (notify->property == property || notify->property == XCB_ATOM_NONE);
    });
    if (!answer)
        return Answer::late;
    const bool refused = reinterpret_cast<xcb_selection_notify_event_t*>(answer)->property == XCB_ATOM_NONE;
    std::free(answer);
    if (refused || !take(window, property, bytes, type))
        return Answer::refused;
    // With type INCR the property holds only a size estimate, so the bytes are dropped below. Its
    // deletion in take has already told the owner to begin.
    if (*type != atom("INCR"))
        return Answer::data;

    // A long transfer: each deleted property asks for the next piece; an empty piece ends it.
    bytes->clear();
    for (;;) {
        // Each piece restarts the silence limit but not the ceiling: with 2000 and 4000 ms, pieces
        // coming every 1500 ms are cut off after the second.
        const auto next = std::min(Clock::now() + bounds.silence, start + bounds.ceiling);
        xcb_generic_event_t* event = waitFor(next, [&](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                return false;
            auto* change = reinterpret_cast<xcb_property_notify_event_t*>(e);
            // The deletion in take raises the same event with the state "deleted"; only a new
            // value announces a piece.
            return change->window == window && change->atom == property && change->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!event)
            return Answer::late;
        std::free(event);
        QByteArray chunk;
        uint32_t chunkType = 0;
        if (!take(window, property, &chunk, &chunkType))
            return Answer::refused;
        if (chunk.isEmpty())
            return Answer::data;
        bytes->append(chunk);
    }
}

// With no connection or no owner the result stays as constructed, with owned false. When a later
// type comes late, the pairs already read are kept and partial is set.
LinuxSelectionReader::Result LinuxSelectionReader::read(const char* selectionName, const Bounds& bounds)
{
    Result result;
    if (!connection_)
        return result;
    const Clock::time_point start = Clock::now();
    const uint32_t selection = atom(selectionName);
    Reply<xcb_get_selection_owner_reply_t> owner{
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr), &std::free};
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return result;
    result.owned = true;

    // A window of its own for each read: answers to an earlier read that gave up go to a window
    // that is gone.
    const xcb_window_t window = xcb_generate_id(connection_);
    // Without this mask the server would not report property changes, and a long transfer would
    // end as late at its first piece.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    int requests = 0;
    // The list of targets takes number 0 and the types follow from 1. Counting starts over in each
    // read, so the same few atoms are used again.
    auto property = [&] { return atom("CORVANE_SELECTION_" + QByteArray::number(requests++)); };

    QByteArray list;
    uint32_t listType = 0;
    if (const Answer answer = fetch(window, selection, atom("TARGETS"), property(), start, bounds.listing, bounds, &list, &listType);
        answer != Answer::data) {
        // A refused list is a complete answer with nothing in it; only a late one is partial.
        result.partial = answer == Answer::late;
        xcb_destroy_window(connection_, window);
        xcb_flush(connection_);
        return result;
    }

    // What to read, in the owner's order: (name kept, target asked for).
    QList<QPair<QString, uint32_t>> plan;
    QSet<QString> planned;
    const auto* targets = reinterpret_cast<const uint32_t*>(list.constData());
    QList<QPair<QString, uint32_t>> offered;
    // The list is packed atoms of four bytes each, and a tail shorter than that is ignored: 22
    // bytes give 5 targets.
    for (int i = 0; i < list.size() / 4; ++i)
        offered.append({atomName(targets[i]), targets[i]});
    // Plain text once, from its best name; STRING is Latin-1.
    uint32_t textTarget = XCB_ATOM_NONE;
    // The outer loop ranks the names and the first hit stays, so UTF8_STRING wins even when STRING
    // is offered before it. TEXT and COMPOUND_TEXT are not candidates: an owner offering only
    // those gives no text.
    for (const char* best : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"})
        for (const auto& [name, target] : offered)
            if (textTarget == XCB_ATOM_NONE && name == QLatin1String(best))
                textTarget = target;
    const bool latin1 = textTarget != XCB_ATOM_NONE && textTarget == XCB_ATOM_STRING;
    const bool utf8Named = std::any_of(offered.cbegin(), offered.cend(),
        [](const auto& pair) { return pair.first == QLatin1String("text/plain;charset=utf-8"); });
    // One picture, read once: PNG loses nothing and is compact; else the first image type offered.
    QString picture;
    // There is no early exit, so that a later PNG can replace the first pick: from bmp, png, jpeg
    // it takes bmp, then png, and jpeg changes nothing.
    for (const auto& [name, target] : offered)
        if (name == QLatin1String("image/png") || (picture.isEmpty() && name.startsWith(QLatin1String("image/"))))
            picture = name;
    for (const auto& [name, target] : offered) {
        if (name.isEmpty() || isNotContents(name) || planned.contains(name))
            continue;
        if (isTextAlias(name)) {
            // The text takes the place of the first alias in the owner's order, whichever target
            // it is read from.
            if (textTarget != XCB_ATOM_NONE && !planned.contains(QStringLiteral("text/plain"))) {
                plan.append({QStringLiteral("text/plain"), textTarget});
                planned.insert(QStringLiteral("text/plain"));
            }
            continue;
        }
        if (isImage(name) && name != picture) {
            if (isPictureType(name) && !result.pictureTypes.contains(name))
                result.pictureTypes.append(name);
            continue;
        }
        plan.append({name, target});
        planned.insert(name);
    }

    for (const auto& [name, target] : std::as_const(plan)) {
        QByteArray bytes;
        uint32_t type = 0;
        const Answer answer = fetch(window, selection, target, property(), start, bounds.silence, bounds, &bytes, &type);
        if (answer == Answer::late) {
            // Fallen silent or still sending at the ceiling: what is left would be lost too.
            result.partial = true;
            break;
        }
        // A refusal is a type that gives no data: left out.
        if (answer != Answer::data)
            continue;
        // Makes "text/plain" UTF-8 from this source too: the Latin-1 byte 0xE9 becomes 0xC3 0xA9.
        if (latin1 && target == textTarget)
            bytes = QString::fromLatin1(bytes).toUtf8();
        result.pairs.append({name, bytes});
        // Offered, the UTF-8 name comes back with the text: some readers ask for it alone.
        if (target == textTarget && utf8Named)
            result.pairs.append({QStringLiteral("text/plain;charset=utf-8"), bytes});
    }
    // Without the picture there is nothing to make the other types from.
    if (std::none_of(result.pairs.cbegin(), result.pairs.cend(), [&](const Pair& pair) { return pair.first == picture; }))
        result.pictureTypes.clear();
    xcb_destroy_window(connection_, window);
    xcb_flush(connection_);
    return result;
}

// Nothing is returned without an owner, but an owner's empty text comes back as an empty array.
std::optional<QByteArray> LinuxSelectionReader::text(const char* selectionName, const Bounds& bounds)
{
    if (!connection_)
        return std::nullopt;
    const Clock::time_point start = Clock::now();
    const uint32_t selection = atom(selectionName);
    Reply<xcb_get_selection_owner_reply_t> owner{
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr), &std::free};
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return std::nullopt;
    const xcb_window_t window = xcb_generate_id(connection_);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    std::optional<QByteArray> result;
    QByteArray bytes;
    uint32_t type = 0;
    const uint32_t property = atom("CORVANE_SELECTION_0");
    // Asked for without listing the targets first, which saves a round trip to the owner. STRING
    // is tried only after a refusal: a late owner would just be waited for again.
    Answer answer = fetch(window, selection, atom("UTF8_STRING"), property, start, bounds.silence, bounds, &bytes, &type);
    if (answer == Answer::data) {
        result = bytes;
    } else if (answer == Answer::refused
        && fetch(window, selection, XCB_ATOM_STRING, atom("CORVANE_SELECTION_1"), start, bounds.silence, bounds, &bytes, &type)
            == Answer::data) {
        result = QString::fromLatin1(bytes).toUtf8();
    }
    xcb_destroy_window(connection_, window);
    xcb_flush(connection_);
    return result;
}

} // namespace corvane::platform
