#include "AtspiWorker.h"

#include "AtspiFocus.h"

#include <dlfcn.h>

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

namespace corvane::platform::atspi {

Worker& Worker::instance()
{
    static Worker* worker = new Worker;
    return *worker;
}

Worker::Worker()
{
    context_ = g_main_context_new();
    accessibilityContext = context_;
    std::thread([this] { run(); }).detach();
}

void Worker::run()
{
    g_main_context_push_thread_default(context_);
    FocusTracker::instance().watch();
    GMainLoop* loop = g_main_loop_new(context_, FALSE);
    g_main_loop_run(loop);
}

void Worker::post(std::function<void()> job)
{
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return gboolean(G_SOURCE_REMOVE);
        },
        new std::function<void()>(std::move(job)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
}

bool Worker::stalled(const std::string& bus, qint64 pid)
{
    std::lock_guard lock(stallMutex_);
    return (!bus.empty() && stalledBuses_.count(bus)) || (pid > 0 && stalledPids_.count(pid));
}

void Worker::stall(const std::string& bus, qint64 pid)
{
    std::lock_guard lock(stallMutex_);
    if (!bus.empty())
        stalledBuses_.insert(bus);
    if (pid > 0)
        stalledPids_.insert(pid);
}

void Worker::begin()
{
    {
        std::lock_guard lock(stallMutex_);
        stalledBuses_.clear();
        stalledPids_.clear();
    }
    ++epoch;
}

bool Worker::init()
{
    if (!inited_) {
        inited_ = true;
        ready_ = atspi_init() != 2;
        if (ready_)
            atspi_set_main_context(context_);
    }
    return ready_;
}

std::string busOf(AtspiAccessible* accessible)
{
    const AtspiObject* object = ATSPI_OBJECT(accessible);
    return object->app && object->app->bus_name ? object->app->bus_name : std::string();
}

std::string pathOf(AtspiAccessible* accessible)
{
    const char* path = ATSPI_OBJECT(accessible)->path;
    return path ? path : std::string();
}

} // namespace corvane::platform::atspi
