#pragma once

// The window shown once, at the first launch: record the hot key, choose the target language,
// grant the permission.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QQuickWindow;

namespace corvane {

class FirstRun : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasShortcut READ hasShortcut WRITE setHasShortcut NOTIFY hasShortcutChanged)
    Q_PROPERTY(QString where READ where CONSTANT)
    // The user tried to finish before choosing a language.
    Q_PROPERTY(bool refused READ refused NOTIFY refusedChanged)
public:
    // `done` runs when the user presses the done button.
    FirstRun(bool hasShortcut, std::function<void()> done, QObject* parent = nullptr);
    ~FirstRun() override;

    QQuickWindow* window() const { return window_; }
    bool hasShortcut() const { return hasShortcut_; }
    void setHasShortcut(bool value);
    QString where() const;
    Q_INVOKABLE void done();
    // The recorder stored or cleared the compose-box combination.
    Q_INVOKABLE void recorded();
    bool refused() const { return refused_; }
    // Says, on screen and out loud, that a language is missing.
    Q_INVOKABLE void refuse();
    // Closes the window for good; the user cannot close it otherwise.
    void close();

signals:
    void hasShortcutChanged();
    void refusedChanged();

private:
    bool hasShortcut_;
    bool refused_ = false;
    std::function<void()> done_;
    // The QML engine that shows the window.
    std::unique_ptr<QObject> engine_;
    QQuickWindow* window_ = nullptr;
};

} // namespace corvane
