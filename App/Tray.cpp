#include "Tray.h"

#include "App.h"
#include "Look.h"
#include "Platform/Workspace.h"

#include <QCursor>
#include <QIconEngine>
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

namespace {

// The mark in one ink, drawn at a size when the tray first asks for that size: the tray docks
// without waiting for the SVG engine to load and draw.
class InkedMark final : public QIconEngine {
public:
    explicit InkedMark(const QColor& ink)
        : ink_(ink)
    {
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        for (const auto& [at, drawn] : drawn_)
            if (at == size)
                return drawn;
        if (!loaded_) {
            loaded_ = true;
            mark_ = Look::mark();
        }
        QPixmap drawn = mark_.pixmap(size);
        if (!drawn.isNull()) {
            // The mark is a mask: keep its shape, take the ink's colour.
            QPainter painter(&drawn);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(drawn.rect(), ink_);
        }
        drawn_.append({size, drawn});
        return drawn;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int side : {16, 22, 24, 32, 44, 48, 64})
            sizes << QSize(side, side);
        return sizes;
    }

    QIconEngine* clone() const override { return new InkedMark(*this); }
    QString key() const override { return QStringLiteral("InkedMark"); }

private:
    QColor ink_;
    bool loaded_ = false;
    QIcon mark_;
    QList<std::pair<QSize, QPixmap>> drawn_;
};

} // namespace

QIcon Tray::icon(const QColor& ink)
{
    // Whether the mark is installed is a file test; loading it waits for the first drawing.
    if (Look::shared().markSource().isEmpty())
        return QIcon();
    return QIcon(new InkedMark(ink));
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
