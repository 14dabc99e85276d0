#include "Tray.h"

#include "App.h"
#include "Look.h"
#include "Platform/Workspace.h"

#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace corvane {

using platform::Workspace;

Tray::Tray(QMenu& menu)
    : menu_(menu), icon_(std::make_unique<QSystemTrayIcon>())
{
    redraw();
    icon_->setToolTip(appName());
    icon_->setContextMenu(&menu_);
    // A left click opens the menu too, as the one item of a menu bar does; the right click is
    // the context menu's own.
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            popUp();
    });
    connect(&Look::shared(), &Look::changed, this, &Tray::redraw);
    icon_->show();
    // Asking the bus whether a host exists waits for an answer: not during the launch.
    QTimer::singleShot(0, this, [this] {
        if (!hosted())
            tellNoHost();
    });
}

Tray::~Tray() = default;

bool Tray::hosted() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void Tray::popUp()
{
    menu_.popup(QCursor::pos());
    menu_.activateWindow();
}

void Tray::reopened()
{
    // After the reopen's own window has come up, so that it does not take the menu down.
    if (!hosted())
        QTimer::singleShot(300, this, &Tray::popUp);
}

QColor Tray::ink(std::optional<QColor> panelText, bool dark)
{
    if (panelText && panelText->isValid())
        return *panelText;
    return Look::resolve(Look::Pair{0x1F2328, 0xE3E7EC}, dark);
}

QIcon Tray::icon(const QColor& ink)
{
    const QIcon mark = Look::mark();
    if (mark.isNull())
        return mark;
    QIcon out;
    for (const int size : {16, 22, 24, 32, 44, 48, 64}) {
        QPixmap pixmap = mark.pixmap(QSize(size, size));
        if (pixmap.isNull())
            continue;
        // The mark is a mask: keep its shape, take the ink's colour.
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), ink);
        painter.end();
        out.addPixmap(pixmap);
    }
    return out;
}

void Tray::redraw()
{
    Workspace& workspace = Workspace::current();
    icon_->setIcon(icon(ink(workspace.panelText(), Look::shared().dark())));
}

void Tray::tellNoHost()
{
    if (told_)
        return;
    told_ = true;
    const QString text = qtTrId("tray.none");
    std::fprintf(stderr, "%s\n", qPrintable(text));
    Workspace::current().notify(appName(), text);
}

} // namespace corvane
