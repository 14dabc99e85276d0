// Hot key press to the compose box drawn on screen: the first press after a launch against later
// presses, later presses against a bare Qt Quick window shown from the same key event, and presses
// just after a frozen application took the clipboard against later presses, as ratios of medians.
// Run inside scripts/desktop-session: bench_hotkey [rounds] [launches]

#include "App.h"
#include "Box.h"
#include "Platform/KeyGrabber.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "Relay.h"
#include "Views.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace corvane;

namespace {

const platform::KeyCombo combo{Qt::Key_J, Qt::ControlModifier | Qt::AltModifier};

struct Keys {
    KeyCode control = 0, alt = 0, key = 0;
};

// Looked up before any timing: the first lookup on a connection fetches the whole keyboard
// mapping, and the first XTest request sets up the extension, both round trips of our own.
Keys keysOf(Display* display)
{
    int event = 0, error = 0, major = 0, minor = 0;
    XTestQueryExtension(display, &event, &error, &major, &minor);
    return {XKeysymToKeycode(display, XK_Control_L), XKeysymToKeycode(display, XK_Alt_L), XKeysymToKeycode(display, XK_j)};
}

Keys keys;

// One press of the combination through XTest, as a user's key would arrive.
void press(Display* display)
{
    const KeyCode control = keys.control;
    const KeyCode alt = keys.alt;
    const KeyCode key = keys.key;
    XTestFakeKeyEvent(display, control, True, 0);
    XTestFakeKeyEvent(display, alt, True, 0);
    XTestFakeKeyEvent(display, key, True, 0);
    XTestFakeKeyEvent(display, key, False, 0);
    XTestFakeKeyEvent(display, alt, False, 0);
    XTestFakeKeyEvent(display, control, False, 0);
    XFlush(display);
}

// Where the time of one press went: the key reaching us, `show` running, the frame after it.
struct Split {
    double heard = -1, shown = -1;
};

// Milliseconds from the press until `window` has drawn its first frame after `show` ran.
double measure(Display* display, QQuickWindow* window, const std::function<void()>& show, Split* split = nullptr,
    int patienceMs = 5000)
{
    QElapsedTimer clock;
    QEventLoop loop;
    double elapsed = -1;
    auto shown = QObject::connect(&platform::KeyGrabber::current(), &platform::KeyGrabber::pressed, window, [&] {
        if (split)
            split->heard = clock.nsecsElapsed() / 1e6;
        show();
        if (split)
            split->shown = clock.nsecsElapsed() / 1e6;
    });
    auto drawn = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (elapsed < 0 && window->isExposed()) {
            elapsed = clock.nsecsElapsed() / 1e6;
            loop.quit();
        }
    });
    bool pressed = false;
    auto heard = QObject::connect(&platform::KeyGrabber::current(), &platform::KeyGrabber::pressed, &loop, [&] { pressed = true; });
    QTimer::singleShot(patienceMs, &loop, &QEventLoop::quit);
    clock.start();
    press(display);
    loop.exec();
    QObject::disconnect(heard);
    if (elapsed < 0)
        std::fprintf(stderr, "%s: no frame within %d ms (key %s)\n", qPrintable(window->title()), patienceMs,
            pressed ? "heard" : "not heard");
    QObject::disconnect(shown);
    QObject::disconnect(drawn);
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Lets the event loop run for `ms`: deferred work finishes and the window manager is done.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool grab()
{
    if (platform::KeyGrabber::current().grab(combo))
        return true;
    std::fprintf(stderr, "could not grab Ctrl+Alt+J\n");
    return false;
}

// One launch as the application makes it: the box prepared once the launch is done, then the
// first press a while later. Prints that press's time.
int firstPress(Display* display)
{
    if (!grab())
        return 1;
    Service service;
    Box box(service);
    QTimer::singleShot(0, [&] { box.prepare(); });
    settle(500);
    Split split;
    const double ms = measure(display, &box.panel(), [&] { box.open(); }, &split);
    box.close();
    std::printf("%.3f %.3f %.3f\n", ms, split.heard, split.shown);
    return ms < 0;
}

// Runs this program again for one launch; the time of its first press, or -1, and its split.
double launch(const char* self, Split* split)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromLocal8Bit(self), {QStringLiteral("--first")});
    if (!child.waitForFinished(30000) || child.exitCode() != 0)
        return -1;
    const QList<QByteArray> figures = child.readAllStandardOutput().simplified().split(' ');
    if (figures.size() < 3)
        return -1;
    split->heard = figures[1].toDouble();
    split->shown = figures[2].toDouble();
    return figures[0].toDouble();
}

// A hung application that copied last: takes the clipboard, says so, and never reads another event.
int frozenOwner()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--frozen") == 0)
        return frozenOwner();
    QApplication app(argc, argv);
    platform::installLinuxPlatform(argc, argv);
    // Loading the views chooses their renderer, which the bare window must share.
    (void)Views::current();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_hotkey needs an X display\n");
        return 1;
    }
    keys = keysOf(display);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QStringLiteral("--first"))
        return firstPress(display);
    const int rounds = args.size() > 0 ? std::max(1, args[0].toInt()) : 40;
    const int launches = args.size() > 1 ? std::max(1, args[1].toInt()) : 7;

    // First presses, each in a fresh process; one more launch beforehand fills the disk caches.
    std::vector<double> firsts, firstHeard, firstShown;
    for (int i = 0; i <= launches; ++i) {
        Split split;
        const double ms = launch(argv[0], &split);
        if (ms < 0) {
            std::fprintf(stderr, "launch %d: no first press measured\n", i);
        } else if (i > 0) {
            firsts.push_back(ms);
            firstHeard.push_back(split.heard);
            firstShown.push_back(split.shown);
        }
    }

    if (!grab())
        return 1;
    Service service;
    Box box(service);
    box.prepare();
    QQuickWindow bare;
    bare.setTitle(QStringLiteral("bare window"));
    bare.resize(560, 180);
    bare.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    auto* content = new QQuickItem(bare.contentItem());
    content->setSize(QSizeF(560, 180));

    std::vector<double> boxTimes, bareTimes, boxHeard, boxShown;
    // Every press starts from the same quiet state: the window manager done with the last hiding
    // and the event loop idle. Which side goes first alternates from round to round; the first
    // round of each is a warm-up.
    auto boxRound = [&](bool keep) {
        settle(50);
        Split split;
        const double ms = measure(display, &box.panel(), [&] { box.open(); }, &split);
        box.close();
        if (keep && ms >= 0) {
            boxTimes.push_back(ms);
            boxHeard.push_back(split.heard);
            boxShown.push_back(split.shown);
        }
    };
    auto bareRound = [&](bool keep) {
        settle(50);
        const double ms = measure(display, &bare, [&] { bare.show(); bare.requestActivate(); });
        bare.hide();
        if (keep && ms >= 0)
            bareTimes.push_back(ms);
    };
    boxRound(false);
    bareRound(false);
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            boxRound(true);
            bareRound(true);
        } else {
            bareRound(true);
            boxRound(true);
        }
    }
    // A frozen application takes the clipboard just before each press: Qt tells the box's text field
    // of the new owner while the key is on its way.
    std::vector<double> frozenTimes;
    const int frozenRounds = std::max(3, rounds / 4);
    for (int i = 0; i < frozenRounds; ++i) {
        settle(50);
        QProcess owner;
        owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        owner.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--frozen")});
        if (!owner.waitForReadyRead(10000)) {
            std::fprintf(stderr, "the frozen owner did not start\n");
            break;
        }
        const double ms = measure(display, &box.panel(), [&] { box.open(); }, nullptr, 30000);
        box.close();
        if (ms >= 0)
            frozenTimes.push_back(ms);
        owner.kill();
        owner.waitForFinished(3000);
    }

    const double f = median(firsts), b = median(boxTimes), w = median(bareTimes), z = median(frozenTimes);
    std::printf("first press (median of %zu launches): box %.2f ms\n", firsts.size(), f);
    std::printf("later presses (median of %zu): box %.2f ms, bare window %.2f ms\n", boxTimes.size(), b, w);
    std::printf("  key heard after %.2f / %.2f ms, open returned after %.2f / %.2f ms (first / later)\n",
        median(firstHeard), median(boxHeard), median(firstShown), median(boxShown));
    std::printf("ratio first/later %.2f (goal <= 1.5)\n", b > 0 ? f / b : 0.0);
    std::printf("ratio later box/bare %.2f (goal <= 1.2)\n", w > 0 ? b / w : 0.0);
    std::printf("frozen clipboard owner (median of %zu): box %.2f ms\n", frozenTimes.size(), z);
    std::printf("ratio frozen owner/later %.2f (goal <= 1.5)\n", b > 0 && !frozenTimes.empty() ? z / b : 0.0);
    XCloseDisplay(display);
    return 0;
}
