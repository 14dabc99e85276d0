#pragma once

// The compose box: the model and controller behind its floating panel.

#include "Paced.h"
#include "Panel.h"
#include "Platform/Workspace.h"
#include "App.h"
#include "Relay.h"
#include "Task.h"

#include <QObject>
#include <QPointF>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

class Box : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString answer READ answer NOTIFY answerChanged)
    Q_PROPERTY(QString phase READ phaseName NOTIFY phaseChanged)
    Q_PROPERTY(QString message READ message NOTIFY phaseChanged)
    Q_PROPERTY(QString note READ note NOTIFY phaseChanged)
    Q_PROPERTY(bool offersUpdate READ offersUpdate NOTIFY phaseChanged)
    Q_PROPERTY(bool pasteAllowed READ pasteAllowed NOTIFY phaseChanged)
    Q_PROPERTY(bool isArmed READ isArmed NOTIFY isArmedChanged)
    Q_PROPERTY(bool isPrompt READ isPrompt NOTIFY isPromptChanged)
    Q_PROPERTY(bool hasLastAnswer READ hasLastAnswer NOTIFY lastAnswerChanged)
    Q_PROPERTY(int focus READ focus NOTIFY focusChanged)
    Q_PROPERTY(QString target READ currentTarget NOTIFY targetChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    enum class Offer { update };

    struct Phase {
        enum Kind { compose, answering, copied, failed };
        Kind kind = compose;
        // For `failed`: the message, its note and what the user can do.
        QString message{};
        std::optional<QString> note{};
        std::optional<Offer> offer{};

        static Phase failure(QString message, std::optional<QString> note = {}, std::optional<Offer> offer = {})
        {
            return Phase{failed, std::move(message), std::move(note), offer};
        }
        bool operator==(const Phase&) const = default;
    };

    using Key = Panel::Key;
    static constexpr int width = 560;

    explicit Box(Service& service, QObject* parent = nullptr);
    ~Box() override;

    QString text() const { return text_; }
    void setText(const QString& text);
    QString answer() const
    {
        fold();
        return answer_;
    }
    const Phase& phase() const { return phase_; }
    QString phaseName() const;
    QString message() const { return phase_.message; }
    QString note() const { return phase_.note.value_or(QString()); }
    bool offersUpdate() const { return offer() == Offer::update; }
    // We may press keys in other applications: an answer left on the clipboard then needs no
    // permission to be pasted next time.
    bool pasteAllowed() const;
    Service::Action action() const { return action_; }
    bool isArmed() const { return isArmed_; }
    bool isPrompt() const;
    std::optional<Offer> offer() const;
    const std::optional<QString>& lastAnswer() const { return lastAnswer_; }
    bool hasLastAnswer() const { return lastAnswer_.has_value(); }
    void setLastAnswer(const QString& answer);
    int focus() const { return focus_; }

    // Resets, places and shows the box on the screen holding the pointer.
    Q_INVOKABLE void open();
    // Stops a running send and hides the box; the draft stays.
    Q_INVOKABLE void close();
    bool visible() const;
    // The panel's handlers.
    bool key(const Key& key, bool composing = false);
    void flags(Qt::KeyboardModifiers modifiers);
    void send(Service::Action action);
    Q_INVOKABLE void send(const QString& action);
    Q_INVOKABLE void openPage();
    Q_INVOKABLE void openPermission();

    // Any error of a send as the failed phase, with `text` the text that was sent.
    Task<Phase> failed(std::exception_ptr error, QString text);

    // The dominant language of a text: a code before any "-", none below probability 0.8.
    static std::optional<QString> language(const QString& text);
    // The header's language pair: source (when recognised), the arrow and the target.
    Q_INVOKABLE QString pair(const QString& text) const;
    // Lines of a text as the hunk line counts them.
    Q_INVOKABLE static int lines(const QString& text);
    Q_INVOKABLE QString hunk() const;
    // The answer's spoken label.
    Q_INVOKABLE QString spoken() const;
    // The stored target language, "en" while unset.
    static QString target();
    QString currentTarget() const { return target(); }
    bool reduceMotion() const { return reduceMotion_; }
    // The recognised language of a text for the view, empty when none.
    Q_INVOKABLE QString languageOf(const QString& text) const { return language(text).value_or(QString()); }

    // Where the box's top-left corner goes, in y-up desktop coordinates: centred on the visible
    // area of the first screen holding the pointer (else the primary one), a quarter down it.
    static std::optional<QPointF> placement(const QList<platform::Workspace::Screen>& screens, QPointF mouse);

    // The panel, made on first use.
    Panel& panel();
    // Makes the panel and draws it once out of sight, so that the first opening is as quick as
    // the ones after it.
    void prepare();
    bool hasPanel() const { return bool(panel_); }
    // The panel's window title, which tests find it by.
    static QString appTitle();

signals:
    void textChanged();
    void answerChanged();
    void phaseChanged();
    void isArmedChanged();
    void isPromptChanged();
    void lastAnswerChanged();
    void focusChanged();
    void targetChanged();
    void reduceMotionChanged();
    // Asks the view to run a standard editing action on the draft field ("paste", "undo", ...).
    // A paste comes with the text to put in place of the selection, read from the pasteboard.
    void edit(const QString& action, const QString& text = {});

private:
    // Puts the pasteboard's text in the draft once it is read.
    void paste();
    // Tests put the box into a phase directly.
    friend struct BoxProbe;
    void setAnswer(const QString& answer);
    // Adds a streamed piece; the view hears of it at most once per frame.
    void append(const QString& piece);
    void setPhase(Phase phase);
    void setAction(Service::Action action);
    void arm(bool on);
    void announce(const QString& text);
    void bumpFocus();

    static Task<void> writing(Box* self, quint64 generation);
    static Task<void> deliver(Box* self);
    static Task<void> arming(Box* self);
    static Task<void> refreshing(Service* service);
    void refreshIfStale();

    // Adds the pieces that arrived since the answer was last read.
    void fold() const;

    Service& service_;
    QString text_;
    // The answer as last read, and the pieces after it: a flood of pieces grows one plain buffer.
    mutable QString answer_;
    mutable std::u16string arriving_;
    Paced answerPaced_{[this] { emit answerChanged(); }};
    Phase phase_;
    Service::Action action_ = Service::Action::translate;
    bool isArmed_ = false;
    std::optional<QString> lastAnswer_;
    int focus_ = 0;
    bool reduceMotion_ = false;
    std::optional<Job> task_;
    std::optional<Job> arming_;
    QList<Job> background_;
    // Bumped by every send and close, so that a send knows it was called off.
    quint64 generation_ = 0;
    std::unique_ptr<Panel> panel_;
};

} // namespace corvane
