/*
 * Builds and drives the first-launch window. The constructor loads the QML scene, hands it this
 * object as `firstRun` and centres the window. The scene then calls back into `recorded`, `refuse`
 * and `done`, and hears of changes through the two signals.
 */
#include "FirstRun.h"

#include "App.h"
#include "Platform/Announcer.h"
#include "Settings.h"
#include "Shortcuts.h"
#include "Views.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

namespace corvane {

FirstRun::FirstRun(bool hasShortcut, std::function<void()> done, QObject* parent)
    : QObject(parent)
    , hasShortcut_(hasShortcut)
    , done_(std::move(done))
{
    window_ = Views::current().load(engine_, QUrl(QStringLiteral("qrc:/qml/FirstRun.qml")),
        {{QStringLiteral("firstRun"), QVariant::fromValue(this)}});
    // When loading fails the object lives on without a window, so `close` checks for null as well.
    if (!window_)
        return;
    window_->setTitle(appName());
    // Titled only: no close, minimise or resize control.
    window_->setFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    if (QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The position is the top-left corner, hence half the window's size off the centre: an
        // area of 1920 by 1080 at the origin has its centre at (959, 539), which puts a 400 by 300
        // window at (759, 389).
        window_->setPosition(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
}

FirstRun::~FirstRun() = default;

void FirstRun::setHasShortcut(bool value)
{
    if (hasShortcut_ == value)
        return;
    hasShortcut_ = value;
    emit hasShortcutChanged();
}

QString FirstRun::where() const
{
    return Links::format(qtTrId("first.where"), appName());
}

void FirstRun::done()
{
    // Calling an empty `std::function` would throw.
    if (done_)
        done_();
}

void FirstRun::recorded()
{
    // Reads the stored combination afresh, so one handler serves both recording and clearing.
    setHasShortcut(Shortcuts::shared().combination(HotKey::openBox).has_value());
}

void FirstRun::refuse()
{
    // The flag stays set, so the view is told once, while the announcement below is repeated at
    // each refusal.
    if (!refused_) {
        refused_ = true;
        emit refusedChanged();
    }
    if (platform::Announcer::installed())
        platform::Announcer::current().announce(qtTrId("first.target"), window_);
}

void FirstRun::close()
{
    if (!window_)
        return;
    // Set before closing, so that the scene can already see it while the close is handled.
    window_->setProperty("finished", true);
    window_->close();
}

} // namespace corvane
