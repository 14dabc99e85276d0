#pragma once

// The in-place action's one-line notice: a small card at the bottom centre of the screen that
// says why the action did nothing or where an answer went. It never takes the keyboard or the
// mouse, so the application beneath keeps working.

#include <QList>
#include <QObject>
#include <QPointF>
#include <QQuickView>
#include <QSizeF>
#include <QString>

#include <memory>

#include "Platform/Workspace.h"

class QPropertyAnimation;

namespace corvane {

class Indicator : public QObject {
    Q_OBJECT
public:
    Indicator();
    ~Indicator() override;

    // Shows an already localised line for 3 s; a later show replaces it and restarts its life.
    // `stays` is passed by callers but every notice leaves on its own.
    void show(const QString& line, bool stays, bool isPrompt);
    // Fades the notice out and takes it off the screen.
    void hide();

    // The notice's bottom-left corner (y up): centred on the visible area of the main screen, 24
    // points above its bottom. None without screens.
    static std::optional<QPointF> origin(const QList<platform::Workspace::Screen>& screens, QSizeF size,
        const std::optional<QRectF>& active);
    // The main screen: the one holding most of the active window, else the primary one, else the
    // first. None without screens.
    static const platform::Workspace::Screen* main(const QList<platform::Workspace::Screen>& screens,
        const std::optional<QRectF>& active);

    // The notice's window, a Qt Quick view.
    QQuickView& panel() { return static_cast<QQuickView&>(*panel_); }
    int turn() const { return turn_; }
    // The opacity the notice is going to (0 or 1).
    qreal target() const { return target_; }

private:
    void fade(qreal to);

    std::unique_ptr<QWindow> panel_;
    QPropertyAnimation* animation_ = nullptr;
    int turn_ = 0;
    qreal target_ = 0;
};

} // namespace corvane
