#include "AtspiFocus.h"

#include <thread>

namespace corvane::platform::atspi {

FocusTracker& FocusTracker::instance()
{
    static FocusTracker* tracker = new FocusTracker;
    return *tracker;
}

void FocusTracker::watch()
{
    GError* error = nullptr;
    session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session_) {
        g_clear_error(&error);
        return;
    }
    g_dbus_connection_signal_subscribe(session_, "org.a11y.Bus", "org.freedesktop.DBus.Properties",
        "PropertiesChanged", "/org/a11y/bus", "org.a11y.Status", G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
            gpointer self) {
            GVariant* changed = g_variant_get_child_value(parameters, 1);
            gboolean enabled = FALSE;
            if (g_variant_lookup(changed, "IsEnabled", "b", &enabled))
                static_cast<FocusTracker*>(self)->listen(enabled);
            g_variant_unref(changed);
        },
        this, nullptr);
    g_dbus_connection_call(session_, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer self) {
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (!reply)
                return;
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                static_cast<FocusTracker*>(self)->listen(g_variant_get_boolean(value));
            if (value)
                g_variant_unref(value);
            g_variant_unref(reply);
        },
        this);
}

namespace {

constexpr const char* events[] = {"object:state-changed:focused", "window:activate", "window:deactivate"};

} // namespace

void FocusTracker::listen(bool on)
{
    if (on == (listener_ != nullptr) || !worker().init())
        return;
    if (on) {
        listener_ = atspi_event_listener_new(
            [](AtspiEvent* event, gpointer self) {
                static_cast<FocusTracker*>(self)->onEvent(event);
                g_boxed_free(ATSPI_TYPE_EVENT, event);
            },
            this, nullptr);
        for (const char* type : events)
            atspi_event_listener_register(listener_, type, nullptr);
    } else {
        for (const char* type : events)
            atspi_event_listener_deregister(listener_, type, nullptr);
        g_clear_object(&listener_);
        g_clear_object(&focus_);
        forgetLastFocus();
    }
    tracking = on;
}

void FocusTracker::onEvent(AtspiEvent* event)
{
    if (!event->source || !event->type)
        return;
    const std::string type = event->type;
    const std::string bus = busOf(event->source);
    ++serial_;
    if (type.starts_with("object:state-changed:focused")) {
        if (event->detail1) {
            g_set_object(&focus_, event->source);
            focusSerial_ = serial_;
            if (!lastFocus_.count(bus) && lastFocus_.size() >= 64)
                forgetLastFocus();
            AtspiAccessible*& last = lastFocus_[bus];
            if (last && last != event->source) {
                auto& before = earlier_[bus];
                before.insert(before.begin(), static_cast<AtspiAccessible*>(g_object_ref(last)));
                if (before.size() > 4) {
                    g_object_unref(before.back());
                    before.pop_back();
                }
            }
            g_set_object(&last, event->source);
        } else if (focus_ && busOf(focus_) == bus && pathOf(focus_) == pathOf(event->source)) {
            g_clear_object(&focus_);
        }
    } else if (type.starts_with("window:activate")) {
        activated_[bus] = serial_;
        switchedAt_[bus] = Clock::now();
    } else if (type.starts_with("window:deactivate")) {
        deactivated_[bus] = serial_;
        switchedAt_[bus] = Clock::now();
        forgetEarlier(bus);
    }
}

void FocusTracker::forgetLastFocus()
{
    for (auto& [bus, accessible] : lastFocus_)
        g_clear_object(&accessible);
    lastFocus_.clear();
    while (!earlier_.empty())
        forgetEarlier(earlier_.begin()->first);
}

void FocusTracker::forgetEarlier(const std::string& bus)
{
    const auto found = earlier_.find(bus);
    if (found == earlier_.end())
        return;
    for (AtspiAccessible* accessible : found->second)
        g_object_unref(accessible);
    earlier_.erase(found);
}

std::vector<AtspiAccessible*> FocusTracker::earlier(const std::string& bus)
{
    std::vector<AtspiAccessible*> out;
    if (const auto found = earlier_.find(bus); found != earlier_.end()) {
        for (AtspiAccessible* accessible : found->second)
            out.push_back(static_cast<AtspiAccessible*>(g_object_ref(accessible)));
    }
    return out;
}

bool holdsFocus(quint64 states)
{
    return (states & bit(ATSPI_STATE_SHOWING)) && (states & bit(ATSPI_STATE_FOCUSED)) && !(states & bit(ATSPI_STATE_DEFUNCT));
}

AtspiAccessible* FocusTracker::focus()
{
    if (!focus_)
        return nullptr;
    const std::string bus = busOf(focus_);
    const auto deactivated = deactivated_.find(bus);
    if (deactivated != deactivated_.end() && deactivated->second > focusSerial_) {
        const auto activated = activated_.find(bus);
        if (activated == activated_.end() || activated->second < deactivated->second)
            return nullptr;
    }
    return focus_;
}

bool FocusTracker::inFlux(const std::string& bus) const
{
    const auto at = switchedAt_.find(bus);
    if (at == switchedAt_.end())
        return false;
    const auto deactivated = deactivated_.find(bus);
    const auto activated = activated_.find(bus);
    const bool inactive = deactivated != deactivated_.end()
        && (activated == activated_.end() || activated->second < deactivated->second);
    return Clock::now() - at->second < (inactive ? activationWait : refocusWait);
}

AtspiAccessible* FocusTracker::lastFocus(const std::string& bus)
{
    const auto found = lastFocus_.find(bus);
    return found == lastFocus_.end() ? nullptr : found->second;
}

namespace {

// The walk that looks for an application's focused element when its toolkit has no search.
constexpr int walkNodes = 400;
constexpr int walkDepth = 24;

// Breadth first below `top` (itself first), bounded in nodes, depth and time: `visit` gets each
// element with its depth and states as the application tells them, and returns false to stop.
template <class Visit>
void walk(const LinuxElement& scope, AtspiAccessible* top, Clock::time_point deadline, Visit&& visit)
{
    std::vector<std::pair<AtspiAccessible*, int>> queue {{static_cast<AtspiAccessible*>(g_object_ref(top)), 0}};
    for (size_t i = 0; i < queue.size(); ++i) {
        auto [node, depth] = queue[i];
        if (int(i) >= walkNodes || Clock::now() > deadline || worker().stalled(scope.bus))
            break;
        if (!visit(node, depth, statesOf(scope, node, true)))
            break;
        if (depth >= walkDepth)
            continue;
        gint count = 0;
        attempt(scope, [&](GError** error) { return (count = atspi_accessible_get_child_count(node, error)) >= 0; });
        for (gint c = 0; c < count && int(queue.size()) < walkNodes; ++c) {
            AtspiAccessible* child = nullptr;
            if (attempt(scope, [&](GError** error) { return (child = atspi_accessible_get_child_at_index(node, c, error)) != nullptr; }))
                queue.emplace_back(child, depth + 1);
        }
    }
    for (auto& [node, depth] : queue)
        g_object_unref(node);
}

// The focused element below `top`: the toolkit's own search when it has one, else a bounded walk.
AtspiAccessible* focusedBelow(const LinuxElement& scope, AtspiAccessible* top, Clock::time_point deadline)
{
    AtspiCollection* collection = nullptr;
    attempt(scope, [&](GError**) { return (collection = atspi_accessible_get_collection_iface(top)) != nullptr; });
    if (collection) {
        AtspiStateSet* wanted = atspi_state_set_new(nullptr);
        atspi_state_set_add(wanted, ATSPI_STATE_FOCUSED);
        AtspiMatchRule* rule = atspi_match_rule_new(wanted, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE,
            nullptr, ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
        GArray* matches = nullptr;
        const bool asked = attempt(scope, [&](GError** error) {
            return (matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, error)) != nullptr;
        });
        g_object_unref(rule);
        g_object_unref(wanted);
        g_object_unref(collection);
        if (asked) {
            AtspiAccessible* found = matches->len > 0 ? g_array_index(matches, AtspiAccessible*, 0) : nullptr;
            for (guint i = 1; i < matches->len; ++i)
                g_object_unref(g_array_index(matches, AtspiAccessible*, i));
            g_array_free(matches, TRUE);
            return found;
        }
    }
    AtspiAccessible* found = nullptr;
    walk(scope, top, deadline, [&](AtspiAccessible* node, int, std::optional<quint64> s) {
        if (s && (*s & bit(ATSPI_STATE_FOCUSED)) && node != top)
            found = static_cast<AtspiAccessible*>(g_object_ref(node));
        return found == nullptr;
    });
    return found;
}

// The top element of the application with process `pid`; null when it exposes none.
AtspiAccessible* applicationOf(qint64 pid)
{
    // Kept while the application is there: listing the desktop costs a call per application.
    static std::map<qint64, AtspiAccessible*> known;
    if (const auto found = known.find(pid); found != known.end()) {
        const AtspiObject* object = ATSPI_OBJECT(found->second);
        if (object->app && object->app->bus)
            return static_cast<AtspiAccessible*>(g_object_ref(found->second));
        g_object_unref(found->second);
        known.erase(found);
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return nullptr;
    const LinuxElement registry(LinuxElement::Kind::system);
    gint count = 0;
    attempt(registry, [&](GError** error) { return (count = atspi_accessible_get_child_count(desktop, error)) >= 0; });
    AtspiAccessible* found = nullptr;
    for (gint i = 0; i < count && !found; ++i) {
        AtspiAccessible* app = nullptr;
        if (!attempt(registry, [&](GError** error) { return (app = atspi_accessible_get_child_at_index(desktop, i, error)) != nullptr; }))
            continue;
        const std::string bus = busOf(app);
        auto owner = worker().pids.find(bus);
        if (owner == worker().pids.end()) {
            GError* error = nullptr;
            const guint id = atspi_accessible_get_process_id(app, &error);
            if (!error)
                owner = worker().pids.emplace(bus, id).first;
            g_clear_error(&error);
        }
        if (owner != worker().pids.end() && owner->second == pid)
            found = app;
        else
            g_object_unref(app);
    }
    g_object_unref(desktop);
    if (found)
        known[pid] = static_cast<AtspiAccessible*>(g_object_ref(found));
    return found;
}

bool hasText(const LinuxElement& scope, AtspiAccessible* accessible)
{
    AtspiText* text = nullptr;
    attempt(scope, [&](GError**) { return (text = atspi_accessible_get_text_iface(accessible)) != nullptr; });
    if (text)
        g_object_unref(text);
    return text != nullptr;
}

// A browser's rich-text body shows each of its paragraphs as one U+FFFC in its own text. With
// only a caret in it, the paragraph that holds the caret is what the user is writing: rewriting
// the whole body by selecting it and pasting would drop its formatting, links and quotes. Takes
// over `found`.
AtspiAccessible* caretHolder(const LinuxElement& scope, AtspiAccessible* found)
{
    for (int depth = 0; found && depth < 8; ++depth) {
        // Only a text that holds objects offers them as links; a plain text field does not, and
        // libatspi knows that without asking (the interfaces are kept once learnt).
        AtspiHypertext* links = nullptr;
        attempt(scope, [&](GError**) { return (links = atspi_accessible_get_hypertext_iface(found)) != nullptr; });
        if (!links)
            break;
        g_object_unref(links);
        const auto s = statesOf(scope, found);
        if (!s || !(*s & bit(ATSPI_STATE_EDITABLE)))
            break;
        AtspiText* text = nullptr;
        attempt(scope, [&](GError**) { return (text = atspi_accessible_get_text_iface(found)) != nullptr; });
        if (!text)
            break;
        gint selections = -1;
        gint caret = -1;
        gint count = -1;
        const bool read = attempt(scope, [&](GError** error) { return (selections = atspi_text_get_n_selections(text, error)) >= 0; })
            && attempt(scope, [&](GError** error) { return (caret = atspi_text_get_caret_offset(text, error)) >= 0; })
            && attempt(scope, [&](GError** error) { return (count = atspi_text_get_character_count(text, error)) >= 0; });
        AtspiAccessible* inner = nullptr;
        if (read && selections == 0) {
            // At the very end, the caret sits after the last paragraph's character.
            for (const gint at : {caret, caret - 1}) {
                if (inner || at < 0 || at >= count)
                    continue;
                gchar* character = nullptr;
                attempt(scope, [&](GError** error) { return (character = atspi_text_get_text(text, at, at + 1, error)) != nullptr; });
                if (character && g_utf8_get_char(character) == objectReplacement)
                    inner = objectAt(scope, found, at);
                g_free(character);
                if (at == caret && caret < count)
                    break;
            }
        }
        g_object_unref(text);
        if (!inner)
            break;
        g_object_unref(found);
        found = inner;
    }
    return found;
}

// Qt marks the containers of the focused widget FOCUSED too (Konsole's panes above its terminal,
// with unfocused ones in between): below a focused element without text, the deepest focused one
// found in a bounded walk is the widget with the keyboard. (A text widget's own parts, such as a
// viewport, may read focused too: it stands.) Takes over `found`.
AtspiAccessible* innermostFocused(const LinuxElement& scope, AtspiAccessible* found)
{
    if (!found)
        return nullptr;
    if (hasText(scope, found))
        return found;
    // LibreOffice gives the focus to the paragraph with the caret and right after to its document
    // pane, below which a bounded walk does not reach the paragraph: the text element that had
    // the focus just before stands in while it still holds it.
    AtspiAccessible* stand = nullptr;
    for (AtspiAccessible* before : FocusTracker::instance().earlier(busOf(found))) {
        if (!stand && hasText(scope, before)) {
            const auto s = statesOf(scope, before, true);
            if (s && holdsFocus(*s))
                stand = static_cast<AtspiAccessible*>(g_object_ref(before));
        }
        g_object_unref(before);
    }
    if (stand) {
        g_object_unref(found);
        return stand;
    }
    AtspiAccessible* top = static_cast<AtspiAccessible*>(g_object_ref(found));
    int deepest = 0;
    walk(scope, top, Clock::now() + milliseconds(scope.timeoutMs), [&](AtspiAccessible* node, int depth, std::optional<quint64> s) {
        if (depth > deepest && s && (*s & bit(ATSPI_STATE_FOCUSED))) {
            g_set_object(&found, node);
            deepest = depth;
        }
        return true;
    });
    g_object_unref(top);
    return found;
}

// The application's active window, with a reference for the caller; null when none is active.
// The windows before it go to `others` (each with a reference), when given.
AtspiAccessible* activeWindow(const LinuxElement& scope, AtspiAccessible* app, std::vector<AtspiAccessible*>* others = nullptr)
{
    gint count = 0;
    attempt(scope, [&](GError** error) { return (count = atspi_accessible_get_child_count(app, error)) >= 0; });
    AtspiAccessible* front = nullptr;
    for (gint i = 0; i < count && i < 16 && !front; ++i) {
        AtspiAccessible* window = nullptr;
        if (!attempt(scope, [&](GError** error) { return (window = atspi_accessible_get_child_at_index(app, i, error)) != nullptr; }))
            continue;
        const auto s = statesOf(scope, window, true);
        if (s && (*s & bit(ATSPI_STATE_ACTIVE)))
            front = window;
        else if (others)
            others->push_back(window);
        else
            g_object_unref(window);
    }
    return front;
}

// The focused element below the application's active window, else below any of its windows;
// `active` tells whether one of its windows is active.
AtspiAccessible* focusedInWindows(const LinuxElement& scope, AtspiAccessible* app, Clock::time_point deadline, bool& active)
{
    std::vector<AtspiAccessible*> windows;
    AtspiAccessible* front = activeWindow(scope, app, &windows);
    active = front != nullptr;
    AtspiAccessible* found = nullptr;
    if (front) {
        found = focusedBelow(scope, front, deadline);
        g_object_unref(front);
    } else {
        for (AtspiAccessible* window : windows) {
            if (!found && Clock::now() < deadline)
                found = focusedBelow(scope, window, deadline);
        }
    }
    for (AtspiAccessible* window : windows)
        g_object_unref(window);
    return found;
}

// The element that last had focus in the application, while it is still there and shown.
AtspiAccessible* lastFocusIn(const LinuxElement& scope)
{
    AtspiAccessible* last = FocusTracker::instance().lastFocus(scope.bus);
    if (!last)
        return nullptr;
    const auto s = statesOf(scope, last, true);
    if (!s || (*s & bit(ATSPI_STATE_DEFUNCT)) || !(*s & bit(ATSPI_STATE_SHOWING)))
        return nullptr;
    return static_cast<AtspiAccessible*>(g_object_ref(last));
}

} // namespace

// The front application's focused element, found through its active window. While our hot key's
// grab holds the keyboard, the application counts itself inactive and names no focused element:
// the element that last had focus there stands in, else the window is given a moment to come back.
ElementRef focusedInApplication(qint64 pid, int timeoutMs)
{
    const auto deadline = Clock::now() + milliseconds(timeoutMs);
    AtspiAccessible* app = applicationOf(pid);
    if (!app)
        return nullptr;
    LinuxElement scope(static_cast<AtspiAccessible*>(g_object_ref(app)));
    scope.timeoutMs = timeoutMs;
    bool active = false;
    AtspiAccessible* found = focusedInWindows(scope, app, deadline, active);
    // An active window that names no focus has none: the last one is only for a window the grab
    // made inactive.
    if (!found && !active)
        found = lastFocusIn(scope);
    if (!found && !active && !worker().stalled(scope.bus)) {
        const auto until = Clock::now() + activationWait;
        // Once active again, the window names its focus a moment later.
        while (!found && Clock::now() < until && !worker().stalled(scope.bus)) {
            std::this_thread::sleep_for(milliseconds(20));
            found = focusedInWindows(scope, app, Clock::now() + milliseconds(timeoutMs), active);
        }
    }
    g_object_unref(app);
    found = caretHolder(scope, innermostFocused(scope, found));
    return found ? std::make_shared<LinuxElement>(found) : nullptr;
}


TrackedFocus trackedFocus(qint64 frontPid, int timeoutMs)
{
    using Read = Accessibility::Read;
    if (!worker().init())
        return {};
    FocusTracker& tracker = FocusTracker::instance();
    // While the front application's window comes back from a deactivation (our hot key's grab),
    // what it says has the focus is not settled yet.
    const auto settling = [&] {
        if (frontPid <= 0)
            return false;
        AtspiAccessible* app = applicationOf(frontPid);
        if (!app)
            return false;
        LinuxElement scope(app);
        scope.timeoutMs = timeoutMs;
        if (tracker.inFlux(scope.bus))
            return true;
        // The deactivation may not have reached us yet: an application without an active window
        // is asked again.
        AtspiAccessible* window = activeWindow(scope, app);
        if (window)
            g_object_unref(window);
        return !window && !worker().stalled(scope.bus);
    };
    AtspiAccessible* focus = tracker.focus();
    if (!focus)
        return {Read {}, settling()};
    LinuxElement scope(static_cast<AtspiAccessible*>(g_object_ref(focus)));
    scope.timeoutMs = timeoutMs;
    // The focus query asks for the owner next.
    const qint64 owner = ownerOf(scope).value_or(0);
    if (frontPid > 0 && owner != frontPid)
        return {Read {}, settling()};
    // A tracked focus counts only while its element still shows and holds the keyboard: a popup
    // that took it (a completion list) may never report giving it back. The windows are searched
    // instead.
    const auto s = statesOf(scope, focus, true);
    if (!s || !holdsFocus(*s))
        return {Read {}, s && settling()};
    auto found = std::make_shared<LinuxElement>(caretHolder(scope, innermostFocused(scope, static_cast<AtspiAccessible*>(g_object_ref(focus)))));
    found->knownPid = owner;
    if (found->accessible == focus)
        found->focusStates = {s, worker().epoch, Clock::now()};
    return {Read {ElementRef(std::move(found))}, false};
}

} // namespace corvane::platform::atspi
