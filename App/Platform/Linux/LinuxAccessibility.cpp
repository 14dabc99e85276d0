#include "LinuxAccessibility.h"

#include "Platform/Workspace.h"

#include "AtspiFocus.h"
#include "AtspiReads.h"

#include <thread>

namespace corvane::platform {

using namespace atspi;

LinuxAccessibility::LinuxAccessibility()
{
    worker();
}

LinuxAccessibility::~LinuxAccessibility() = default;

bool LinuxAccessibility::tracking()
{
    return FocusTracker::instance().tracking;
}

void LinuxAccessibility::onWorker(std::function<void()> job)
{
    worker().ask<bool>([&job] {
        worker().init();
        job();
        return true;
    }, std::chrono::hours(1));
}

ElementRef LinuxAccessibility::systemWide()
{
    return std::make_shared<LinuxElement>(LinuxElement::Kind::system);
}

ElementRef LinuxAccessibility::application(qint64 pid)
{
    return std::make_shared<LinuxElement>(LinuxElement::Kind::application, pid);
}

void LinuxAccessibility::setTimeout(const ElementRef& element, double seconds)
{
    if (const auto e = linux(element)) {
        mut(e).timeoutMs = std::max(1, int(seconds * 1000 + 0.5));
        ++mut(e).epoch;
    }
}

std::optional<Accessibility::Read> LinuxAccessibility::read(const ElementRef& element, Attribute attribute)
{
    const auto e = linux(element);
    if (!e)
        return std::nullopt;
    switch (e->kind) {
    case LinuxElement::Kind::system: {
        if (attribute != Attribute::focusedElement)
            return std::nullopt;
        // The tracker may hold the focus of a window that went behind without telling: an answer
        // from another process than the one in front is none, and the front one is asked.
        std::optional<Workspace::Application> front;
        if (Workspace::installed())
            front = Workspace::current().front();
        const qint64 frontPid = front ? front->pid : 0;
        const int timeout = e->timeoutMs;
        // The tracked focus is checked with the front application (whose it is, the bus daemon
        // tells): two of its time-outs at most, and when it did not answer, it is not asked again
        // in this request. While the application takes its focus back after a deactivation, the
        // tracker is asked again, so that it hears what the application says meanwhile.
        const auto until = Clock::now() + activationWait;
        for (;;) {
            auto answer = worker().ask<TrackedFocus>([frontPid, timeout] { return trackedFocus(frontPid, timeout); }, bound(*e, 2));
            if (!answer) {
                worker().stall({}, frontPid);
                return std::nullopt;
            }
            if (!answer->settling || Clock::now() >= until)
                return answer->read;
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    case LinuxElement::Kind::application: {
        if (attribute != Attribute::focusedElement || worker().stalled({}, e->pid))
            return std::nullopt;
        const qint64 pid = e->pid;
        const int timeout = e->timeoutMs;
        auto answer = worker().ask<std::optional<Read>>([pid, timeout]() -> std::optional<Read> {
            if (!worker().init())
                return std::nullopt;
            if (ElementRef found = focusedInApplication(pid, timeout))
                return Read {found};
            return Read {};
        }, bound(*e, 2) + activationWait);
        if (!answer)
            worker().stall({}, pid);
        return answer.value_or(std::nullopt);
    }
    case LinuxElement::Kind::object:
        break;
    }
    if (const auto known = e->answered(attribute))
        return *known;
    if (worker().stalled(e->bus))
        return std::nullopt;
    // The snapshot's read-ahead is under way: its answer, as soon as it arrives.
    if (const auto ahead = e->await(attribute, bound(*e)); ahead.read || ahead.late) {
        if (ahead.late && !ahead.live)
            worker().stall(e->bus);
        return ahead.read.value_or(std::nullopt);
    }
    auto answer = worker().ask<std::optional<Read>>([e, attribute]() -> std::optional<Read> {
        if (const auto known = e->answered(attribute))
            return *known;
        auto found = readOn(mut(e), attribute);
        if (attribute == Attribute::role && found) {
            // Under way from now on, so that the caller's next read waits for its answer.
            mut(e).beginAhead();
            worker().post([e] { readAhead(mut(e)); });
        }
        return found;
    }, bound(*e));
    if (!answer)
        worker().stall(e->bus);
    return answer.value_or(std::nullopt);
}

std::optional<qint64> LinuxAccessibility::pid(const ElementRef& element)
{
    const auto e = linux(element);
    if (!e || e->kind == LinuxElement::Kind::system)
        return std::nullopt;
    if (e->kind == LinuxElement::Kind::application)
        return e->pid;
    if (e->knownPid > 0)
        return qint64(e->knownPid);
    return worker().ask<std::optional<qint64>>([e] { return ownerOf(*e); }, bound(*e)).value_or(std::nullopt);
}

std::optional<bool> LinuxAccessibility::settable(const ElementRef& element, Attribute attribute)
{
    const auto e = linux(element);
    if (!e || e->kind != LinuxElement::Kind::object)
        return std::nullopt;
    if (const auto known = e->answeredSettable(attribute))
        return *known;
    if (worker().stalled(e->bus))
        return std::nullopt;
    if (const auto ahead = e->awaitSettable(attribute, bound(*e)); ahead.settable || ahead.late) {
        if (ahead.late && !ahead.live)
            worker().stall(e->bus);
        return ahead.settable.value_or(std::nullopt);
    }
    auto answer = worker().ask<std::optional<bool>>([e, attribute] {
        if (const auto known = e->answeredSettable(attribute))
            return *known;
        return settableOf(mut(e), attribute);
    }, bound(*e));
    if (!answer)
        worker().stall(e->bus);
    return answer.value_or(std::nullopt);
}

void LinuxAccessibility::select(const ElementRef& element, TextRange range)
{
    const auto e = linux(element);
    if (!e || e->kind != LinuxElement::Kind::object || worker().stalled(e->bus))
        return;
    ++mut(e).epoch;
    worker().ask<bool>([e, range] {
        selectIn(mut(e), range);
        // The read-back must see the element as it is now.
        ++mut(e).epoch;
        return true;
    }, bound(*e, 2));
}

bool LinuxAccessibility::same(const ElementRef& a, const ElementRef& b)
{
    const auto x = linux(a);
    const auto y = linux(b);
    if (!x || !y || x->kind != y->kind)
        return false;
    switch (x->kind) {
    case LinuxElement::Kind::system:
        return true;
    case LinuxElement::Kind::application:
        return x->pid == y->pid;
    case LinuxElement::Kind::object:
        return !x->bus.empty() && x->bus == y->bus && x->path == y->path;
    }
    return false;
}

void LinuxAccessibility::begin()
{
    worker().begin();
}

} // namespace corvane::platform
