#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <xcb/xcb.h>

namespace corvane::platform {

struct SelectionBounds {
    // For the owner to answer one request, or to send the next piece of a long transfer.
    std::chrono::milliseconds perType{400};
    // For all answers together; a transfer still sending pieces may go on up to `ceiling`.
    std::chrono::milliseconds whole{500};
    std::chrono::milliseconds ceiling{5000};
};

// Reads what another client offers in a selection (CLIPBOARD, PRIMARY) on a connection of its own,
// so that a slow or hung owner never holds up Qt's connection. Every request goes to a window made
// for this read, into a property of its own, and is matched to its answer by target and property:
// a late answer to an earlier request is never taken for a later one. Waits are bounded per type
// and for the whole read; what did not come in time is left out and the read says it is partial.
class LinuxSelectionReader {
public:
    using Pair = QPair<QString, QByteArray>;

    using Bounds = SelectionBounds;

    struct Result {
        QList<Pair> pairs;
        bool partial = false;
        bool owned = false; // the selection had an owner
    };

    LinuxSelectionReader();
    ~LinuxSelectionReader();
    LinuxSelectionReader(const LinuxSelectionReader&) = delete;
    LinuxSelectionReader& operator=(const LinuxSelectionReader&) = delete;

    // Every type the owner offers with the bytes it gives, in its order. Text comes as
    // "text/plain" (UTF-8); of several image types only the first is read, since owners convert
    // one picture into the others.
    Result read(const char* selection, const Bounds& bounds);
    // The owner's plain text alone, as UTF-8; none when it offers none (or not in time).
    std::optional<QByteArray> text(const char* selection, const Bounds& bounds);

private:
    using Clock = std::chrono::steady_clock;

    uint32_t atom(const QByteArray& name);
    QString atomName(uint32_t atom);
    enum class Answer { data, refused, late };
    // Asks for `target` into `property` and takes the bytes.
    Answer fetch(uint32_t window, uint32_t selection, uint32_t target, uint32_t property, Clock::time_point start,
        const Bounds& bounds, QByteArray* bytes, uint32_t* type);
    // Waits for the event that `match` accepts, until `deadline`; others are dropped.
    xcb_generic_event_t* waitFor(Clock::time_point deadline, const std::function<bool(xcb_generic_event_t*)>& match);
    // The whole property, deleting it; false on failure.
    bool take(uint32_t window, uint32_t property, QByteArray* bytes, uint32_t* type);

    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0;
    QHash<QByteArray, uint32_t> atoms_;
};

} // namespace corvane::platform
