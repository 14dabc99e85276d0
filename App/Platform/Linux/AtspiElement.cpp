#include "AtspiElement.h"

namespace corvane::platform::atspi {

LinuxElement::~LinuxElement()
{
    // libatspi's object cache is not thread-safe: the last reference goes on the worker.
    if (accessible)
        worker().post([accessible = accessible] { g_object_unref(accessible); });
}

bool LinuxElement::current(const Answers& a) const
{
    return a.stamp == epoch && a.globalStamp == worker().epoch && Clock::now() - a.at <= memoLife;
}

std::optional<std::optional<Accessibility::Read>> LinuxElement::answered(Attribute attribute) const
{
    std::lock_guard lock(answersMutex);
    if (!current(answers))
        return std::nullopt;
    const auto found = answers.reads.find(attribute);
    if (found == answers.reads.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::optional<bool>> LinuxElement::answeredSettable(Attribute attribute) const
{
    std::lock_guard lock(answersMutex);
    if (!current(answers))
        return std::nullopt;
    const auto found = answers.settables.find(attribute);
    if (found == answers.settables.end())
        return std::nullopt;
    return found->second;
}

LinuxElement::Memo& LinuxElement::fresh()
{
    const auto now = Clock::now();
    if (memo.stamp != epoch || memo.globalStamp != worker().epoch || now - memo.at > memoLife) {
        memo = Memo();
        memo.stamp = epoch;
        memo.globalStamp = worker().epoch;
        memo.at = now;
    }
    return memo;
}

std::shared_ptr<const LinuxElement> linux(const ElementRef& element)
{
    return std::dynamic_pointer_cast<const LinuxElement>(element);
}

namespace {

constexpr AtspiStateType kept[] = {ATSPI_STATE_EDITABLE, ATSPI_STATE_READ_ONLY, ATSPI_STATE_SINGLE_LINE,
    ATSPI_STATE_MULTI_LINE, ATSPI_STATE_ACTIVE, ATSPI_STATE_FOCUSED, ATSPI_STATE_SHOWING, ATSPI_STATE_DEFUNCT};

} // namespace

std::optional<quint64> statesOf(const LinuxElement& e, AtspiAccessible* accessible, bool fresh)
{
    if (fresh)
        accessible->cached_properties = AtspiCache(accessible->cached_properties & ~ATSPI_CACHE_STATES);
    std::optional<quint64> states;
    attempt(e, [&](GError**) {
        AtspiStateSet* set = atspi_accessible_get_state_set(accessible);
        if (!set)
            return false;
        // The bits as fetched or cached; atspi_state_set_contains() may ask again per state.
        quint64 found = 0;
        for (const AtspiStateType state : kept) {
            if (set->states & (gint64(1) << state))
                found |= bit(state);
        }
        g_object_unref(set);
        states = found;
        return true;
    });
    return states;
}

std::optional<quint64> states(LinuxElement& e)
{
    auto& memo = e.fresh();
    if (!memo.states)
        memo.states = statesOf(e, e.accessible);
    return memo.states;
}

std::optional<AtspiRole> roleOf(const LinuxElement& e, AtspiAccessible* accessible)
{
    std::optional<AtspiRole> role;
    attempt(e, [&](GError** error) {
        const AtspiRole found = atspi_accessible_get_role(accessible, error);
        if (found == ATSPI_ROLE_INVALID)
            return false;
        role = found;
        return true;
    });
    return role;
}

std::optional<AtspiRole> role(LinuxElement& e)
{
    auto& memo = e.fresh();
    if (!memo.role) {
        // The role is asked of the application, not taken from libatspi's cache: an application
        // that stopped must read as absent. (States stay cached: libatspi keeps them current from
        // the application's events, and refreshing them while an event is dispatched deadlocks.)
        // A failed call can leave the old role in place without reporting an error: forget it.
        e.accessible->cached_properties = AtspiCache(e.accessible->cached_properties & ~ATSPI_CACHE_ROLE);
        e.accessible->role = ATSPI_ROLE_INVALID;
        memo.role = roleOf(e, e.accessible);
    }
    return memo.role;
}

// The process of an element's application. The bus daemon answers this, not the application, so
// a stopped one costs nothing here; the answer is kept per bus name.
std::optional<qint64> ownerOf(const LinuxElement& e)
{
    if (const auto known = worker().pids.find(e.bus); known != worker().pids.end())
        return known->second;
    GError* error = nullptr;
    atspi_set_timeout(e.timeoutMs, 0);
    const guint found = atspi_accessible_get_process_id(e.accessible, &error);
    if (error || found == 0) {
        g_clear_error(&error);
        return std::nullopt;
    }
    worker().pids[e.bus] = found;
    return qint64(found);
}

} // namespace corvane::platform::atspi
