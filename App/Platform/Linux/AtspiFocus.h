#pragma once

// Which element holds the keyboard: a tracker of focus events, and searches of an application's
// windows where the tracker has no answer.

#include "AtspiElement.h"

namespace corvane::platform::atspi {

// How long an application without an active window (ours grabbed the keyboard, or its window is
// still coming forward) is given to name its focused element.
constexpr milliseconds activationWait(300);

// Follows focus events on the worker. It listens only while accessibility is enabled on the bus:
// registering a listener makes every application send its events.
class FocusTracker {
public:
    static FocusTracker& instance();

    // Starts following accessibility's status on the session bus; on the worker.
    void watch();

    // Whether the tracker listens; may be asked from any thread.
    std::atomic<bool> tracking {false};

    // Worker-only below.

    // The last element that gained focus, unless it lost it or its application's window was
    // deactivated after it.
    AtspiAccessible* focus();
    // The element that last gained focus in the application on `bus`, whether or not it still has
    // it: a key grab (our own hot key) takes the focus from the window in front while it lasts.
    AtspiAccessible* lastFocus(const std::string& bus);
    // The elements that had focus in that application before its last one, newest first, since
    // its window was last deactivated; each with a reference for the caller.
    std::vector<AtspiAccessible*> earlier(const std::string& bus);
    // Whether the application on `bus` is coming back from a deactivation of its window: our hot
    // key's grab deactivates some (LibreOffice) for a moment, and they then take the focus back
    // element by element. True while its window has been inactive for less than activationWait,
    // and for a moment after it came back.
    bool inFlux(const std::string& bus) const;

private:
    void listen(bool on);
    void onEvent(AtspiEvent* event);
    void forgetLastFocus();
    void forgetEarlier(const std::string& bus);

    GDBusConnection* session_ = nullptr;
    AtspiEventListener* listener_ = nullptr;
    AtspiAccessible* focus_ = nullptr;
    quint64 serial_ = 0;
    quint64 focusSerial_ = 0;
    std::map<std::string, quint64> activated_;
    std::map<std::string, quint64> deactivated_;
    std::map<std::string, Clock::time_point> switchedAt_;
    std::map<std::string, AtspiAccessible*> lastFocus_;
    std::map<std::string, std::vector<AtspiAccessible*>> earlier_;
};

// Whether an element with these states still holds the keyboard: shown, focused and not gone.
bool holdsFocus(quint64 states);

// On the worker: the tracked focus as the system-wide focus answer. A focus in another process
// than `frontPid` (when known) is none. Absent when accessibility cannot be reached. `settling`
// when the front application's window is coming back from a deactivation: asked again a moment
// later, the answer is the focus it takes back.
struct TrackedFocus {
    std::optional<Accessibility::Read> read;
    bool settling = false;
};
TrackedFocus trackedFocus(qint64 frontPid, int timeoutMs);

// How long after its window came back an application is given to take its focus back.
constexpr milliseconds refocusWait(40);

// On the worker: the focused element of the application with process `pid`, found through its
// windows; null when none was found.
ElementRef focusedInApplication(qint64 pid, int timeoutMs);

} // namespace corvane::platform::atspi
