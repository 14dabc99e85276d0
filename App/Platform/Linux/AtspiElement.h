#pragma once

// The element handle the platform layer hands out, what one snapshot's reads share, and the
// bounded calls every read of an application goes through.

#include "AtspiWorker.h"

namespace corvane::platform::atspi {

using Attribute = Accessibility::Attribute;

// Values read for one snapshot are reused by the next reads of the same element for this long.
constexpr milliseconds memoLife(100);

class LinuxElement final : public Element {
public:
    enum class Kind { system, application, object };

    explicit LinuxElement(Kind kind, qint64 pid = 0) : kind(kind), pid(pid) {}
    // Takes over a reference to `accessible`.
    explicit LinuxElement(AtspiAccessible* accessible)
        : kind(Kind::object), accessible(accessible), bus(busOf(accessible)), path(pathOf(accessible))
    {
    }
    ~LinuxElement() override;

    const Kind kind;
    const qint64 pid = 0;
    AtspiAccessible* const accessible = nullptr;
    const std::string bus;
    const std::string path;
    std::atomic<int> timeoutMs {300};
    // Raised when what was read before may be stale: a new time-out (the start of a read), a
    // new selection.
    std::atomic<quint64> epoch {0};

    // Read on the worker and kept for the next reads of one snapshot.
    struct Memo {
        quint64 stamp = 0;
        quint64 globalStamp = 0;
        Clock::time_point at;
        std::optional<AtspiRole> role;
        std::optional<quint64> states;
        bool selectionKnown = false;
        std::optional<std::pair<int, int>> selection;
        std::optional<QString> text;
        // The text up to `leadPoints` code points (all of it when shorter).
        std::optional<QString> lead;
        qint64 leadPoints = 0;
    };
    Memo memo;

    // Answers read ahead on the worker for the reads that follow a role read (a snapshot asks
    // them next); handed to the caller without another trip to the worker while fresh.
    struct Answers {
        quint64 stamp = 0;
        quint64 globalStamp = 0;
        Clock::time_point at;
        std::map<Attribute, std::optional<Accessibility::Read>> reads;
        std::map<Attribute, std::optional<bool>> settables;
        // Still reading: what is missing comes later.
        bool underway = false;
    };
    mutable std::mutex answersMutex;
    mutable std::condition_variable answersCame;
    Answers answers;

    // A read-ahead starts, publishes its answers one by one as they arrive (the caller takes each
    // at once), and ends.
    void beginAhead();
    void publish(Attribute attribute, std::optional<Accessibility::Read> read);
    void publishSettable(Attribute attribute, std::optional<bool> settable);
    void endAhead();

    // While a read-ahead is under way, waits up to `bound` for its answer about `attribute`.
    // `late` when it was under way and the answer did not come in time; `live` then tells whether
    // it had answers at all, so that one slow read (a very large text) does not count as an
    // application that stopped. Neither answer nor `late`: no read-ahead covers it.
    struct Awaited {
        std::optional<std::optional<Accessibility::Read>> read;
        bool late = false;
        bool live = false;
    };
    Awaited await(Attribute attribute, milliseconds bound) const;
    struct AwaitedSettable {
        std::optional<std::optional<bool>> settable;
        bool late = false;
        bool live = false;
    };
    AwaitedSettable awaitSettable(Attribute attribute, milliseconds bound) const;
    // Learnt with the element when it came from a focus query.
    std::atomic<qint64> knownPid {0};
    // The states the focus query read a moment before, for the snapshot that follows in the same
    // request; worker-only.
    struct Seen {
        std::optional<quint64> states;
        quint64 globalStamp = 0;
        Clock::time_point at;
    };
    Seen focusStates;

    std::optional<std::optional<Accessibility::Read>> answered(Attribute attribute) const;
    std::optional<std::optional<bool>> answeredSettable(Attribute attribute) const;

    // The memo, emptied first when it is stale.
    Memo& fresh();

private:
    bool current(const Answers& a) const;
};

std::shared_ptr<const LinuxElement> linux(const ElementRef& element);

// Worker-side access to an element handle's memo.
inline LinuxElement& mut(const std::shared_ptr<const LinuxElement>& e)
{
    return const_cast<LinuxElement&>(*e);
}

// How long a caller waits for `calls` requests to the element.
inline milliseconds bound(const LinuxElement& e, int calls = 1)
{
    return milliseconds(e.timeoutMs * calls) + slack;
}

// Runs one call to an element's application. `call` returns whether it succeeded; a failure that
// took the whole time-out marks the application stalled, and a stalled one is not asked again.
// A `bulky` call (a whole, possibly very large, text) may take long in a live application, so its
// failure alone marks nothing.
template <class F>
bool attempt(const LinuxElement& e, F&& call, bool bulky = false)
{
    if (worker().stalled(e.bus))
        return false;
    const int timeout = e.timeoutMs;
    atspi_set_timeout(timeout, 0);
    GError* error = nullptr;
    const auto start = Clock::now();
    const bool ok = call(&error) && !error;
    g_clear_error(&error);
    if (!ok && !bulky && Clock::now() - start >= milliseconds(timeout) * 8 / 10) {
        const auto pid = worker().pids.find(e.bus);
        worker().stall(e.bus, pid == worker().pids.end() ? 0 : pid->second);
    }
    return ok;
}

inline quint64 bit(AtspiStateType state)
{
    return quint64(1) << state;
}

// The states the reads look at, as bits of `bit()`. `fresh` asks the application: libatspi's copy
// follows only the events someone listens for, so which window is active and what has focus may
// be long out of date there.
std::optional<quint64> statesOf(const LinuxElement& e, AtspiAccessible* accessible, bool fresh = false);
// The element's own states, kept for the snapshot.
std::optional<quint64> states(LinuxElement& e);

std::optional<AtspiRole> roleOf(const LinuxElement& e, AtspiAccessible* accessible);
// The element's own role, asked of the application and kept for the snapshot.
std::optional<AtspiRole> role(LinuxElement& e);

// The character that stands for an object inside a text (a paragraph, a link, a picture).
constexpr gunichar objectReplacement = 0xFFFC;
// The object that the character at `offset` of `accessible`'s text stands for, with a reference
// for the caller; null when none.
AtspiAccessible* objectAt(const LinuxElement& scope, AtspiAccessible* accessible, gint offset);

// The process of an element's application. The bus daemon answers this, not the application, so
// a stopped one costs nothing here; the answer is kept per bus name.
std::optional<qint64> ownerOf(const LinuxElement& e);

} // namespace corvane::platform::atspi
