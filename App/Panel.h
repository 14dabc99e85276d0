#pragma once

// The floating window of the text actions: frameless, above other windows, of a fixed width and
// a height that follows its content. Keys reach the controller's handlers before the view.
// Made by Views; the controllers reach it through virtual members only, since its code lives with
// the views.

#include <QQuickView>
#include <QRectF>
#include <QTimer>

#include <functional>
#include <optional>

namespace corvane {

class Panel : public QQuickView {
    Q_OBJECT
public:
    // A key-down as the controller sees it.
    struct Key {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        // What the key types with its modifiers, letters by their own case ("v" for Ctrl+V).
        QString characters;
        // Sent again by the key's auto-repeat.
        bool repeat = false;
    };

    // Hosts `source` (a QML file whose root item reports its height) at `width`; hidden.
    Panel(int width, const QUrl& source, const QVariantMap& properties);
    ~Panel() override;

    // Offered every key-down first; true means consumed.
    std::function<bool(const Key&)> key = [](const Key&) { return false; };
    // Told the modifiers after every modifier change.
    std::function<void(Qt::KeyboardModifiers)> flags = [](Qt::KeyboardModifiers) {};
    // Told true when the panel takes the keyboard, false when it loses it.
    std::function<void(bool)> keyed = [](bool) {};
    bool growsUp = false;

    // Whether `window` is a panel. By class name: the controllers hold none of the views' code.
    static bool is(const QWindow* window) { return window && window->inherits("corvane::Panel"); }

    int fixedWidth() const { return width_; }
    // Resizes to a measured content height.
    void fit(qreal height);
    // The frame after fitting `height` into `frame`, in y-up coordinates; none when unchanged.
    static std::optional<QRectF> fitted(const QRectF& frame, qreal height, bool growsUp, qreal width);

    // Shows the panel with its top-left corner at `corner` (window-system coordinates), or its
    // bottom-left corner while it grows up, and gives it the keyboard; the window that had the
    // keyboard gets it back on `dismiss` unless another window took it meanwhile.
    virtual void present(std::optional<QPoint> corner);
    virtual void dismiss();
    // The keyboard was in another window of ours when the panel last took it: nothing of the
    // user's waits there for a paste.
    virtual bool fromOwnWindow() const { return beforeOwn_; }
    // An input method is composing text in the focused field.
    virtual bool composing() const;
    // Lays the view out and loads its fonts and glyphs, drawing one frame off screen.
    virtual void prepare();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void backdrop();
    bool lost();
    // Whether the key is a lock or modifier key, which only changes the modifiers.
    static bool modifying(const QKeyEvent* event);
    static Qt::KeyboardModifiers after(const QKeyEvent* event, bool pressed);
    int width_;
    quint64 before_ = 0;
    bool beforeOwn_ = false;
    std::optional<QPoint> wanted_;
    int corrections_ = 0;
    // The panel had the keyboard since it was last shown.
    bool held_ = false;
    QTimer watch_;
    int watched_ = 0;
};

} // namespace corvane
