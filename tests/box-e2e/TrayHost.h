/*
 * Runs a minimal system tray on a thread of its own and measures the colour of what is drawn in
 * it. The constructor starts the thread and waits for the panel's window id; from then on the
 * thread answers dock requests until the destructor stops it. The test's thread and the tray's
 * thread share only atomics, while the X connection stays with the tray's thread. Pixel counting
 * relies on the position and size the tray gives a docked icon.
 */
#pragma once

// A small XEmbed tray for the tray tests, and a reading of what it shows.

#include "e2e/Desktop.h"

#include <QColor>
#include <QImage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <optional>
#include <thread>

namespace corvane::test::box {

// A small XEmbed tray on the session's screen: a panel of one colour that publishes its text
// colour (when given: a desktop's own tray may not) and docks the icons that ask.
class TrayHost {
public:
    TrayHost(unsigned long background, std::optional<unsigned long> text)
    {
        // Started in the body because thread_ is declared before the atomics that serve() uses; by
        // now they are all initialised.
        thread_ = std::thread([this, background, text] { serve(background, text); });
        e2e::waitFor([this] { return window_.load() != 0; }, 5000);
    }
    ~TrayHost()
    {
        // The flag must be set before the join, or serve() would never leave its loop.
        stop_ = true;
        thread_.join();
    }
    QString window() const { return QString::number(window_.load()); }
    // Stays true once an icon has docked, even if that icon later goes away.
    bool docked() const { return docked_.load(); }
    // What the panel shows now, kept at `path` as well.
    QImage shot(const QString& path) const
    {
        run(QStringLiteral("import"), {"-window", window(), path}, 15000);
        return QImage(path);
    }

private:
    void serve(unsigned long background, std::optional<unsigned long> text)
    {
        Display* d = XOpenDisplay(nullptr);
        // Without a display window_ stays 0, so the constructor waits out its 5 seconds and
        // window() gives "0".
        if (!d)
            return;
        const Window root = DefaultRootWindow(d);
        XSetWindowAttributes attributes{};
        // Keeps a window manager from moving or framing the panel.
        attributes.override_redirect = True;
        attributes.background_pixel = background;
        const Window host = XCreateWindow(d, root, 1800, 0, 120, 32, 0, CopyFromParent, InputOutput, CopyFromParent,
            CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(d, host);
        if (text) {
            // The text colour, as 16-bit components: foreground, then error, warning and success.
            const long r = long((*text >> 16) & 0xff) * 257, g = long((*text >> 8) & 0xff) * 257,
                       b = long(*text & 0xff) * 257;
            // Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 0xff
            // becomes 0xffff. All four roles get the same colour.
            const long colors[12] = {r, g, b, r, g, b, r, g, b, r, g, b};
            // For format 32 Xlib reads an array of long, even where long has 64 bits, hence the
            // element type of colors.
            XChangeProperty(d, host, XInternAtom(d, "_NET_SYSTEM_TRAY_COLORS", False), XA_CARDINAL, 32,
                PropModeReplace, reinterpret_cast<const unsigned char*>(colors), 12);
        }
        const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
        // Ownership comes before the MANAGER message, so a client that reacts to the message by
        // looking up the owner finds this window.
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
        // Published only after the sync, so a constructor that sees the id knows the server has
        // handled the requests above.
        window_ = host;
        const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
        const Atom xembed = XInternAtom(d, "_XEMBED", False);
        while (!stop_) {
            // XNextEvent blocks on an empty queue; checking XPending first lets the loop get back
            // to stop_.
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                // In a tray opcode message, data.l[1] of 0 asks for docking and data.l[2] carries
                // the icon's window.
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

// How many pixels of the panel's icon area are drawn in (about) `ink`.
inline int inked(const QImage& image, QColor ink)
{
    int count = 0;
    // Covers x and y from 4 to 27, the 24 by 24 square where serve() puts the icon, cut short if
    // the image is smaller.
    for (int y = 4; y < 28 && y < image.height(); ++y)
        for (int x = 4; x < 28 && x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison applies to the whole sum and adds 0 or 1. Against white, a pixel of
            // 240, 240, 240 differs by 45 and counts; 235, 235, 235 differs by 60 and does not.
            count += std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 60;
        }
    return count;
}

} // namespace corvane::test::box
