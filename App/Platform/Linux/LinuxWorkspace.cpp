#include "LinuxWorkspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QSocketNotifier>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <future>

// GLib uses `signals` as a name; Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace corvane::platform {

namespace {

// One property of a window as a list of 32-bit items (longs in Xlib's client representation).
QList<long> cardinals(Display* d, Window w, const char* name, Atom type)
{
    QList<long> out;
    Atom atom = XInternAtom(d, name, True);
    if (atom == None)
        return out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, atom, 0, 4096, False, type, &actual, &format, &count, &after, &data) == Success
        && data) {
        if (format == 32) {
            const long* items = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < count; ++i)
                out << items[i];
        }
        XFree(data);
    }
    return out;
}

QString utf8Property(Display* d, Window w, const char* name)
{
    Atom atom = XInternAtom(d, name, True);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    if (atom == None)
        return {};
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QString out;
    if (XGetWindowProperty(d, w, atom, 0, 1024, False, utf8, &actual, &format, &count, &after, &data) == Success
        && data) {
        if (format == 8)
            out = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
        XFree(data);
    }
    return out;
}

// The window that has the pid and class: a focus window is often a child of the client window.
Window clientWindow(Display* d, Window w)
{
    for (int depth = 0; w != None && depth < 16; ++depth) {
        if (!cardinals(d, w, "_NET_WM_PID", XA_CARDINAL).isEmpty())
            return w;
        Window root = None, parent = None, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n))
            break;
        if (children)
            XFree(children);
        if (parent == root)
            break;
        w = parent;
    }
    return w;
}

// The desktop's interface settings (colour scheme, animations) and which of their keys exist.
struct Interface {
    GSettings* settings = nullptr;
    bool hasColorScheme = false;
    bool hasAnimations = false;
    bool hasGtkTheme = false;
};

Interface lookUpInterface()
{
    Interface found;
    if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
        if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
            found.hasColorScheme = g_settings_schema_has_key(schema, "color-scheme");
            found.hasAnimations = g_settings_schema_has_key(schema, "enable-animations");
            found.hasGtkTheme = g_settings_schema_has_key(schema, "gtk-theme");
            // Made here, the settings still signal on the global default context, which is the
            // one Qt's event loop runs on the main thread.
            if (found.hasColorScheme || found.hasAnimations || found.hasGtkTheme)
                found.settings = g_settings_new_full(schema, nullptr, nullptr);
            g_settings_schema_unref(schema);
        }
    }
    return found;
}

// The look-up begun by lookUpEarly; none when it was not.
std::future<Interface>& earlyInterface()
{
    static std::future<Interface> interface;
    return interface;
}

} // namespace

void LinuxWorkspace::lookUpEarly()
{
    // Loading the settings backend and its bus connection takes milliseconds that the launch can
    // spend setting up Qt instead.
    earlyInterface() = std::async(std::launch::async, lookUpInterface);
}

LinuxWorkspace::LinuxWorkspace()
{
    display_ = XOpenDisplay(nullptr);
    // Looked up once: every opening of a panel reads them. The change signal arrives through Qt's
    // GLib event loop.
    std::future<Interface>& early = earlyInterface();
    const Interface found = early.valid() ? early.get() : lookUpInterface();
    hasColorScheme_ = found.hasColorScheme;
    hasAnimations_ = found.hasAnimations;
    hasGtkTheme_ = found.hasGtkTheme;
    if (GSettings* settings = found.settings) {
        interface_ = settings;
        const auto changed = G_CALLBACK(+[](GSettings*, const char*, gpointer self) {
            emit static_cast<LinuxWorkspace*>(self)->appearanceChanged();
        });
        if (hasColorScheme_)
            g_signal_connect(settings, "changed::color-scheme", changed, this);
        if (hasGtkTheme_)
            g_signal_connect(settings, "changed::gtk-theme", changed, this);
    }
    askPortal();
}

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants, depending on its version.
std::optional<uint> schemeValue(QVariant value)
{
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.typeId() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    return ok ? std::optional(scheme) : std::nullopt;
}
} // namespace

void LinuxWorkspace::askPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // QtDBus finds the slot's argument types by name, and QDBusVariant has no name until it is
    // registered: without this the connection silently fails and no change is ever heard.
    qRegisterMetaType<QDBusVariant>();
    if (!bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
            SLOT(portalSettingChanged(QString, QString, QDBusVariant))))
        qWarning("corvane: the desktop's colour-scheme changes cannot be followed");
    // Asked without waiting: the start does not wait for a portal that is slow to start.
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, QStringLiteral("Read"));
    read << appearance << colorScheme;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        const auto scheme = schemeValue(reply.arguments().first());
        if (scheme && scheme != portalScheme_) {
            portalScheme_ = scheme;
            emit appearanceChanged();
        }
    });
}

void LinuxWorkspace::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group != appearance || key != colorScheme)
        return;
    const auto scheme = schemeValue(value.variant());
    if (scheme == portalScheme_)
        return;
    portalScheme_ = scheme;
    emit appearanceChanged();
}

LinuxWorkspace::~LinuxWorkspace()
{
    if (interface_)
        g_object_unref(static_cast<GSettings*>(interface_));
    if (display_)
        XCloseDisplay(display_);
}

std::optional<Workspace::Application> LinuxWorkspace::front()
{
    if (!display_)
        return std::nullopt;
    const Window root = DefaultRootWindow(display_);
    Window window = None;
    const QList<long> active = cardinals(display_, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active.isEmpty())
        window = Window(active.first());
    if (window == None) {
        int revert = 0;
        XGetInputFocus(display_, &window, &revert);
        if (window == PointerRoot)
            window = None;
    }
    if (window == None)
        return std::nullopt;
    window = clientWindow(display_, window);
    Application app;
    const QList<long> pid = cardinals(display_, window, "_NET_WM_PID", XA_CARDINAL);
    if (!pid.isEmpty())
        app.pid = qint64(static_cast<unsigned long>(pid.first()));
    app.identifier = utf8Property(display_, window, "_GTK_APPLICATION_ID");
    XClassHint hint{};
    if (XGetClassHint(display_, window, &hint)) {
        if (app.identifier.isEmpty())
            app.identifier = QString::fromLocal8Bit(hint.res_class);
        app.instance = QString::fromLocal8Bit(hint.res_name);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    if (app.pid == 0 && app.identifier.isEmpty())
        return std::nullopt;
    return app;
}

void LinuxWorkspace::activate()
{
    // X11 has no application activation; our most recent visible window asks for the focus.
    const auto windows = QGuiApplication::topLevelWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if ((*it)->isVisible() && (*it)->type() != Qt::ToolTip && (*it)->type() != Qt::Popup) {
            (*it)->raise();
            (*it)->requestActivate();
            return;
        }
    }
}

bool LinuxWorkspace::open(const QUrl& address)
{
    return QDesktopServices::openUrl(address);
}

void LinuxWorkspace::watch()
{
    if (watching_ || !display_)
        return;
    watching_ = true;
    // Selected before the first reading, so that no change can slip in between.
    const Window root = DefaultRootWindow(display_);
    XSelectInput(display_, root, StructureNotifyMask | PropertyChangeMask);
    int error = 0;
    if (XRRQueryExtension(display_, &randrEvent_, &error))
        XRRSelectInput(display_, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    else
        randrEvent_ = -1;
    char workArea[] = "_NET_WORKAREA";
    char monitorAreas[] = "_GTK_WORKAREAS_D0";
    char activeWindow[] = "_NET_ACTIVE_WINDOW";
    char* names[] = {workArea, monitorAreas, activeWindow};
    Atom atoms[3] = {None, None, None};
    XInternAtoms(display_, names, 3, False, atoms);
    workAreaAtom_ = atoms[0];
    monitorAreasAtom_ = atoms[1];
    activeWindowAtom_ = atoms[2];
    // Events are taken as they arrive, so that the queue does not grow between openings, and the
    // active window is read again at once, so that a panel opening finds it already known.
    auto* notifier = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        takeEvents();
        if (!active_)
            active_ = this->activeWindow();
    });
}

void LinuxWorkspace::takeEvents()
{
    if (!watching_)
        return;
    const Window root = DefaultRootWindow(display_);
    bool changed = false;
    // QueuedAfterReading reads only what is already on the socket: no round trip, no waiting.
    while (XEventsQueued(display_, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        const bool randr = randrEvent_ >= 0
            && (event.type == randrEvent_ + RRScreenChangeNotify || event.type == randrEvent_ + RRNotify);
        // xrandr --setmonitor and a new screen size both come as a ConfigureNotify of the root.
        const bool resized = event.type == ConfigureNotify && event.xconfigure.window == root;
        const bool areas = event.type == PropertyNotify && event.xproperty.window == root
            && (event.xproperty.atom == workAreaAtom_ || event.xproperty.atom == monitorAreasAtom_);
        if (randrEvent_ >= 0 && (randr || resized))
            XRRUpdateConfiguration(&event);
        changed = changed || randr || resized || areas;
        if (event.type == PropertyNotify && event.xproperty.window == root && event.xproperty.atom == activeWindowAtom_)
            active_.reset();
    }
    if (changed) {
        monitors_.reset();
        screens_.reset();
    }
}

const QList<LinuxWorkspace::Monitor>& LinuxWorkspace::monitors()
{
    watch();
    takeEvents();
    if (!monitors_)
        monitors_ = readMonitors();
    return *monitors_;
}

QList<LinuxWorkspace::Monitor> LinuxWorkspace::readMonitors()
{
    QList<Monitor> out;
    if (!display_)
        return out;
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
    for (int i = 0; info && i < count; ++i)
        out << Monitor{QRect(info[i].x, info[i].y, info[i].width, info[i].height), info[i].primary != 0};
    if (info)
        XRRFreeMonitors(info);
    if (out.isEmpty()) {
        ::Screen* s = DefaultScreenOfDisplay(display_);
        out << Monitor{QRect(0, 0, WidthOfScreen(s), HeightOfScreen(s)), true};
    }
    for (Monitor& m : out)
        m.ratio = ratioOf(m.frame);
    // The primary monitor comes first: it is the origin of desktop coordinates.
    std::stable_partition(out.begin(), out.end(), [](const Monitor& m) { return m.primary; });
    return out;
}

QList<QRect> LinuxWorkspace::workAreas(int count)
{
    const Window root = DefaultRootWindow(display_);
    // Per-monitor work areas where the desktop publishes them; else the one shared work area.
    QList<QRect> areas;
    const QList<long> perMonitor = cardinals(display_, root, "_GTK_WORKAREAS_D0", XA_CARDINAL);
    if (perMonitor.size() >= 4 * count) {
        for (int i = 0; i < count; ++i)
            areas << QRect(int(perMonitor[4 * i]), int(perMonitor[4 * i + 1]), int(perMonitor[4 * i + 2]),
                int(perMonitor[4 * i + 3]));
        return areas;
    }
    const QList<long> shared = cardinals(display_, root, "_NET_WORKAREA", XA_CARDINAL);
    if (shared.size() >= 4)
        areas << QRect(int(shared[0]), int(shared[1]), int(shared[2]), int(shared[3]));
    return areas;
}

qreal LinuxWorkspace::ratioOf(const QRect& frame)
{
    // Qt keeps a screen's top-left corner where the server has it and divides its size by the
    // ratio: find the screen that shows the monitor's centre in physical pixels.
    const QPoint centre = frame.center();
    const QList<QScreen*> all = QGuiApplication::screens();
    for (QScreen* screen : all) {
        const QRect logical = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        const QRectF native(logical.topLeft(), QSizeF(logical.size()) * ratio);
        if (native.contains(centre))
            return ratio;
    }
    // Monitors Qt does not know (yet): X11 scales every screen alike.
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary->devicePixelRatio();
    return 1;
}

QPointF LinuxWorkspace::logical(const QPointF& native, const QPointF& origin, qreal ratio)
{
    if (!(ratio > 0))
        ratio = 1;
    return origin + (native - origin) / ratio;
}

QRectF LinuxWorkspace::logical(const QRectF& native, const QPointF& origin, qreal ratio)
{
    return QRectF(logical(native.topLeft(), origin, ratio), logical(native.bottomRight(), origin, ratio));
}

qreal LinuxWorkspace::originBottom(const QList<Monitor>& monitors) const
{
    return monitors.isEmpty() ? 0 : monitors.first().logicalFrame().bottom();
}

QRectF LinuxWorkspace::flip(const QRectF& rect, qreal originBottom)
{
    return QRectF(rect.x(), originBottom - (rect.y() + rect.height()), rect.width(), rect.height());
}

QList<Workspace::Screen> LinuxWorkspace::screens()
{
    QList<Screen> out;
    if (!display_)
        return out;
    // Read first: it takes the pending events, which may make the kept screens stale.
    const QList<Monitor> list = monitors();
    if (screens_)
        return *screens_;
    const qreal bottom = originBottom(list);
    const QList<QRect> areas = workAreas(int(list.size()));
    for (int i = 0; i < list.size(); ++i) {
        const Monitor& m = list[i];
        QRect visible = m.frame;
        if (areas.size() == list.size())
            visible = areas[i].intersected(m.frame);
        else if (areas.size() == 1)
            visible = areas[0].intersected(m.frame);
        if (visible.isEmpty())
            visible = m.frame;
        // Work areas are physical pixels too; each scales about its own monitor's corner.
        const QRectF area = logical(QRectF(visible), m.frame.topLeft(), m.ratio);
        out << Screen{flip(m.logicalFrame(), bottom), flip(area, bottom), m.primary};
    }
    screens_ = out;
    return out;
}

QPointF LinuxWorkspace::mouseLocation()
{
    if (!display_)
        return {};
    Window root = None, child = None;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    const QList<Monitor>& list = monitors();
    QPointF at(x, y);
    for (const Monitor& m : list) {
        if (m.frame.contains(x, y)) {
            at = logical(at, m.frame.topLeft(), m.ratio);
            break;
        }
    }
    return QPointF(at.x(), originBottom(list) - at.y());
}

std::optional<QRectF> LinuxWorkspace::activeFrame()
{
    const quint64 active = focusedWindow();
    if (!display_ || active == 0)
        return std::nullopt;
    // A window that has gone answers with an error, which Qt's handler drops; the calls then fail.
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = None;
    if (!XGetWindowAttributes(display_, Window(active), &attributes)
        || !XTranslateCoordinates(display_, Window(active), DefaultRootWindow(display_), 0, 0, &x, &y, &child))
        return std::nullopt;
    const QRect frame(x, y, attributes.width, attributes.height);
    // Scaled about the corner of the monitor that holds its centre, as the monitors are.
    const QList<Monitor>& list = monitors();
    QPointF origin(0, 0);
    qreal ratio = list.isEmpty() ? 1 : list.first().ratio;
    for (const Monitor& m : list) {
        if (m.frame.contains(frame.center())) {
            origin = m.frame.topLeft();
            ratio = m.ratio;
            break;
        }
    }
    return flip(logical(QRectF(frame), origin, ratio), originBottom(list));
}

quint64 LinuxWorkspace::activeWindow()
{
    const QList<long> active = cardinals(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.isEmpty() ? 0 : quint64(static_cast<unsigned long>(active.first()));
}

quint64 LinuxWorkspace::focusedWindow()
{
    if (!display_)
        return 0;
    watch();
    takeEvents();
    if (!active_)
        active_ = activeWindow();
    if (*active_ != 0)
        return *active_;
    Window window = None;
    int revert = 0;
    XGetInputFocus(display_, &window, &revert);
    return window == PointerRoot ? 0 : quint64(window);
}

void LinuxWorkspace::focus(quint64 window)
{
    if (!display_ || window == 0)
        return;
    const Window root = DefaultRootWindow(display_);
    // As a pager asks (source 2): window managers honour that without focus-stealing checks.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
}

bool LinuxWorkspace::hasKeyboard(quint64 window)
{
    if (!display_ || window == 0)
        return false;
    // Asked of the server itself: toolkits report focus changes late and in their own order.
    Window focused = None;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    return quint64(focused) == window;
}

QPointF LinuxWorkspace::native(const QPointF& point)
{
    return QPointF(point.x(), originBottom(monitors()) - point.y());
}

bool LinuxWorkspace::dark(std::optional<uint> portal, const QString& gnomeScheme, const QString& gtkTheme, const QColor& window)
{
    if (portal == 1u)
        return true;
    if (portal == 2u)
        return false;
    if (gnomeScheme == u"prefer-dark")
        return true;
    if (gnomeScheme == u"prefer-light")
        return false;
    if (gtkTheme.endsWith(QStringLiteral("-dark"), Qt::CaseInsensitive) || gtkTheme.endsWith(QStringLiteral(":dark"), Qt::CaseInsensitive))
        return true;
    // A platform theme that follows the desktop (KDE's, a GTK one) gives a dark window colour.
    return window.isValid() && window.lightnessF() < 0.5;
}

bool LinuxWorkspace::darkAppearance()
{
    auto text = [this](const char* key) {
        gchar* value = g_settings_get_string(static_cast<GSettings*>(interface_), key);
        const QString out = QString::fromUtf8(value ? value : "");
        g_free(value);
        return out;
    };
    const QString scheme = interface_ && hasColorScheme_ ? text("color-scheme") : QString();
    const QString theme = interface_ && hasGtkTheme_ ? text("gtk-theme") : QString();
    return dark(portalScheme_, scheme, theme, QGuiApplication::palette().color(QPalette::Window));
}

std::optional<QColor> LinuxWorkspace::panelText(std::optional<QColor> tray, const QString& desktops)
{
    if (tray && tray->isValid())
        return tray;
    static const QStringList darkPanels = {"GNOME", "ubuntu", "Unity", "Pantheon", "XFCE", "Budgie"};
    for (const QString& desktop : desktops.split(u':', Qt::SkipEmptyParts))
        if (darkPanels.contains(desktop, Qt::CaseInsensitive))
            return QColor(0xE3, 0xE7, 0xEC);
    return std::nullopt;
}

std::optional<QColor> LinuxWorkspace::panelText()
{
    std::optional<QColor> tray;
    if (display_) {
        // An XEmbed tray names its colours on the window that owns the tray selection.
        const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(display_));
        const Atom atom = XInternAtom(display_, selection.constData(), True);
        const Window owner = atom == None ? None : XGetSelectionOwner(display_, atom);
        if (owner != None) {
            const QList<long> colors = cardinals(display_, owner, "_NET_SYSTEM_TRAY_COLORS", XA_CARDINAL);
            if (colors.size() >= 3)
                tray = QColor::fromRgb(int(colors[0] >> 8), int(colors[1] >> 8), int(colors[2] >> 8));
        }
    }
    return panelText(tray, qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

bool LinuxWorkspace::composited()
{
    if (!display_)
        return false;
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display_));
    return XGetSelectionOwner(display_, XInternAtom(display_, selection.constData(), False)) != None;
}

void LinuxWorkspace::notify(const QString& title, const QString& text)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"));
    message << title << uint(0) << QString() << title << text << QStringList() << QVariantMap() << int(-1);
    // Nothing waits for the answer; a desktop without notifications just does not show it.
    QDBusConnection::sessionBus().asyncCall(message);
}

bool LinuxWorkspace::reduceMotion()
{
    // The desktop's animation switch, where its settings schema is installed.
    if (!interface_ || !hasAnimations_)
        return false;
    return !g_settings_get_boolean(static_cast<GSettings*>(interface_), "enable-animations");
}

} // namespace corvane::platform
