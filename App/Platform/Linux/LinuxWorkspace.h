#pragma once

#include "Platform/Workspace.h"

#include <QColor>
#include <QRect>

#include <optional>

typedef struct _XDisplay Display;
class QDBusVariant;

namespace corvane::platform {

class LinuxWorkspace final : public Workspace {
    Q_OBJECT
public:
    LinuxWorkspace();
    ~LinuxWorkspace() override;
    // Begins looking up the desktop's interface settings on a thread of its own; the first
    // workspace made afterwards takes the result.
    static void lookUpEarly();

    std::optional<Application> front() override;
    void activate() override;
    bool open(const QUrl& address) override;
    QList<Screen> screens() override;
    QPointF mouseLocation() override;
    std::optional<QRectF> activeFrame() override;
    bool reduceMotion() override;
    quint64 focusedWindow() override;
    void focus(quint64 window) override;
    bool hasKeyboard(quint64 window) override;
    QPointF native(const QPointF& point) override;
    bool darkAppearance() override;
    std::optional<QColor> panelText() override;
    bool composited() override;
    void notify(const QString& title, const QString& text) override;
    // The panel's text colour: what an XEmbed tray publishes, else light on the desktops whose
    // panel is dark whatever the appearance (XDG_CURRENT_DESKTOP names them).
    static std::optional<QColor> panelText(std::optional<QColor> tray, const QString& desktops);

    // Whether to draw dark: the desktop portal's colour scheme (1 dark, 2 light, 0 or none: no
    // preference), else GNOME's colour-scheme key and a dark GTK theme, else the palette.
    static bool dark(std::optional<uint> portal, const QString& gnomeScheme, const QString& gtkTheme, const QColor& window);

    // Logical coordinates (y down) to desktop coordinates (y up from the first screen's bottom edge).
    static QRectF flip(const QRectF& rect, qreal originBottom);
    // A point of the X server's physical pixels in Qt's logical ones, on a screen whose top-left
    // corner is `origin` and whose pixels are `ratio` times as dense: the corner stays in place.
    static QPointF logical(const QPointF& native, const QPointF& origin, qreal ratio);
    static QRectF logical(const QRectF& native, const QPointF& origin, qreal ratio);

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    struct Monitor {
        QRect frame; // physical pixels
        bool primary = false;
        qreal ratio = 1; // Qt's device-pixel ratio of the screen it shows
        QRectF logicalFrame() const { return logical(QRectF(frame), frame.topLeft(), ratio); }
    };
    static qreal ratioOf(const QRect& frame);
    // The monitors as last read; read again after the server reports a change.
    const QList<Monitor>& monitors();
    QList<Monitor> readMonitors();
    QList<QRect> workAreas(int count);
    qreal originBottom(const QList<Monitor>& monitors) const;
    // Takes the events that have arrived on our connection, without waiting for any, and
    // forgets the desktop's geometry when one of them changed it.
    void takeEvents();
    // Asks the server for those changes, on first use.
    void watch();
    quint64 activeWindow();

    Display* display_ = nullptr;
    bool watching_ = false;
    int randrEvent_ = -1;
    unsigned long workAreaAtom_ = 0;
    unsigned long monitorAreasAtom_ = 0;
    unsigned long activeWindowAtom_ = 0;
    // _NET_ACTIVE_WINDOW as last read (0 when unset); read again when it changes.
    std::optional<quint64> active_;
    std::optional<QList<Monitor>> monitors_;
    std::optional<QList<Screen>> screens_;
    // The desktop interface settings, when their schema is installed (GSettings*).
    void* interface_ = nullptr;
    bool hasColorScheme_ = false;
    bool hasAnimations_ = false;
    bool hasGtkTheme_ = false;
    // The portal's colour scheme as last heard; none until it answers (or without a portal).
    std::optional<uint> portalScheme_;
    void askPortal();
};

} // namespace corvane::platform
