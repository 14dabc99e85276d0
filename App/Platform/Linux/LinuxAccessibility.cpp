#include "LinuxAccessibility.h"

#include "Platform/Workspace.h"

// glib's headers use `signals` as a field name, which Qt defines as a keyword.
#undef signals
#include <atspi/atspi.h>
#include <gio/gio.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

// The accessibility thread's main context; every connection libatspi opens is served there.
GMainContext* accessibilityContext = nullptr;

} // namespace

// libatspi attaches the direct connections it opens to applications to the default main context,
// whatever context it was given: the main thread would then dispatch them while the accessibility
// thread waits on them, and both block. Every connection goes to the accessibility thread's
// context instead. (Executables export this symbol; see App/CMakeLists.txt.)
extern "C" void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection, GMainContext* context)
{
    using Setup = void (*)(DBusConnection*, GMainContext*);
    static const auto library = reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
    library(connection, accessibilityContext ? accessibilityContext : context);
}

namespace corvane::platform {

namespace {

using Clock = std::chrono::steady_clock;
using Attribute = Accessibility::Attribute;
using std::chrono::milliseconds;

// What the caller waits beyond an element's own time-out for the worker to answer. libatspi's
// own time-out restarts whenever another message arrives meanwhile, so this bound is what keeps a
// stopped application to about 0.35 s.
constexpr milliseconds slack(50);
// Values read for one snapshot are reused by the next reads of the same element for this long.
constexpr milliseconds memoLife(100);
// The walk that looks for an application's focused element when its toolkit has no search.
constexpr int walkNodes = 400;
constexpr int walkDepth = 24;
// How long an application without an active window (ours grabbed the keyboard, or its window is
// still coming forward) is given to name its focused element.
constexpr milliseconds activationWait(300);

class LinuxElement;

// The one thread that talks to libatspi, with its own main context for replies and events.
// It lives for the process: element handles may be released from any thread at any time.
class Worker {
public:
    static Worker& instance()
    {
        static Worker* worker = new Worker;
        return *worker;
    }

    void post(std::function<void()> job)
    {
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &Worker::runJob, new std::function<void()>(std::move(job)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, context_);
        g_source_unref(source);
    }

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
    bool stalled(const std::string& bus, qint64 pid = 0)
    {
        std::lock_guard lock(stallMutex_);
        return (!bus.empty() && stalledBuses_.count(bus)) || (pid > 0 && stalledPids_.count(pid));
    }
    void stall(const std::string& bus, qint64 pid = 0)
    {
        std::lock_guard lock(stallMutex_);
        if (!bus.empty())
            stalledBuses_.insert(bus);
        if (pid > 0)
            stalledPids_.insert(pid);
    }
    void begin()
    {
        {
            std::lock_guard lock(stallMutex_);
            stalledBuses_.clear();
            stalledPids_.clear();
        }
        ++epoch;
    }

    std::atomic<quint64> epoch {1};
    std::atomic<bool> tracking {false};

    // Worker-only state below.

    bool init()
    {
        if (!inited_) {
            inited_ = true;
            ready_ = atspi_init() != 2;
            if (ready_)
                atspi_set_main_context(context_);
        }
        return ready_;
    }

    // The focus tracker's answer: the last element that gained focus, unless it lost it or its
    // application's window was deactivated after it.
    AtspiAccessible* focus()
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

    // The element that last gained focus in the application on `bus`, whether or not it still has
    // it: a key grab (our own hot key) takes the focus from the window in front while it lasts.
    AtspiAccessible* lastFocus(const std::string& bus)
    {
        const auto found = lastFocus_.find(bus);
        return found == lastFocus_.end() ? nullptr : found->second;
    }

    std::map<std::string, qint64> pids;
    std::map<std::string, bool> countsUnits;
    std::map<std::string, bool> insideCombo;

    static std::string busOf(AtspiAccessible* accessible)
    {
        const AtspiObject* object = ATSPI_OBJECT(accessible);
        return object->app && object->app->bus_name ? object->app->bus_name : std::string();
    }
    static std::string pathOf(AtspiAccessible* accessible)
    {
        const char* path = ATSPI_OBJECT(accessible)->path;
        return path ? path : std::string();
    }

private:
    Worker()
    {
        context_ = g_main_context_new();
        accessibilityContext = context_;
        std::thread([this] { run(); }).detach();
    }

    static gboolean runJob(gpointer data)
    {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    }

    void run()
    {
        g_main_context_push_thread_default(context_);
        watchStatus();
        GMainLoop* loop = g_main_loop_new(context_, FALSE);
        g_main_loop_run(loop);
    }

    // The tracker listens only while accessibility is enabled on the bus: registering a listener
    // makes every application send its events.
    void watchStatus()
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
                    static_cast<Worker*>(self)->listen(enabled);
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
                    static_cast<Worker*>(self)->listen(g_variant_get_boolean(value));
                if (value)
                    g_variant_unref(value);
                g_variant_unref(reply);
            },
            this);
    }

    static constexpr const char* events[] = {"object:state-changed:focused", "window:activate", "window:deactivate"};

    void listen(bool on)
    {
        if (on == (listener_ != nullptr) || !init())
            return;
        if (on) {
            listener_ = atspi_event_listener_new(
                [](AtspiEvent* event, gpointer self) {
                    static_cast<Worker*>(self)->onEvent(event);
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

    void onEvent(AtspiEvent* event)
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
                g_set_object(&lastFocus_[bus], event->source);
            } else if (focus_ && busOf(focus_) == bus && pathOf(focus_) == pathOf(event->source)) {
                g_clear_object(&focus_);
            }
        } else if (type.starts_with("window:activate")) {
            activated_[bus] = serial_;
        } else if (type.starts_with("window:deactivate")) {
            deactivated_[bus] = serial_;
        }
    }

    void forgetLastFocus()
    {
        for (auto& [bus, accessible] : lastFocus_)
            g_clear_object(&accessible);
        lastFocus_.clear();
    }

    GMainContext* context_ = nullptr;
    GDBusConnection* session_ = nullptr;
    bool inited_ = false;
    bool ready_ = false;
    AtspiEventListener* listener_ = nullptr;
    AtspiAccessible* focus_ = nullptr;
    quint64 serial_ = 0;
    quint64 focusSerial_ = 0;
    std::map<std::string, quint64> activated_;
    std::map<std::string, quint64> deactivated_;
    std::map<std::string, AtspiAccessible*> lastFocus_;

    std::mutex stallMutex_;
    std::set<std::string> stalledBuses_;
    std::set<qint64> stalledPids_;
};

Worker& worker()
{
    return Worker::instance();
}

class LinuxElement final : public Element {
public:
    enum class Kind { system, application, object };

    explicit LinuxElement(Kind kind, qint64 pid = 0) : kind(kind), pid(pid) {}
    // Takes over a reference to `accessible`.
    explicit LinuxElement(AtspiAccessible* accessible)
        : kind(Kind::object), accessible(accessible), bus(Worker::busOf(accessible)), path(Worker::pathOf(accessible))
    {
    }
    ~LinuxElement() override
    {
        // libatspi's object cache is not thread-safe: the last reference goes on the worker.
        if (accessible)
            worker().post([accessible = accessible] { g_object_unref(accessible); });
    }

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
    };
    mutable std::mutex answersMutex;
    Answers answers;
    // Learnt with the element when it came from a focus query.
    std::atomic<qint64> knownPid {0};

    bool current(const Answers& a) const
    {
        return a.stamp == epoch && a.globalStamp == worker().epoch && Clock::now() - a.at <= memoLife;
    }
    std::optional<std::optional<Accessibility::Read>> answered(Attribute attribute) const
    {
        std::lock_guard lock(answersMutex);
        if (!current(answers))
            return std::nullopt;
        const auto found = answers.reads.find(attribute);
        if (found == answers.reads.end())
            return std::nullopt;
        return found->second;
    }
    std::optional<std::optional<bool>> answeredSettable(Attribute attribute) const
    {
        std::lock_guard lock(answersMutex);
        if (!current(answers))
            return std::nullopt;
        const auto found = answers.settables.find(attribute);
        if (found == answers.settables.end())
            return std::nullopt;
        return found->second;
    }

    Memo& fresh()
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
};

std::shared_ptr<const LinuxElement> linux(const ElementRef& element)
{
    return std::dynamic_pointer_cast<const LinuxElement>(element);
}

// Runs one call to an element's application. `call` returns whether it succeeded; a failure that
// took the whole time-out marks the application stalled, and a stalled one is not asked again.
template <class F>
bool attempt(const LinuxElement& e, F&& call)
{
    if (worker().stalled(e.bus))
        return false;
    const int timeout = e.timeoutMs;
    atspi_set_timeout(timeout, 0);
    GError* error = nullptr;
    const auto start = Clock::now();
    const bool ok = call(&error) && !error;
    g_clear_error(&error);
    if (!ok && Clock::now() - start >= milliseconds(timeout) * 8 / 10) {
        const auto pid = worker().pids.find(e.bus);
        worker().stall(e.bus, pid == worker().pids.end() ? 0 : pid->second);
    }
    return ok;
}

quint64 bit(AtspiStateType state)
{
    return quint64(1) << state;
}

constexpr AtspiStateType kept[] = {ATSPI_STATE_EDITABLE, ATSPI_STATE_READ_ONLY, ATSPI_STATE_SINGLE_LINE,
    ATSPI_STATE_MULTI_LINE, ATSPI_STATE_ACTIVE, ATSPI_STATE_FOCUSED, ATSPI_STATE_SHOWING, ATSPI_STATE_DEFUNCT};

// `fresh` asks the application: libatspi's copy follows only the events someone listens for, so
// which window is active and what has focus may be long out of date there.
std::optional<quint64> statesOf(const LinuxElement& e, AtspiAccessible* accessible, bool fresh = false)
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

// The entry of an editable combo box stands for the combo box. Parents do not change, so the
// answer is kept per element.
bool insideCombo(LinuxElement& e)
{
    const std::string key = e.bus + e.path;
    if (const auto known = worker().insideCombo.find(key); known != worker().insideCombo.end())
        return known->second;
    AtspiAccessible* parent = nullptr;
    if (!attempt(e, [&](GError** error) { return (parent = atspi_accessible_get_parent(e.accessible, error)) != nullptr; }))
        return false;
    const bool combo = roleOf(e, parent) == ATSPI_ROLE_COMBO_BOX;
    g_object_unref(parent);
    if (worker().insideCombo.size() > 512)
        worker().insideCombo.clear();
    worker().insideCombo[key] = combo;
    return combo;
}

std::optional<QString> roleName(LinuxElement& e)
{
    const auto found = role(e);
    if (!found)
        return std::nullopt;
    switch (*found) {
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
        return QStringLiteral("AXTextField");
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT: {
        // GTK and Qt give fields and areas both this role; Qt marks only areas, with MULTI_LINE.
        const auto s = states(e);
        if (s && (*s & bit(ATSPI_STATE_MULTI_LINE)))
            return QStringLiteral("AXTextArea");
        return insideCombo(e) ? QStringLiteral("AXComboBox") : QStringLiteral("AXTextField");
    }
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
        return QStringLiteral("AXTextArea");
    case ATSPI_ROLE_COMBO_BOX:
        return QStringLiteral("AXComboBox");
    case ATSPI_ROLE_TERMINAL:
        return QStringLiteral("AXTerminal");
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
        return QStringLiteral("AXStaticText");
    case ATSPI_ROLE_PUSH_BUTTON:
        return QStringLiteral("AXButton");
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
        return QStringLiteral("AXWindow");
    case ATSPI_ROLE_APPLICATION:
        return QStringLiteral("AXApplication");
    default:
        return QStringLiteral("AXUnknown");
    }
}

bool isPassword(LinuxElement& e)
{
    return role(e) == ATSPI_ROLE_PASSWORD_TEXT;
}

// A text interface handle; null when the element has none or could not be asked.
struct TextHandle {
    AtspiText* text = nullptr;
    ~TextHandle()
    {
        if (text)
            g_object_unref(text);
    }
    explicit operator bool() const { return text != nullptr; }
};

void textOf(LinuxElement& e, TextHandle& handle)
{
    attempt(e, [&](GError**) { return (handle.text = atspi_accessible_get_text_iface(e.accessible)) != nullptr; });
}

std::optional<QString> wholeText(LinuxElement& e, AtspiText* text)
{
    auto& memo = e.fresh();
    if (!memo.text) {
        attempt(e, [&](GError** error) {
            gchar* found = atspi_text_get_text(text, 0, -1, error);
            if (!found)
                return false;
            memo.text = QString::fromUtf8(found);
            g_free(found);
            return true;
        });
    }
    return memo.text;
}

// The first selection in the toolkit's units; known-but-absent when nothing is selected.
bool selectionOf(LinuxElement& e, AtspiText* text)
{
    auto& memo = e.fresh();
    if (memo.selectionKnown)
        return true;
    gint count = 0;
    if (!attempt(e, [&](GError** error) { return (count = atspi_text_get_n_selections(text, error)) >= 0; }))
        return false;
    if (count > 0) {
        std::optional<std::pair<int, int>> range;
        if (!attempt(e, [&](GError** error) {
                AtspiRange* found = atspi_text_get_selection(text, 0, error);
                if (!found)
                    return false;
                range = std::minmax(found->start_offset, found->end_offset);
                g_free(found);
                return true;
            }))
            return false;
        memo.selection = range;
    }
    memo.selectionKnown = true;
    return true;
}

// Whether the element's toolkit counts text offsets in UTF-16 units (Qt) rather than code points
// (GTK and the rest).
bool countsUnits(LinuxElement& e)
{
    if (const auto known = worker().countsUnits.find(e.bus); known != worker().countsUnits.end())
        return known->second;
    AtspiApplication* app = ATSPI_OBJECT(e.accessible)->app;
    QString toolkit;
    if (app && app->toolkit_name) {
        toolkit = QString::fromUtf8(app->toolkit_name);
    } else {
        AtspiAccessible* root = nullptr;
        if (!attempt(e, [&](GError** error) { return (root = atspi_accessible_get_application(e.accessible, error)) != nullptr; }))
            return false;
        attempt(e, [&](GError** error) {
            gchar* name = atspi_accessible_get_toolkit_name(root, error);
            toolkit = QString::fromUtf8(name);
            g_free(name);
            return name != nullptr;
        });
        g_object_unref(root);
        if (toolkit.isEmpty())
            return false;
    }
    const bool units = toolkit.startsWith(QLatin1String("qt"), Qt::CaseInsensitive);
    worker().countsUnits[e.bus] = units;
    return units;
}

// Code point offset to UTF-16 offset within `text`; beyond its end the offset carries on.
qint64 toUnits(const QString& text, qint64 points)
{
    qint64 units = 0;
    while (points > 0 && units < text.size()) {
        units += QChar::isHighSurrogate(text[units].unicode()) && units + 1 < text.size() ? 2 : 1;
        --points;
    }
    return units + points;
}

qint64 toPoints(const QString& text, qint64 units)
{
    qint64 points = 0;
    qint64 at = 0;
    while (at < units && at < text.size()) {
        at += QChar::isHighSurrogate(text[at].unicode()) && at + 1 < text.size() ? 2 : 1;
        ++points;
    }
    return points + std::max<qint64>(0, units - at);
}

std::optional<Accessibility::Read> readSelectedText(LinuxElement& e)
{
    TextHandle text;
    textOf(e, text);
    if (!text || !selectionOf(e, text.text))
        return std::nullopt;
    const auto& memo = e.fresh();
    if (!memo.selection)
        return Accessibility::Read {QString()};
    const auto [start, end] = *memo.selection;
    std::optional<QString> selected;
    attempt(e, [&](GError** error) {
        gchar* found = atspi_text_get_text(text.text, start, end, error);
        if (!found)
            return false;
        selected = QString::fromUtf8(found);
        g_free(found);
        return true;
    });
    if (!selected)
        return std::nullopt;
    return Accessibility::Read {*selected};
}

std::optional<Accessibility::Read> readRange(LinuxElement& e)
{
    TextHandle text;
    textOf(e, text);
    if (!text || !selectionOf(e, text.text))
        return std::nullopt;
    auto selection = e.fresh().selection;
    if (!selection) {
        // A bare insertion point.
        gint caret = -1;
        if (!attempt(e, [&](GError** error) { return (caret = atspi_text_get_caret_offset(text.text, error)) >= 0; }))
            return std::nullopt;
        selection = std::pair(caret, caret);
    }
    qint64 location = selection->first;
    qint64 length = selection->second - selection->first;
    if (!countsUnits(e)) {
        const auto whole = wholeText(e, text.text);
        if (!whole)
            return std::nullopt;
        location = toUnits(*whole, selection->first);
        length = toUnits(*whole, selection->second) - location;
    }
    return Accessibility::Read {TextRange {location, length}};
}

std::optional<Accessibility::Read> readValue(LinuxElement& e)
{
    TextHandle text;
    textOf(e, text);
    if (!text)
        return Accessibility::Read {};
    const auto whole = wholeText(e, text.text);
    if (!whole)
        return std::nullopt;
    return Accessibility::Read {*whole};
}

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
        const std::string bus = Worker::busOf(app);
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

// Qt marks the containers of the focused widget FOCUSED too (Konsole's panes above its terminal,
// with unfocused ones in between): below a focused element without text, the deepest focused one
// found in a bounded walk is the widget with the keyboard. (A text widget's own parts, such as a
// viewport, may read focused too: it stands.) Takes over `found`.
AtspiAccessible* innermostFocused(const LinuxElement& scope, AtspiAccessible* found)
{
    if (!found)
        return nullptr;
    AtspiText* text = nullptr;
    attempt(scope, [&](GError**) { return (text = atspi_accessible_get_text_iface(found)) != nullptr; });
    if (text) {
        g_object_unref(text);
        return found;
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

// The focused element below the application's active window, else below any of its windows;
// `active` tells whether one of its windows is active.
AtspiAccessible* focusedInWindows(const LinuxElement& scope, AtspiAccessible* app, Clock::time_point deadline, bool& active)
{
    gint count = 0;
    attempt(scope, [&](GError** error) { return (count = atspi_accessible_get_child_count(app, error)) >= 0; });
    std::vector<AtspiAccessible*> windows;
    AtspiAccessible* front = nullptr;
    for (gint i = 0; i < count && i < 16 && !front; ++i) {
        AtspiAccessible* window = nullptr;
        if (!attempt(scope, [&](GError** error) { return (window = atspi_accessible_get_child_at_index(app, i, error)) != nullptr; }))
            continue;
        const auto s = statesOf(scope, window, true);
        if (s && (*s & bit(ATSPI_STATE_ACTIVE)))
            front = window;
        else
            windows.push_back(window);
    }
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
    AtspiAccessible* last = worker().lastFocus(scope.bus);
    if (!last)
        return nullptr;
    const auto s = statesOf(scope, last, true);
    if (!s || (*s & bit(ATSPI_STATE_DEFUNCT)) || !(*s & bit(ATSPI_STATE_SHOWING)))
        return nullptr;
    return static_cast<AtspiAccessible*>(g_object_ref(last));
}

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
    found = innermostFocused(scope, found);
    return found ? std::make_shared<LinuxElement>(found) : nullptr;
}

std::optional<bool> settableOf(LinuxElement& e, Attribute attribute)
{
    switch (attribute) {
    case Attribute::value:
    case Attribute::selectedText: {
        const auto s = states(e);
        if (!s)
            return std::nullopt;
        AtspiEditableText* editable = nullptr;
        attempt(e, [&](GError**) { return (editable = atspi_accessible_get_editable_text_iface(e.accessible)) != nullptr; });
        if (worker().stalled(e.bus))
            return std::nullopt;
        if (editable)
            g_object_unref(editable);
        return editable && (*s & bit(ATSPI_STATE_EDITABLE)) && !(*s & bit(ATSPI_STATE_READ_ONLY));
    }
    case Attribute::selectedTextRange: {
        // Whether the range took is learnt by reading it back.
        TextHandle text;
        textOf(e, text);
        if (worker().stalled(e.bus))
            return std::nullopt;
        return bool(text);
    }
    default:
        return false;
    }
}

void selectIn(LinuxElement& e, TextRange range)
{
    if (isPassword(e))
        return;
    TextHandle text;
    textOf(e, text);
    if (!text)
        return;
    qint64 start = range.location;
    qint64 end = range.location + range.length;
    if (!countsUnits(e)) {
        const auto whole = wholeText(e, text.text);
        if (!whole)
            return;
        start = toPoints(*whole, start);
        end = toPoints(*whole, end);
    }
    gint count = 0;
    if (!attempt(e, [&](GError** error) { return (count = atspi_text_get_n_selections(text.text, error)) >= 0; }))
        return;
    if (start == end) {
        for (gint i = count - 1; i >= 0; --i)
            attempt(e, [&](GError** error) { return atspi_text_remove_selection(text.text, i, error); });
        attempt(e, [&](GError** error) { return atspi_text_set_caret_offset(text.text, gint(start), error); });
    } else if (count > 0) {
        attempt(e, [&](GError** error) { return atspi_text_set_selection(text.text, 0, gint(start), gint(end), error); });
    } else {
        attempt(e, [&](GError** error) { return atspi_text_add_selection(text.text, gint(start), gint(end), error); });
    }
}

std::optional<Accessibility::Read> readOn(LinuxElement& m, Attribute attribute)
{
    using Read = Accessibility::Read;
    switch (attribute) {
    case Attribute::focusedElement:
        return std::nullopt;
    case Attribute::role:
        if (const auto name = roleName(m))
            return Read {*name};
        return std::nullopt;
    case Attribute::subrole:
        if (!role(m))
            return std::nullopt;
        if (isPassword(m))
            return Read {QStringLiteral("AXSecureTextField")};
        return Read {};
    case Attribute::selectedText:
    case Attribute::selectedTextRange:
    case Attribute::value:
        // A password field's text is never asked for.
        if (!role(m) || isPassword(m))
            return std::nullopt;
        if (attribute == Attribute::selectedText)
            return readSelectedText(m);
        if (attribute == Attribute::selectedTextRange)
            return readRange(m);
        return readValue(m);
    }
    return std::nullopt;
}

// After a role read, the rest of a snapshot in one go on the worker.
void readAhead(LinuxElement& m)
{
    LinuxElement::Answers ahead;
    ahead.stamp = m.epoch;
    ahead.globalStamp = worker().epoch;
    ahead.at = Clock::now();
    for (const Attribute attribute : {Attribute::subrole, Attribute::selectedText, Attribute::selectedTextRange, Attribute::value})
        ahead.reads[attribute] = readOn(m, attribute);
    if (!isPassword(m)) {
        for (const Attribute attribute : {Attribute::value, Attribute::selectedText, Attribute::selectedTextRange})
            ahead.settables[attribute] = worker().stalled(m.bus) ? std::nullopt : settableOf(m, attribute);
    }
    std::lock_guard lock(m.answersMutex);
    m.answers = std::move(ahead);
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

// Worker-side access to an element handle's memo.
LinuxElement& mut(const std::shared_ptr<const LinuxElement>& e)
{
    return const_cast<LinuxElement&>(*e);
}

milliseconds bound(const LinuxElement& e, int calls = 1)
{
    return milliseconds(e.timeoutMs * calls) + slack;
}

} // namespace

LinuxAccessibility::LinuxAccessibility()
{
    worker();
}

LinuxAccessibility::~LinuxAccessibility() = default;

bool LinuxAccessibility::tracking()
{
    return worker().tracking;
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
        return worker().ask<std::optional<Read>>([frontPid, timeout]() -> std::optional<Read> {
            if (!worker().init())
                return std::nullopt;
            AtspiAccessible* focus = worker().focus();
            if (!focus)
                return Read {};
            LinuxElement scope(static_cast<AtspiAccessible*>(g_object_ref(focus)));
            scope.timeoutMs = timeout;
            // The focus query asks for the owner next.
            const qint64 owner = ownerOf(scope).value_or(0);
            if (frontPid > 0 && owner != frontPid)
                return Read {};
            auto found = std::make_shared<LinuxElement>(innermostFocused(scope, static_cast<AtspiAccessible*>(g_object_ref(focus))));
            found->knownPid = owner;
            return Read {ElementRef(std::move(found))};
        }, bound(*e)).value_or(std::nullopt);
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
    auto answer = worker().ask<std::optional<Read>>([e, attribute]() -> std::optional<Read> {
        if (const auto known = e->answered(attribute))
            return *known;
        auto found = readOn(mut(e), attribute);
        if (attribute == Attribute::role && found)
            worker().post([e] { readAhead(mut(e)); });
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
