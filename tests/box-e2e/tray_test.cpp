// The menu-bar item as a tray icon: drawn in the panel's text colour on light and dark panels,
// its menu on a left click, and the menu still reachable on a desktop without a tray.

#include "Session.h"

#include <QImage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <thread>

using namespace corvane::test;
using namespace corvane::test::box;

namespace {

// A small XEmbed tray on the session's screen: a panel of one colour that publishes its text
// colour and docks the icons that ask.
class TrayHost {
public:
    TrayHost(unsigned long background, unsigned long text)
    {
        thread_ = std::thread([this, background, text] { serve(background, text); });
        waitFor([this] { return window_.load() != 0; }, 5000);
    }
    ~TrayHost()
    {
        stop_ = true;
        thread_.join();
    }
    QString window() const { return QString::number(window_.load()); }
    bool docked() const { return docked_.load(); }

private:
    void serve(unsigned long background, unsigned long text)
    {
        Display* d = XOpenDisplay(nullptr);
        if (!d)
            return;
        const Window root = DefaultRootWindow(d);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = background;
        const Window host = XCreateWindow(d, root, 1800, 0, 120, 32, 0, CopyFromParent, InputOutput, CopyFromParent,
            CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(d, host);
        // The text colour, as 16-bit components: foreground, then error, warning and success.
        const long r = long((text >> 16) & 0xff) * 257, g = long((text >> 8) & 0xff) * 257, b = long(text & 0xff) * 257;
        const long colors[12] = {r, g, b, r, g, b, r, g, b, r, g, b};
        XChangeProperty(d, host, XInternAtom(d, "_NET_SYSTEM_TRAY_COLORS", False), XA_CARDINAL, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(colors), 12);
        const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
        XSetSelectionOwner(d, selection, host, CurrentTime);
        XEvent announce{};
        announce.xclient.type = ClientMessage;
        announce.xclient.window = root;
        announce.xclient.message_type = XInternAtom(d, "MANAGER", False);
        announce.xclient.format = 32;
        announce.xclient.data.l[0] = CurrentTime;
        announce.xclient.data.l[1] = long(selection);
        announce.xclient.data.l[2] = long(host);
        XSendEvent(d, root, False, StructureNotifyMask, &announce);
        XSync(d, False);
        window_ = host;
        const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
        const Atom xembed = XInternAtom(d, "_XEMBED", False);
        while (!stop_) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == 0) {
                    const Window icon = Window(e.xclient.data.l[2]);
                    XReparentWindow(d, icon, host, 4, 4);
                    XResizeWindow(d, icon, 24, 24);
                    XMapWindow(d, icon);
                    XEvent notify{};
                    notify.xclient.type = ClientMessage;
                    notify.xclient.window = icon;
                    notify.xclient.message_type = xembed;
                    notify.xclient.format = 32;
                    notify.xclient.data.l[0] = CurrentTime;
                    notify.xclient.data.l[1] = 0; // embedded notify
                    notify.xclient.data.l[3] = long(host);
                    XSendEvent(d, icon, False, NoEventMask, &notify);
                    XSync(d, False);
                    docked_ = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        XSetSelectionOwner(d, selection, None, CurrentTime);
        XDestroyWindow(d, host);
        XCloseDisplay(d);
    }
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> docked_{false};
    std::atomic<unsigned long> window_{0};
};

// Visible windows of the application that are not the box: its menu, its settings.
QStringList visibleWindows()
{
    return xdotool({"search", "--onlyvisible", "--class", "corvane"}).split(u'\n', Qt::SkipEmptyParts);
}

// How many pixels of the panel's icon area are drawn in (about) `ink`.
int inked(const QImage& image, QColor ink)
{
    int count = 0;
    for (int y = 4; y < 28 && y < image.height(); ++y)
        for (int x = 4; x < 28 && x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 60;
        }
    return count;
}

class Tray : public ::testing::Test {
protected:
    void SetUp() override
    {
        requireDesktop();
        ASSERT_FALSE(busNameOwned(busName)) << "another copy is already running in this session";
        relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
    }
    RelayStandIn relay;
};

} // namespace

// On a light and on a dark panel the mark takes the panel's text colour; a left click opens the menu.
TEST_F(Tray, MarkInThePanelsTextColourAndLeftClickOpensTheMenu)
{
    struct Case {
        const char* name;
        unsigned long background, text;
    };
    const Case cases[] = {
        {"light", 0xF0F0F0, 0x202020},
        {"dark", 0x1E1E1E, 0xF2F2F2},
    };
    for (const Case& c : cases) {
        TrayHost host(c.background, c.text);
        Started app(relay);
        ASSERT_TRUE(waitFor([&] { return host.docked(); }, 10000)) << c.name << ": the icon did not dock";
        const QString image = artifacts() + QStringLiteral("/tray-%1-panel-e2e.png").arg(c.name);
        QImage shot;
        const QColor ink((c.text >> 16) & 0xff, (c.text >> 8) & 0xff, c.text & 0xff);
        // The icon draws after docking: poll the panel until the mark shows.
        EXPECT_TRUE(waitFor([&] {
            run(QStringLiteral("import"), {"-window", host.window(), image}, 15000);
            shot = QImage(image);
            return !shot.isNull() && inked(shot, ink) > 20;
        }, 10000)) << c.name << ": the mark is not drawn in the panel's text colour";

        const QStringList before = visibleWindows();
        xdotool({"mousemove", "1816", "16"});
        xdotool({"click", "1"});
        EXPECT_TRUE(waitFor([&] { return visibleWindows().size() > before.size(); }, 5000)) << c.name << ": no menu";
        xdotool({"key", "Escape"});
    }
}

// Without a tray, starting the application again opens its settings and its menu at the pointer.
TEST_F(Tray, WithoutATraySecondStartOpensSettingsAndTheMenu)
{
    Started app(relay);
    const QStringList before = visibleWindows();
    AppProcess second(app.app().configHome());
    for (const char* key : {"GSETTINGS_BACKEND", "CORVANE_INFO"})
        second.environment().insert(key, app.app().environment().value(key));
    second.start();
    ASSERT_TRUE(second.waitForExit(15000));
    EXPECT_TRUE(waitFor([] { return !windowsNamed(QStringLiteral("Corvane Settings")).isEmpty(); }, 10000))
        << "no settings window";
    // The settings window and the menu.
    EXPECT_TRUE(waitFor([&] { return visibleWindows().size() >= before.size() + 2; }, 10000))
        << visibleWindows().join(u' ').toStdString();
    xdotool({"key", "Escape"});
}
