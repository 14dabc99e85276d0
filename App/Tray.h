#pragma once

// The menu-bar item on Linux: a tray icon (StatusNotifierItem or XEmbed, as Qt finds a host)
// that shows the menu on a left or right click. Without a tray host the menu is shown at the
// pointer when the application is started again.

#include <QColor>
#include <QIcon>
#include <QObject>

#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace corvane {

class Tray : public QObject {
    Q_OBJECT
public:
    explicit Tray(QMenu& menu);
    ~Tray() override;

    // Whether a tray host shows the item.
    bool hosted() const;
    // The menu at the pointer: the stand-in for the item where no tray host shows it.
    void popUp();
    // Asked by a reopen: pops the menu up when no tray host shows the item.
    void reopened();

    // The mark's colour on the panel: the panel's own text colour when the desktop tells it,
    // else the palette's ink for the desktop's appearance.
    static QColor ink(std::optional<QColor> panelText, bool dark);
    // The mark drawn in `ink`, at the sizes panels ask for.
    static QIcon icon(const QColor& ink);

private:
    void redraw();
    void tellNoHost();
    QMenu& menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    bool told_ = false;
};

} // namespace corvane
