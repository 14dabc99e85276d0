#include "Panel.h"

#include "Look.h"
#include "Platform/Workspace.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QSurfaceFormat>
#include <QQuickItem>

#include <algorithm>
#include <cmath>

namespace corvane {

using platform::Workspace;

Panel::Panel(int width, const QUrl& source, const QVariantMap& properties)
    : width_(width)
{
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Transparent where the content leaves it (the card's rounded corners), where a compositor
    // shows it; without one a translucent visual buys nothing and some drivers draw it wrong.
    if (Workspace::current().composited()) {
        QSurfaceFormat surface = format();
        surface.setAlphaBufferSize(8);
        setFormat(surface);
    }
    backdrop();
    connect(&Look::shared(), &Look::changed, this, &Panel::backdrop);
    setResizeMode(QQuickView::SizeRootObjectToView);
    resize(width, 96);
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
        if (isActive()) {
            if (isVisible())
                held_ = true;
        } else if (isVisible() && !lost()) {
            return;
        }
        keyed(isActive());
    });
    // Qt still thinks a panel active that was hidden a moment ago (it reports the loss after a
    // delay, or never when the keyboard comes back first): watch the window system instead.
    watch_.setInterval(50);
    connect(&watch_, &QTimer::timeout, this, [this] {
        if (!isVisible() || held_ || ++watched_ > 60)
            watch_.stop();
        else if (Workspace::current().hasKeyboard(quint64(winId())))
            held_ = true;
    });
}

bool Panel::lost()
{
    // A late report of the last hiding's loss can arrive after the panel is shown again: only a
    // panel that had the keyboard in this showing, is on screen and no longer has it lost it.
    return held_ && isExposed() && !Workspace::current().hasKeyboard(quint64(winId()));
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
    const QPoint topLeft(int(next->x()), int(std::lround(-(next->y() + next->height()))));
    // A placement the window manager has not confirmed yet follows the new height, so that its
    // corrections keep the edge that stays.
    if (wanted_)
        wanted_ = topLeft;
    setGeometry(topLeft.x(), topLeft.y(), width_, h);
}

void Panel::backdrop()
{
    // Without a compositor transparent pixels come out black: there they take the bars' colour.
    const bool clear = format().alphaBufferSize() > 0 && Workspace::current().composited();
    setColor(clear ? QColor(Qt::transparent) : Look::shared().bar());
}

void Panel::present(std::optional<QPoint> corner)
{
    backdrop();
    // Growing up, the corner is the bottom-left one: the top lies the panel's height above it.
    const std::optional<QPoint> topLeft = corner && growsUp ? std::optional(*corner - QPoint(0, height())) : corner;
    if (topLeft)
        setPosition(*topLeft);
    if (!isVisible()) {
        const quint64 front = Workspace::current().focusedWindow();
        if (front != quint64(winId()))
            before_ = front;
        const auto windows = QGuiApplication::topLevelWindows();
        beforeOwn_ = front != 0 && std::any_of(windows.begin(), windows.end(), [&](QWindow* window) {
            return window != this && window->isVisible() && quint64(window->winId()) == front;
        });
        held_ = false;
        watched_ = 0;
        if (isActive())
            watch_.start();
    }
    // A window manager may place a window again when it maps it: insist a few times.
    wanted_ = topLeft;
    corrections_ = 0;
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
    // Only while we still hold the keyboard was it taken from someone: a window the user clicked
    // or switched to keeps it.
    const bool holds = isVisible() && ((held_ && isActive()) || Workspace::current().hasKeyboard(quint64(winId())));
    wanted_.reset();
    held_ = false;
    watch_.stop();
    hide();
    // The paste that may follow must reach the window the user was working in.
    if (holds && before_)
        Workspace::current().focus(std::exchange(before_, 0));
    before_ = 0;
}

bool Panel::composing() const
{
    const QQuickItem* item = activeFocusItem();
    return item && !item->property("preeditText").toString().isEmpty();
}

void Panel::prepare()
{
    create();
    (void)grabWindow();
}

bool Panel::modifying(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
    case Qt::Key_Kana_Lock:
    case Qt::Key_Kana_Shift:
    case Qt::Key_Eisu_Shift:
    case Qt::Key_Eisu_toggle:
        return true;
    case 0:
    case Qt::Key_unknown: {
        // X11 modifiers Qt has no key for (the level-five shift, the group latches and locks):
        // their key symbols, which the X11 platform reports as the native key.
        const quint32 symbol = event->nativeVirtualKey();
        return (symbol >= 0xfe01 && symbol <= 0xfe13) || (symbol >= 0xffe1 && symbol <= 0xffee);
    }
    default:
        return false;
    }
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
    // A lock or modifier key changes the modifiers; it is no key of its own.
    if (modifying(event)) {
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
    // Alt+Return is the line-break chord the controllers leave to the field, but a Qt text field
    // inserts nothing for it: hand the field a plain Return, which breaks the line at the caret.
    if ((k == Qt::Key_Return || k == Qt::Key_Enter) && (event->modifiers() & Qt::AltModifier)) {
        QKeyEvent plain(QEvent::KeyPress, k, event->modifiers() & Qt::KeypadModifier, QStringLiteral("\r"),
            event->isAutoRepeat());
        QQuickView::keyPressEvent(&plain);
        event->setAccepted(plain.isAccepted());
        return;
    }
    QQuickView::keyPressEvent(event);
}

void Panel::keyReleaseEvent(QKeyEvent* event)
{
    if (modifying(event))
        flags(after(event, false));
    QQuickView::keyReleaseEvent(event);
}

} // namespace corvane
