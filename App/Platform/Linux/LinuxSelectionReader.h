#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <xcb/xcb.h>

namespace corvane::platform {

struct SelectionBounds {
    // For the owner to list what it offers: any owner that still reads its events answers at once.
    std::chrono::milliseconds listing{750};
    // For the owner to send anything at all, an answer or the next piece of a long transfer. A
    // picture may take a while to encode; an owner silent this long has stopped.
    std::chrono::milliseconds silence{2000};
    // For the whole read: an owner still sending is cut off here.
    std::chrono::milliseconds ceiling{4000};
};

// Reads what another client offers in a selection (CLIPBOARD, PRIMARY) on a connection of its own,
// so that a slow or hung owner never holds up Qt's connection. Every request goes to a window made
// for this read, into a property of its own, and is matched to its answer by target and property:
// a late answer to an earlier request is never taken for a later one. An owner that falls silent,
// or is still sending at the ceiling, ends the read, which then says it is partial.
class LinuxSelectionReader {
public:
    using Pair = QPair<QString, QByteArray>;

    using Bounds = SelectionBounds;

    struct Result {
        QList<Pair> pairs;
        bool partial = false;
        bool owned = false; // the selection had an owner
        // The other image types the owner offers for the one picture it holds, which is read once.
        QStringList pictureTypes;
    };

    LinuxSelectionReader();
    ~LinuxSelectionReader();
    LinuxSelectionReader(const LinuxSelectionReader&) = delete;
    LinuxSelectionReader& operator=(const LinuxSelectionReader&) = delete;

    // Every type the owner offers with the bytes it gives, in its order. Text comes as
    // "text/plain" (UTF-8); of several image types only one is read (PNG when offered), since
    // owners convert one picture into the others.
    Result read(const char* selection, const Bounds& bounds);
    // The owner's plain text alone, as UTF-8; none when it offers none (or not in time).
    std::optional<QByteArray> text(const char* selection, const Bounds& bounds);

private:
    using Clock = std::chrono::steady_clock;

    uint32_t atom(const QByteArray& name);
    QString atomName(uint32_t atom);
    enum class Answer { data, refused, late };
    // Asks for `target` into `property` and takes the bytes.
    // Waits at most `first` for the answer and `bounds.silence` for each piece after it.
    Answer fetch(uint32_t window, uint32_t selection, uint32_t target, uint32_t property, Clock::time_point start,
        std::chrono::milliseconds first, const Bounds& bounds, QByteArray* bytes, uint32_t* type);
    // Waits for the event that `match` accepts, until `deadline`; others are dropped.
    xcb_generic_event_t* waitFor(Clock::time_point deadline, const std::function<bool(xcb_generic_event_t*)>& match);
    // The whole property, deleting it; false on failure.
    bool take(uint32_t window, uint32_t property, QByteArray* bytes, uint32_t* type);

    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0;
    QHash<QByteArray, uint32_t> atoms_;
};

} // namespace corvane::platform
