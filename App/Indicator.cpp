/*
 * Puts a one-line notice in a frameless window and takes it away again after three seconds. A call
 * to show fills, sizes, shapes and places the window, fades it in and starts a timer that ends in
 * hide, which fades it out and then takes it off the screen. Both raise one shared turn number,
 * and their timers act only while that number is still their own, so a newer call cancels what an
 * older one left pending.
 */
#include "Indicator.h"

#include "Platform/Announcer.h"
#include "Views.h"

#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegion>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace corvane {

using platform::Workspace;

namespace {

constexpr int life = 3000;
// Longer than the 150 ms fade, so that the window goes only after it has become clear.
constexpr int leaving = 200;
constexpr int fading = 150;
constexpr qreal lift = 24;
constexpr qreal corner = 7;

// The card's rounded outline as a window shape, so that the corners stay clear without a
// compositor too.
QRegion rounded(int width, int height)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width, height), corner, corner);
    return QRegion(path.toFillPolygon().toPolygon());
}

} // namespace

Indicator::Indicator()
    : panel_(Views::current().sized(QUrl(QStringLiteral("qrc:/qml/IndicatorView.qml"))))
{
    QWindow& p = *panel_;
    // A tool tip is left alone by the window manager: never focused, never in a task bar or pager.
    // Transparent for input gives it an empty input shape, so clicks reach the window beneath.
    p.setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
        | Qt::WindowTransparentForInput);
    p.setTitle(QStringLiteral("Corvane Notice"));
    p.setOpacity(0);
    animation_ = new QPropertyAnimation(panel_.get(), "opacity", this);
    animation_->setDuration(fading);
}

Indicator::~Indicator() = default;

const Workspace::Screen* Indicator::main(const QList<Workspace::Screen>& screens, const std::optional<QRectF>& active)
{
    const Workspace::Screen* chosen = nullptr;
    qreal most = 0;
    if (active) {
        // Overlap is compared by area, so a window lying across two screens goes to the one with
        // its larger part; on equal areas the earlier screen stays. A screen that shares nothing
        // gives 0 and is not chosen here. The result points into `screens` and must not outlive
        // that list.
        for (const Workspace::Screen& screen : screens) {
            const QRectF shared = screen.frame.intersected(*active);
            const qreal area = shared.width() * shared.height();
            if (area > most) {
                most = area;
                chosen = &screen;
            }
        }
    }
    for (const Workspace::Screen& screen : screens)
        if (!chosen && screen.main)
            chosen = &screen;
    return chosen || screens.isEmpty() ? chosen : &screens.first();
}

std::optional<QPointF> Indicator::origin(const QList<Workspace::Screen>& screens, QSizeF size,
    const std::optional<QRectF>& active)
{
    const Workspace::Screen* screen = main(screens, active);
    if (!screen)
        return std::nullopt;
    const QRectF& v = screen->visibleFrame;
    // y grows upwards here, so top(), the smallest y, is the lower edge. A notice 400 wide on a
    // visible frame 1920 wide from x 0 starts at 960 - 200 = 760.
    return QPointF(v.center().x() - 0.5 * size.width(), v.top() + lift);
}

void Indicator::show(const QString& line, bool stays, bool isPrompt)
{
    Q_UNUSED(stays);
    const int mine = ++turn_;
    QWindow& p = *panel_;
    if (const auto size = Views::current().fill(
            p, {{QStringLiteral("line"), line}, {QStringLiteral("isPrompt"), isPrompt}})) {
        // Resized before it is placed, because the position below is worked out from the window's
        // own width and height.
        p.resize(*size);
        p.setMask(rounded(size->width(), size->height()));
    }
    Workspace& workspace = Workspace::current();
    if (const auto at = origin(workspace.screens(), QSizeF(p.width(), p.height()), workspace.activeFrame())) {
        // The top-left corner in the window system's coordinates.
        const QPointF topLeft = workspace.native(QPointF(at->x(), at->y() + p.height()));
        p.setPosition(QPoint(int(std::lround(topLeft.x())), int(std::lround(topLeft.y()))));
    }
    p.show();
    p.raise();
    fade(1);
    if (platform::Announcer::installed())
        platform::Announcer::current().announce(line, panel_.get());
    QTimer::singleShot(life, Qt::PreciseTimer, this, [this, mine] {
        if (turn_ == mine)
            hide();
    });
}

void Indicator::hide()
{
    const int mine = ++turn_;
    fade(0);
    QTimer::singleShot(leaving, Qt::PreciseTimer, this, [this, mine] {
        if (turn_ == mine)
            panel_->hide();
    });
}

void Indicator::fade(qreal to)
{
    target_ = to;
    animation_->stop();
    if (Workspace::current().reduceMotion()) {
        panel_->setOpacity(to);
        return;
    }
    // Starting from the present opacity lets a show that interrupts a fade-out carry on without a
    // jump.
    animation_->setStartValue(panel_->opacity());
    animation_->setEndValue(to);
    animation_->start();
}

} // namespace corvane
