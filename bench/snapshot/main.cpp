// Figures for reading a focused GTK entry: the focus query and snapshot of this layer against the
// bare libatspi calls for the same attributes, as medians of one run and their ratio. Run inside
// scripts/desktop-session (it needs the accessibility bus and a window manager).

#undef signals
#include <atspi/atspi.h>

#include "InPlaceReading.h"
#include "Platform/Linux/LinuxAccessibility.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace corvane;
using namespace corvane::platform;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> values)
{
    // Sorts its own copy, so the caller's order is kept. With an even count the upper of the two
    // middle values is taken: of 4 values, the one at index 2. The list must not be empty; main()
    // measures at least 10 rounds.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double microseconds(Clock::time_point since)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

QByteArray ask(QProcess& window, const QByteArray& command)
{
    // One line out, one line back. An empty command sends nothing and just waits for the next
    // line, which is how main() picks up the greeting at the start.
    if (!command.isEmpty())
        window.write(command + '\n');
    // A wake-up may bring only part of a line, so the wait repeats until a newline is there. It
    // ends without one after 30 s of silence or when the process exits; the result is then
    // whatever had arrived, possibly nothing.
    while (!window.canReadLine() && window.waitForReadyRead(30000)) {
    }
    return window.readLine().trimmed();
}

// The focused element below the application's active window, the way a client of the bare
// library finds it.
AtspiAccessible* focusedOf(qint64 pid)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* found = nullptr;
    // Both loops also test found, so the search stops at the first match. A failed count is
    // negative and simply runs no iteration.
    for (int i = 0; i < atspi_accessible_get_child_count(desktop, nullptr) && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (atspi_accessible_get_process_id(app, nullptr) == guint(pid)) {
            for (int w = 0; w < atspi_accessible_get_child_count(app, nullptr) && !found; ++w) {
                AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
                // A window without the collection interface cannot be searched this way and is
                // passed over.
                AtspiCollection* collection = window ? atspi_accessible_get_collection_iface(window) : nullptr;
                if (collection) {
                    AtspiStateSet* focused = atspi_state_set_new(nullptr);
                    atspi_state_set_add(focused, ATSPI_STATE_FOCUSED);
                    // Only the state set restricts the match; the attribute, role and interface
                    // criteria are left empty.
                    AtspiMatchRule* rule = atspi_match_rule_new(focused, ATSPI_Collection_MATCH_ALL, nullptr,
                        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
                    // At most one match is asked for, and the search descends through the whole
                    // tree below the window, so the element may be nested at any depth.
                    GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, nullptr);
                    if (matches && matches->len > 0)
                        found = g_array_index(matches, AtspiAccessible*, 0);
                    // This frees the array but not the element in it, whose reference passes to
                    // the caller; main() drops it after the last round.
                    if (matches)
                        g_array_free(matches, TRUE);
                    g_object_unref(rule);
                    g_object_unref(focused);
                    g_object_unref(collection);
                }
                if (window)
                    g_object_unref(window);
            }
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

// The same attributes as the focus query and a snapshot: owner, role, states, selection, selected
// text, whole text, editable text interface.
void bareRead(AtspiAccessible* element)
{
    // The answers are thrown away, since only the time to fetch them counts. Keep this list in
    // step with what the layer reads, or the ratio compares unequal work.
    atspi_accessible_get_process_id(element, nullptr);
    atspi_accessible_get_role(element, nullptr);
    if (AtspiStateSet* states = atspi_accessible_get_state_set(element))
        g_object_unref(states);
    AtspiText* text = atspi_accessible_get_text_iface(element);
    if (!text)
        return;
    // Without a selection the range and its text are not fetched, so main() makes sure one exists
    // before timing.
    if (atspi_text_get_n_selections(text, nullptr) > 0) {
        if (AtspiRange* range = atspi_text_get_selection(text, 0, nullptr)) {
            g_free(atspi_text_get_text(text, range->start_offset, range->end_offset, nullptr));
            // The range is a plain allocated structure, not an object, so it is freed rather than
            // unreferenced.
            g_free(range);
        }
    }
    // An end offset of -1 means up to the end of the text.
    g_free(atspi_text_get_text(text, 0, -1, nullptr));
    if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(element))
        g_object_unref(editable);
    g_object_unref(text);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "bench_snapshot: run it inside scripts/desktop-session\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    // An argument below 10 is raised to 10, so the medians have values to work on.
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;

    QProcess window;
    window.start(QStringLiteral(GTK_WINDOW), {QStringLiteral("corvane-bench-snapshot")});
    if (ask(window, {}) != "ready") {
        std::fprintf(stderr, "bench_snapshot: the GTK window did not start\n");
        return 1;
    }
    // Listening first, so that the focus tracker sees the entry take the focus, as it would on a
    // desktop where the user moves into the field.
    LinuxAccessibility accessibility;
    Accessibility::install(&accessibility);
    // One limit for both waits: if tracking takes 10 s to start, at most 20 s are left for the
    // entry to become readable.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!accessibility.tracking() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Base64 keeps the spaces and non-ASCII characters from breaking up the one-line command. Each
    // emoji is one code point but two UTF-16 units, so offsets after them depend on the counting:
    // the c of "café" is at 6 in code points and at 8 in UTF-16 units.
    const QByteArray text = QStringLiteral("a\U0001F600b \U0001F389 caf\u00e9 some words to read").toUtf8().toBase64();
    ask(window, "set entry " + text);
    std::system("xdotool search --sync --name '^corvane-bench-snapshot$' windowactivate --sync >/dev/null 2>&1");
    // Focus goes elsewhere first, so that moving it to the entry is a real change even if the
    // entry had it from the start.
    ask(window, "focus area");
    ask(window, "focus entry");
    ask(window, "select entry 4 12");
    const qint64 pid = window.processId();
    bool ready = false;
    while (!ready && Clock::now() < deadline) {
        const auto focus = InPlaceReading::keyboard(pid);
        const auto seen = focus.element ? InPlaceReading::look(focus.element) : std::nullopt;
        // The commands take effect in another process, so timing waits until the value and a
        // non-empty selection can both be seen; otherwise early rounds might read less than later
        // ones.
        ready = seen && seen->value && seen->range && seen->range->length > 0;
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready) {
        std::fprintf(stderr, "bench_snapshot: the focused entry could not be read\n");
        return 1;
    }

    std::vector<double> ours;
    std::vector<double> bare;
    AtspiAccessible* element = nullptr;
    // The bare library is called on the layer's worker throughout. The code relies on onWorker()
    // returning only after the lambda has run, as element is read straight away.
    LinuxAccessibility::onWorker([&] { element = focusedOf(pid); });
    if (!element) {
        std::fprintf(stderr, "bench_snapshot: the bare library found no focused element\n");
        return 1;
    }
    // Interleaved, so that both see the same load; the first rounds warm both up.
    for (int i = 0; i < rounds + 20; ++i) {
        // This clock covers the whole call as a user of the layer sees it, including any handover
        // between threads.
        auto start = Clock::now();
        const auto focus = InPlaceReading::keyboard(pid);
        const auto seen = InPlaceReading::look(focus.element);
        const double a = microseconds(start);
        double b = 0;
        LinuxAccessibility::onWorker([&] {
            // Started inside the lambda, so the handover to the worker is not charged to the bare
            // library.
            const auto from = Clock::now();
            bareRead(element);
            b = microseconds(from);
        });
        if (!seen || !seen->value)
            std::fprintf(stderr, "bench_snapshot: round %d read nothing\n", i);
        // The loop runs 20 rounds more than asked and drops the first 20: for 300 rounds it makes
        // 320 and keeps indexes 20 to 319.
        if (i >= 20) {
            ours.push_back(a);
            bare.push_back(b);
        }
    }
    // Released on the worker as well, like the other calls on this element.
    LinuxAccessibility::onWorker([&] { g_object_unref(element); });

    const double o = median(ours);
    const double w = median(bare);
    std::printf("focus query + snapshot of a GTK entry, median of %d rounds\n", rounds);
    std::printf("  this layer   %8.0f us\n", o);
    std::printf("  bare libatspi %7.0f us\n", w);
    // With medians of 1300 us and 1000 us this prints 1.30, which just meets the goal.
    std::printf("  ratio        %8.2f   (goal <= 1.3)\n", o / w);
    // The installed object is local to main(), so it is withdrawn before it is destroyed.
    Accessibility::install(nullptr);
    // Ends the window's input, then allows it three seconds to exit; QProcess kills a child still
    // running when it is destroyed.
    window.closeWriteChannel();
    window.waitForFinished(3000);
    return 0;
}
