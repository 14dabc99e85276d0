// Hot key press to the compose box drawn on screen, against a bare Qt Quick window shown from the
// same key event, as a ratio of medians in one run. Run inside scripts/desktop-session.

#include "Box.h"
#include "Platform/KeyGrabber.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "Relay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvane;

namespace {

// One press of the combination through XTest, as a user's key would arrive.
void press(Display* display)
{
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode key = XKeysymToKeycode(display, XK_j);
    XTestFakeKeyEvent(display, control, True, 0);
    XTestFakeKeyEvent(display, alt, True, 0);
    XTestFakeKeyEvent(display, key, True, 0);
    XTestFakeKeyEvent(display, key, False, 0);
    XTestFakeKeyEvent(display, alt, False, 0);
    XTestFakeKeyEvent(display, control, False, 0);
    XFlush(display);
}

// Milliseconds from the press until `window` has drawn its first frame after `show` ran.
double measure(Display* display, QQuickWindow* window, const std::function<void()>& show)
{
    QElapsedTimer clock;
    QEventLoop loop;
    double elapsed = -1;
    auto shown = QObject::connect(&platform::KeyGrabber::current(), &platform::KeyGrabber::pressed, window, [&] { show(); });
    auto drawn = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (elapsed < 0 && window->isExposed()) {
            elapsed = clock.nsecsElapsed() / 1e6;
            loop.quit();
        }
    });
    bool pressed = false;
    auto heard = QObject::connect(&platform::KeyGrabber::current(), &platform::KeyGrabber::pressed, &loop, [&] { pressed = true; });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    clock.start();
    press(display);
    loop.exec();
    QObject::disconnect(heard);
    if (elapsed < 0)
        std::fprintf(stderr, "no frame within 5 s (key %s)\n", pressed ? "heard" : "not heard");
    QObject::disconnect(shown);
    QObject::disconnect(drawn);
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    platform::installLinuxPlatform(argc, argv);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_hotkey needs an X display\n");
        return 1;
    }
    const platform::KeyCombo combo{Qt::Key_J, Qt::ControlModifier | Qt::AltModifier};
    if (!platform::KeyGrabber::current().grab(combo)) {
        std::fprintf(stderr, "could not grab Ctrl+Alt+J\n");
        return 1;
    }

    Service service;
    Box box(service);
    QQuickWindow bare;
    bare.resize(560, 180);
    bare.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    auto* content = new QQuickItem(bare.contentItem());
    content->setSize(QSizeF(560, 180));

    // As the application does once its launch is done.
    box.prepare();
    const double coldBox = measure(display, &box.panel(), [&] { box.open(); });
    box.close();
    const double coldBare = measure(display, &bare, [&] { bare.show(); bare.requestActivate(); });
    bare.hide();

    std::vector<double> boxTimes, bareTimes;
    // Every press starts from the same quiet state: the window manager done with the last hiding
    // and the event loop idle. Which side goes first alternates from round to round.
    auto settle = [&app] {
        QTimer::singleShot(50, &app, &QCoreApplication::quit);
        app.exec();
    };
    auto boxRound = [&] {
        settle();
        boxTimes.push_back(measure(display, &box.panel(), [&] { box.open(); }));
        box.close();
    };
    auto bareRound = [&] {
        settle();
        bareTimes.push_back(measure(display, &bare, [&] { bare.show(); bare.requestActivate(); }));
        bare.hide();
    };
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            boxRound();
            bareRound();
        } else {
            bareRound();
            boxRound();
        }
    }
    const double b = median(boxTimes), w = median(bareTimes);
    std::printf("first press: box %.2f ms, bare window %.2f ms, box first/later %.2f (goal <= 1.5)\n", coldBox,
        coldBare, b > 0 ? coldBox / b : 0.0);
    std::printf("median of %d: box %.2f ms, bare window %.2f ms, ratio %.2f (goal <= 1.2)\n", rounds, b, w,
        w > 0 ? b / w : 0.0);
    XCloseDisplay(display);
    return 0;
}
