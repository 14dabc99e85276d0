#pragma once

// The one thread that talks to libatspi, and the bookkeeping of applications that stopped
// answering during a request.

// Qt first: glib's headers use `signals` as a field name, which Qt defines as a keyword.
#include "Platform/Accessibility.h"

#undef signals
#include <atspi/atspi.h>
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace corvane::platform::atspi {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the caller waits beyond an element's own time-out for the worker to answer. libatspi's
// own time-out restarts whenever another message arrives meanwhile, so this bound is what keeps a
// stopped application to about 0.35 s.
constexpr milliseconds slack(50);

// The one thread that talks to libatspi, with its own main context for replies and events.
// It lives for the process: element handles may be released from any thread at any time.
class Worker {
public:
    static Worker& instance();

    void post(std::function<void()> job);

    // Runs `job` on the worker and waits at most `bound` for its answer; absent on time-out (the
    // job still ends on the worker and its answer is dropped).
    template <class R>
    std::optional<R> ask(std::function<R()> job, milliseconds bound)
    {
        struct Slot {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<R> result;
        };
        auto slot = std::make_shared<Slot>();
        post([slot, job = std::move(job)] {
            R result = job();
            std::lock_guard lock(slot->mutex);
            slot->result = std::move(result);
            slot->done.notify_all();
        });
        std::unique_lock lock(slot->mutex);
        slot->done.wait_for(lock, bound, [&] { return slot->result.has_value(); });
        return std::move(slot->result);
    }

    // Applications (by bus name or pid) that timed out in this request.
    bool stalled(const std::string& bus, qint64 pid = 0);
    void stall(const std::string& bus, qint64 pid = 0);
    // A new request: stalled applications are asked again, and what was read before is stale.
    void begin();

    std::atomic<quint64> epoch {1};

    // Worker-only state below.

    // Connects libatspi on first use; false when there is no accessibility bus.
    bool init();

    // Process ids of applications by bus name: the bus daemon answers these, so they are kept.
    std::map<std::string, qint64> pids;

private:
    Worker();
    void run();

    GMainContext* context_ = nullptr;
    bool inited_ = false;
    bool ready_ = false;

    std::mutex stallMutex_;
    std::set<std::string> stalledBuses_;
    std::set<qint64> stalledPids_;
};

inline Worker& worker()
{
    return Worker::instance();
}

std::string busOf(AtspiAccessible* accessible);
std::string pathOf(AtspiAccessible* accessible);

} // namespace corvane::platform::atspi
