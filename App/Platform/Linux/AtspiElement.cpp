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

void LinuxElement::beginAhead()
{
    std::lock_guard lock(answersMutex);
    answers = Answers();
    answers.stamp = epoch;
    answers.globalStamp = worker().epoch;
    answers.at = Clock::now();
    answers.underway = true;
}

void LinuxElement::publish(Attribute attribute, std::optional<Accessibility::Read> read)
{
    {
        std::lock_guard lock(answersMutex);
        answers.reads[attribute] = std::move(read);
    }
    answersCame.notify_all();
}

void LinuxElement::publishSettable(Attribute attribute, std::optional<bool> settable)
{
    {
        std::lock_guard lock(answersMutex);
        answers.settables[attribute] = settable;
    }
    answersCame.notify_all();
}

void LinuxElement::endAhead()
{
    {
        std::lock_guard lock(answersMutex);
        answers.underway = false;
        // Fresh from now on, for the snapshot's remaining reads.
        answers.at = Clock::now();
    }
    answersCame.notify_all();
}

namespace {

template <class Map>
auto awaitIn(const LinuxElement& e, const LinuxElement::Answers& answers, std::unique_lock<std::mutex>& lock,
    const Map& map, Attribute attribute, milliseconds bound)
{
    using Answer = typename Map::mapped_type;
    struct Out {
        std::optional<Answer> answer;
        bool late = false;
        bool live = false;
    } out;
    const quint64 stamp = answers.stamp;
    const quint64 globalStamp = answers.globalStamp;
    // Only the read-ahead of this snapshot counts; a new read or request makes it stale.
    const auto same = [&] { return answers.stamp == stamp && answers.globalStamp == globalStamp && stamp == e.epoch; };
    if (!answers.underway || !same())
        return out;
    e.answersCame.wait_for(lock, bound, [&] { return !same() || map.count(attribute) || !answers.underway; });
    if (!same())
        return out;
    if (map.count(attribute))
        out.answer = map.at(attribute);
    else
        out.late = answers.underway;
    out.live = !answers.reads.empty() || !answers.settables.empty();
    return out;
}

} // namespace

LinuxElement::Awaited LinuxElement::await(Attribute attribute, milliseconds bound) const
{
    std::unique_lock lock(answersMutex);
    auto out = awaitIn(*this, answers, lock, answers.reads, attribute, bound);
    return {out.answer, out.late, out.live};
}

LinuxElement::AwaitedSettable LinuxElement::awaitSettable(Attribute attribute, milliseconds bound) const
{
    std::unique_lock lock(answersMutex);
    auto out = awaitIn(*this, answers, lock, answers.settables, attribute, bound);
    return {out.answer, out.late, out.live};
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
    if (fresh) {
        // Without its state set, libatspi fetches the states once; with the set kept but marked
        // stale, its own cache check would fetch them a second time.
        accessible->cached_properties = AtspiCache(accessible->cached_properties & ~ATSPI_CACHE_STATES);
        g_clear_object(&accessible->states);
    }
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
    if (!memo.states) {
        const auto& seen = e.focusStates;
        if (seen.states && seen.globalStamp == worker().epoch && Clock::now() - seen.at <= memoLife)
            memo.states = seen.states;
        else
            memo.states = statesOf(e, e.accessible);
    }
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

AtspiAccessible* objectAt(const LinuxElement& scope, AtspiAccessible* accessible, gint offset)
{
    AtspiHypertext* hypertext = nullptr;
    attempt(scope, [&](GError**) { return (hypertext = atspi_accessible_get_hypertext_iface(accessible)) != nullptr; });
    if (!hypertext)
        return nullptr;
    AtspiAccessible* object = nullptr;
    gint index = -1;
    AtspiHyperlink* link = nullptr;
    if (attempt(scope, [&](GError** error) { return (index = atspi_hypertext_get_link_index(hypertext, offset, error)) >= 0; })
        && attempt(scope, [&](GError** error) { return (link = atspi_hypertext_get_link(hypertext, index, error)) != nullptr; })) {
        attempt(scope, [&](GError** error) { return (object = atspi_hyperlink_get_object(link, 0, error)) != nullptr; });
        g_object_unref(link);
    }
    g_object_unref(hypertext);
    return object;
}

} // namespace corvane::platform::atspi
