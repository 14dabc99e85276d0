// Cold start to tray-ready, and memory after 5 s idle, for Corvane and for other tray programs
// installed on the machine, measured in the same run. Run inside scripts/desktop-session.
//
// The benchmark is the tray host itself: it owns the system-tray selection and takes the time at
// which a program asks to dock its icon. A program that shows no tray icon counts as ready when
// its first top-level window appears.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Ready {
    std::mutex lock;
    std::optional<Clock::time_point> docked;
};

// Owns _NET_SYSTEM_TRAY_S<n> and records every dock request.
void trayHost(Ready* ready, std::atomic<bool>* stop, std::atomic<bool>* started)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        started->store(true);
        return;
    }
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    const Window owner = XCreateSimpleWindow(d, root, -1, -1, 1, 1, 0, 0, 0);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(d, name.c_str(), False);
    const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom manager = XInternAtom(d, "MANAGER", False);
    XSetSelectionOwner(d, selection, owner, CurrentTime);

    XEvent announce{};
    announce.xclient.type = ClientMessage;
    announce.xclient.window = root;
    announce.xclient.message_type = manager;
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = CurrentTime;
    announce.xclient.data.l[1] = long(selection);
    announce.xclient.data.l[2] = long(owner);
    XSendEvent(d, root, False, StructureNotifyMask, &announce);
    XFlush(d);
    started->store(true);

    while (!stop->load()) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == 0) {
                std::lock_guard<std::mutex> guard(ready->lock);
                if (!ready->docked)
                    ready->docked = Clock::now();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    XCloseDisplay(d);
}

// Whether a top-level client of the window manager belongs to `pid`.
bool hasWindow(Display* d, pid_t pid)
{
    const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", True);
    const Atom wmPid = XInternAtom(d, "_NET_WM_PID", True);
    if (list == None || wmPid == None)
        return false;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1024, False, XA_WINDOW, &type, &format, &count, &after, &data)
            == Success
        && data) {
        const Window* windows = reinterpret_cast<const Window*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) {
            unsigned char* p = nullptr;
            unsigned long n, a;
            if (XGetWindowProperty(d, windows[i], wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &a, &p) == Success
                && p) {
                found = n == 1 && pid_t(*reinterpret_cast<const unsigned long*>(p)) == pid;
                XFree(p);
            }
        }
        XFree(data);
    }
    return found;
}

long memoryKiB(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// `pid` and every process started under it: some programs keep a helper process for their
// whole life (CopyQ watches the clipboard from a second one), and its memory is theirs too.
std::vector<pid_t> processTree(pid_t pid)
{
    std::vector<std::pair<pid_t, pid_t>> parentOf; // (pid, parent)
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            const pid_t child = pid_t(std::atol(e->d_name));
            if (child <= 0)
                continue;
            std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
            std::string stat;
            std::getline(in, stat);
            // The command name in parentheses may hold spaces: the fields follow the last ')'.
            const auto close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            int parent = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2)
                parentOf.emplace_back(child, pid_t(parent));
        }
        closedir(proc);
    }
    std::vector<pid_t> tree{pid};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [child, parent] : parentOf)
            if (parent == tree[i])
                tree.push_back(child);
    return tree;
}

// PSS adds up across processes without counting a shared page twice; RSS would not.
long treeMemoryKiB(const std::vector<pid_t>& tree, const char* field)
{
    long sum = 0;
    for (pid_t p : tree) {
        const long kib = memoryKiB(p, field);
        if (kib < 0 && p == tree.front())
            return -1;
        sum += std::max(0L, kib);
    }
    return sum;
}

// Where a process's memory goes, by mapping, largest first (CORVANE_BENCH_MAPS=1).
void printBreakdown(pid_t pid)
{
    // Ranked by resident pages, which other programs sharing the libraries do not move; the
    // anonymous share beside it is what the process itself holds (heap, script engine).
    struct Mapping {
        std::string name;
        long rss = 0;
        long anon = 0;
    };
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::vector<Mapping> by;
    std::string line;
    Mapping* current = nullptr;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        if (space != std::string::npos && line.find('-') < space && line[space - 1] != ':') {
            const auto path = line.find_first_of("/[", space);
            const std::string name = path == std::string::npos ? "[anon]" : line.substr(path);
            auto it = std::find_if(by.begin(), by.end(), [&](const Mapping& m) { return m.name == name; });
            current = it == by.end() ? &by.emplace_back(Mapping{name}) : &*it;
        } else if (current && line.rfind("Rss:", 0) == 0) {
            current->rss += std::atol(line.c_str() + 4);
        } else if (current && line.rfind("Anonymous:", 0) == 0) {
            current->anon += std::atol(line.c_str() + 10);
        }
    }
    std::sort(by.begin(), by.end(), [](const Mapping& a, const Mapping& b) { return a.rss > b.rss; });
    std::printf("  RSS / anonymous by mapping (pid %d):\n", int(pid));
    for (size_t i = 0; i < by.size() && i < 30; ++i)
        std::printf("  %7ld %7ld KiB  %s\n", by[i].rss, by[i].anon, by[i].name.c_str());
}

bool breakdown = false;

struct Sample {
    double readyMs = -1;
    // Summed over the program's processes.
    long pssKiB = -1;
    // The processes' own share, which other programs on the machine cannot change.
    long anonKiB = -1;
    size_t processes = 0;
};

Sample measure(const std::vector<std::string>& command, Ready& ready, Display* d)
{
    {
        std::lock_guard<std::mutex> guard(ready.lock);
        ready.docked.reset();
    }
    std::vector<char*> argv;
    for (const auto& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto t0 = Clock::now();
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    Sample sample;
    const auto deadline = t0 + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(ready.lock);
            if (ready.docked) {
                sample.readyMs = std::chrono::duration<double, std::milli>(*ready.docked - t0).count();
                break;
            }
        }
        if (hasWindow(d, pid)) {
            sample.readyMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Idle: whatever the launch deferred has run by now.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const std::vector<pid_t> tree = processTree(pid);
    sample.processes = tree.size();
    sample.pssKiB = treeMemoryKiB(tree, "Pss:");
    sample.anonKiB = treeMemoryKiB(tree, "Pss_Anon:");
    if (breakdown)
        for (pid_t p : tree)
            printBreakdown(p);
    kill(pid, SIGTERM);
    for (int i = 0; i < 50 && waitpid(pid, nullptr, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return sample;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool installed(const char* program)
{
    const std::string check = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(check.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s path/to/corvane [runs]\n", argv[0]);
        return 64;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    breakdown = std::getenv("CORVANE_BENCH_MAPS") != nullptr;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display: run inside scripts/desktop-session\n");
        return 1;
    }
    Ready ready;
    std::atomic<bool> stop{false}, started{false};
    std::thread host(trayHost, &ready, &stop, &started);
    while (!started.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    struct Program {
        std::string name;
        std::vector<std::string> command;
        std::vector<double> times{}, memory{}, anon{};
        size_t processes = 0;
        double readyMs = -1;
        double pssKiB = -1;
    };
    // Corvane as it runs every day after its first launch: the first-run window seen.
    std::vector<Program> programs = {{"corvane", {argv[1], "-firstRunSeen", "YES"}}};
    if (installed("copyq"))
        programs.push_back({"copyq", {"copyq"}});
    if (installed("goldendict"))
        programs.push_back({"goldendict", {"goldendict"}});

    // One warm-up start each so that every program reads its files from the page cache, then the
    // programs take turns, in an order that rotates, so that a busy moment of the machine falls
    // on all of them alike.
    for (Program& p : programs)
        measure(p.command, ready, d);
    for (int i = 0; i < runs; ++i) {
        for (size_t k = 0; k < programs.size(); ++k) {
            Program& p = programs[(i + k) % programs.size()];
            const Sample s = measure(p.command, ready, d);
            if (s.readyMs >= 0)
                p.times.push_back(s.readyMs);
            if (s.pssKiB >= 0)
                p.memory.push_back(double(s.pssKiB));
            if (s.anonKiB >= 0)
                p.anon.push_back(double(s.anonKiB));
            p.processes = std::max(p.processes, s.processes);
        }
    }
    for (Program& p : programs) {
        p.readyMs = median(p.times);
        p.pssKiB = median(p.memory);
        std::printf("%-11s start to tray-ready %8.1f ms   idle memory (PSS) %8.0f KiB, anonymous %6.0f KiB"
                    " in %zu process(es)   (median of %zu)\n",
            p.name.c_str(), p.readyMs, p.pssKiB, median(p.anon), p.processes, p.times.size());
    }
    const Program& ours = programs.front();
    for (size_t i = 1; i < programs.size(); ++i) {
        const Program& other = programs[i];
        if (other.readyMs > 0 && other.pssKiB > 0 && ours.readyMs > 0)
            std::printf("ratio corvane/%-10s start %.2f (goal <= 0.7)   memory %.2f (goal <= 1.0), anonymous %.2f\n",
                other.name.c_str(), ours.readyMs / other.readyMs, ours.pssKiB / other.pssKiB,
                median(other.anon) > 0 ? median(ours.anon) / median(other.anon) : 0.0);
    }
    if (programs.size() == 1)
        std::printf("(install copyq and goldendict to compare against them)\n");
    stop.store(true);
    host.join();
    XCloseDisplay(d);
    return 0;
}
