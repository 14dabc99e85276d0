#include "Panel.h"

#include "Look.h"
#include "Platform/Workspace.h"

#include <QKeyEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <cmath>

namespace corvane {

using platform::Workspace;

Panel::Panel(int width, const QUrl& source, const QVariantMap& properties)
    : width_(width)
{
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setColor(Qt::transparent);
    setResizeMode(QQuickView::SizeRootObjectToView);
    resize(width, 96);
    Look::registerWithQml();
    setInitialProperties(properties);
    setSource(source);
    if (QQuickItem* root = rootObject()) {
        connect(root, &QQuickItem::implicitHeightChanged, this, [this] {
            if (QQuickItem* r = rootObject())
                fit(r->implicitHeight());
        });
        fit(root->implicitHeight());
    }
    connect(this, &QWindow::activeChanged, this, [this] {
        // Right after showing, a focus change that the window manager still had queued (the
        // hand-back of the last hiding) can take the keyboard away: ask for it once more.
        if (!isActive() && isVisible() && presented_.isValid() && presented_.elapsed() < 500 && reclaims_ < 2) {
            ++reclaims_;
            requestActivate();
            return;
        }
        keyed(isActive());
    });
}

Panel::~Panel() = default;

std::optional<QRectF> Panel::fitted(const QRectF& frame, qreal height, bool growsUp, qreal width)
{
    if (!(height > 0))
        return std::nullopt;
    if (std::abs(frame.height() - height) <= 0.5)
        return std::nullopt;
    const qreal y = growsUp ? frame.top() : frame.top() + frame.height() - height;
    // QRectF::top() is the minimum y; in y-up coordinates that is the bottom edge.
    return QRectF(frame.left(), y, width, height);
}

void Panel::fit(qreal height)
{
    // The window's frame in y-up terms: negate y, so the top edge has the largest value.
    const QRectF up(x(), -(y() + qreal(this->height())), width_, this->height());
    const auto next = fitted(up, height, growsUp, width_);
    if (!next)
        return;
    const int h = int(std::ceil(next->height()));
    setGeometry(int(next->x()), int(std::lround(-(next->y() + next->height()))), width_, h);
}

void Panel::present(std::optional<QPoint> topLeft)
{
    if (topLeft)
        setPosition(*topLeft);
    if (!isVisible()) {
        const quint64 front = Workspace::current().focusedWindow();
        if (front != quint64(winId()))
            before_ = front;
    }
    // A window manager may place a window again when it maps it: insist a few times.
    wanted_ = topLeft;
    corrections_ = 0;
    reclaims_ = 0;
    presented_.start();
    show();
    raise();
    requestActivate();
}

void Panel::moveEvent(QMoveEvent* event)
{
    QQuickView::moveEvent(event);
    if (!wanted_ || !isVisible())
        return;
    if (position() == *wanted_ || ++corrections_ > 3) {
        wanted_.reset();
        return;
    }
    setPosition(*wanted_);
}

void Panel::dismiss()
{
    const bool wasVisible = isVisible();
    wanted_.reset();
    presented_.invalidate();
    hide();
    // The paste that may follow must reach the window the user was working in.
    if (wasVisible && before_)
        Workspace::current().focus(std::exchange(before_, 0));
}

bool Panel::composing() const
{
    const QQuickItem* item = activeFocusItem();
    return item && !item->property("preeditText").toString().isEmpty();
}

Qt::KeyboardModifiers Panel::after(const QKeyEvent* event, bool pressed)
{
    Qt::KeyboardModifier changed = Qt::NoModifier;
    switch (event->key()) {
    case Qt::Key_Shift: changed = Qt::ShiftModifier; break;
    case Qt::Key_Control: changed = Qt::ControlModifier; break;
    case Qt::Key_Alt: case Qt::Key_AltGr: changed = Qt::AltModifier; break;
    case Qt::Key_Meta: case Qt::Key_Super_L: case Qt::Key_Super_R: changed = Qt::MetaModifier; break;
    default: return event->modifiers();
    }
    // Whether the event's modifiers already count the key differs between systems: set it plainly.
    Qt::KeyboardModifiers out = event->modifiers();
    out.setFlag(changed, pressed);
    return out;
}

void Panel::keyPressEvent(QKeyEvent* event)
{
    const int k = event->key();
    if (k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_AltGr || k == Qt::Key_Meta
        || k == Qt::Key_Super_L || k == Qt::Key_Super_R) {
        flags(after(event, true));
        QQuickView::keyPressEvent(event);
        return;
    }
    Key down{k, event->modifiers(), event->text(), event->isAutoRepeat()};
    // With Ctrl held X11 reports a control character; the letter is what the tables speak of.
    if (k >= Qt::Key_A && k <= Qt::Key_Z) {
        const QChar letter(u'a' + (k - Qt::Key_A));
        down.characters = event->modifiers() & Qt::ShiftModifier ? letter.toUpper() : letter;
    }
    if (key(down)) {
        event->accept();
        return;
    }
    QQuickView::keyPressEvent(event);
}

void Panel::keyReleaseEvent(QKeyEvent* event)
{
    const int k = event->key();
    if (k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_AltGr || k == Qt::Key_Meta
        || k == Qt::Key_Super_L || k == Qt::Key_Super_R)
        flags(after(event, false));
    QQuickView::keyReleaseEvent(event);
}

} // namespace corvane
