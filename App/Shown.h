#pragma once

// The result panel: the floating panel beside the pointer that shows the relay's answer for a
// text the in-place action took. It decides the language, runs one request at a time, and
// answers the panel's keys: Return writes the answer back, Ctrl+Return asks again to improve,
// Ctrl+C copies, the language menu translates again, any other key closes.

#include "Paced.h"
#include "Panel.h"
#include "Platform/Workspace.h"
#include "Relay.h"
#include "Task.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace corvane {

class Box;

class Shown : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phaseName NOTIFY phaseChanged)
    Q_PROPERTY(QString message READ message NOTIFY phaseChanged)
    Q_PROPERTY(QString note READ note NOTIFY phaseChanged)
    Q_PROPERTY(QString answer READ answer NOTIFY answerChanged)
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(QString languageName READ languageName NOTIFY languageChanged)
    Q_PROPERTY(bool isPrompt READ isPrompt NOTIFY actionChanged)
    Q_PROPERTY(bool canReplace READ canReplace NOTIFY canReplaceChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    // Each entry: {"code", "name"}, in picker order.
    Q_PROPERTY(QVariantList languages READ languages CONSTANT)
    // The part of the answer the user selected in the view; copied first by Ctrl+C.
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY selectionChanged)
    // The language list stands open in the rows' place.
    Q_PROPERTY(bool picking READ picking WRITE setPicking NOTIFY pickingChanged)

public:
    struct Phase {
        enum Kind { answering, done, failed };
        Kind kind = answering;
        QString message;
        std::optional<QString> note;
        bool operator==(const Phase&) const = default;
    };

    // Writes the answer back: (answer, its action, whether the keys were released in time).
    using Replace = std::function<void(const QString&, Service::Action, bool)>;
    using Cancel = std::function<void()>;
    using Key = Panel::Key;

    struct Placement {
        qreal x = 0;
        qreal y = 0;
        bool growsUp = false;
        bool operator==(const Placement&) const = default;
    };

    static constexpr int width = 440;

    Shown(Service& service, Box& box, QObject* parent = nullptr);
    ~Shown() override;

    // Opens the panel beside the pointer for one text and starts translating it.
    void show(const QString& text, bool own, qint64 most, Cancel cancel, Replace replace);
    void close(bool replacing);
    bool isOpen() const { return isOpen_; }

    // Starts a request for the stored text; `code` is a language the user chose.
    void translate(std::optional<QString> code = std::nullopt);
    Q_INVOKABLE void choose(const QString& code);
    Q_INVOKABLE void prompt();
    Q_INVOKABLE void replace();
    Q_INVOKABLE void copy();

    // The panel's key handler; true means consumed.
    bool key(const Key& key);

    // Where the panel goes for pointer `p` on a screen whose visible frame is `frame` (y up):
    // x of its left edge, and y of its top edge, or of its bottom edge when it grows up.
    static Placement place(QPointF p, const QRectF& frame);

    const Phase& phase() const { return phase_; }
    QString phaseName() const;
    QString message() const { return phase_.message; }
    QString note() const { return phase_.note.value_or(QString()); }
    QString answer() const { return answer_; }
    QString language() const { return language_; }
    QString languageName() const;
    Service::Action action() const { return action_; }
    bool isPrompt() const { return action_ == Service::Action::improve; }
    bool hasPlace() const { return hasPlace_; }
    qint64 most() const { return most_; }
    bool canReplace() const;
    bool copied() const { return copied_; }
    bool isReleasing() const { return isReleasing_; }
    QVariantList languages() const;
    QString selection() const { return selection_; }
    void setSelection(const QString& selection);
    bool picking() const { return picking_; }
    void setPicking(bool picking);

    // The panel, made on first use.
    Panel& panel();
    bool hasPanel() const { return bool(panel_); }
    // The panel's window title, which tests find it by.
    static QString appTitle();

signals:
    void phaseChanged();
    void answerChanged();
    void languageChanged();
    void actionChanged();
    void canReplaceChanged();
    void copiedChanged();
    void selectionChanged();
    void pickingChanged();

private:
    friend struct ShownProbe;
    void setPhase(Phase phase);
    void setAnswer(const QString& answer);
    // Adds a streamed piece; the view hears of it at most once per frame.
    void append(const QString& piece);
    void setLanguage(const QString& language);
    void setAction(Service::Action action);
    void setHasPlace(bool hasPlace);
    void setCopied(bool copied);
    void stop();
    void announce(const QString& text);
    static bool held();

    static Task<void> request(Shown* self, quint64 generation, QString text, Service::Action action,
        QString language, bool hinted);
    static Task<void> releasing(Shown* self, QString answer, Service::Action action);
    static Task<void> refreshing(Service* service);
    void refreshStatus();

    Service& service_;
    Box& box_;
    Phase phase_;
    QString answer_;
    Paced answerPaced_{[this] { emit answerChanged(); }};
    QString language_;
    Service::Action action_ = Service::Action::translate;
    bool hasPlace_ = false;
    qint64 most_ = std::numeric_limits<qint64>::max();
    bool copied_ = false;
    QString text_;
    bool isOwn_ = false;
    Replace replacing_;
    Cancel cancelled_;
    bool isReleasing_ = false;
    std::optional<Job> releasing_;
    std::optional<Job> task_;
    // Status refreshes started by answers; called off with the panel.
    QList<Job> background_;
    // Bumped by every request and stop, so that a request knows it was called off.
    quint64 generation_ = 0;
    bool isOpen_ = false;
    QString selection_;
    bool picking_ = false;
    std::unique_ptr<Panel> panel_;
};

} // namespace corvane
