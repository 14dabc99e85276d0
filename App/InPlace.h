#pragma once

// The in-place action: reads the text the user is working on in the front application, shows the
// relay's answer for it in the result panel beside the pointer, and hands the answer to the
// write-back when the user asks for it. One instance, made by the delegate, main thread only.

#include "InPlaceReading.h"
#include "Platform/Workspace.h"
#include "Relay.h"
#include "Task.h"
#include "TerminalBridge.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <variant>

namespace corvane {

class Box;
class Indicator;
class Shown;

class InPlace : public QObject, public InPlaceReading {
    Q_OBJECT
public:
    // Where a text came from, so that its answer can be written back there. Payload texts are
    // kept exactly as read.
    struct Place {
        // A selection that can be replaced (route 5).
        struct Selection {
            Element element;
            QString selected;
        };
        // The whole text of a field with a bare caret (route 7).
        struct Field {
            Element element;
            QString value;
            std::optional<Range> range;
        };
        // The prompt box read from a terminal's screen.
        struct Row {
            Element element;
            QStringList rows;
        };
        // A draft the terminal helper handed over, its connection still open.
        struct Terminal {
            std::shared_ptr<TerminalBridge::Draft> draft;
        };
        // Text fetched with Ctrl+C (route 9).
        struct Copy {};

        std::variant<Selection, Field, Row, Terminal, Copy> at;
    };

    // What found() learned about the front application: the route to take and what it needs.
    struct Target {
        platform::Workspace::Application front;
        // The identifier the route table went by; absent when the focus lies in another process.
        std::optional<QString> bundle;
        Keyboard keyboard;
        std::optional<Seen> seen;
        int step = 9;
    };

    // The longest answer that may replace a text read from anywhere but a prompt box.
    static constexpr qint64 noLimit = std::numeric_limits<qint64>::max();
    // The longest answer written into a prompt box, and the longest field text taken whole.
    static constexpr qint64 promptLimit = 800;
    static constexpr qsizetype fieldLimit = 4000;

    InPlace(Service& service, Box& box, QObject* parent = nullptr);
    ~InPlace() override;

    // The hot key (false) and the menu item (true). Returns at once; the read runs as a task.
    void run(bool fromMenu);

    // The route table: 3 terminal, 4 password, 5 selection, 6 shown only, 7 field, 8 refused,
    // 9 copy.
    static int step(const std::optional<QString>& bundle, const std::optional<Seen>& seen);

    // Front application identifiers of terminals, and of those whose screen text shows a
    // readable prompt box; lower case.
    static const QSet<QString>& terminals();
    static const QSet<QString>& prompts();

    // The text split by whole characters into leading whitespace, the rest, and trailing
    // whitespace. A text of whitespace only is all lead.
    struct Parts {
        QString lead;
        QString core;
        QString trail;
    };
    static Parts split(const QString& text);
    // Whether every character (grapheme cluster) is whitespace; true for the empty text.
    static bool blank(const QString& text);
    // User-perceived characters.
    static qsizetype characters(const QString& text);

    Shown& shown();
    Indicator& indicator();
    // A read or a write-back runs.
    bool busy() const { return task_.running(); }
    Service::Action action() const { return action_; }
    Service& service() { return service_; }
    Box& box() { return box_; }

    // Opens the settings window (on the tab stored under "settingsTab"); set by the delegate.
    std::function<void()> openSettings;

    // The write-back: called by the result panel with the finished answer (lead and trail already
    // around it), its action, the place it goes to, the front process and the focus process of
    // the read, and whether the keys were released in time.
    void replace(const QString& text, Service::Action action, const Place& place, qint64 front, qint64 keyboard,
        bool released);

signals:
    // A read ended: with a text handed to the panel, or with a refusal (for tests and benches).
    void readDone();

private:
    static Task<void> running(InPlace* self, bool fromMenu);
    Task<void> take();
    std::optional<Target> found();
    // The route 3 branch that asks the terminal helper for its draft (integration on).
    Task<void> fromTerminal(Target target);
    void handOff(const QString& text, std::optional<Place> place, bool own, qint64 most,
        std::function<void()> cancel, const Target& target);
    // Shows a message key's text in the indicator.
    void say(const char* key);

    // The write-back's own steps.
    QString named(const char* key) const;
    // Shows the text of a write-back key, with ".prompt" after an improve.
    void notify(const char* key);
    static Task<void> toTerminal(InPlace* self, std::shared_ptr<TerminalBridge::Draft> draft, QString text,
        bool released);
    static Task<void> writeBack(InPlace* self, QString text, Place place, qint64 front, qint64 keyboard);
    Task<void> paste(QString text, Place place, qint64 front, qint64 keyboard);
    Task<void> typed(QString text, Element element, QStringList rows, qint64 front);

    Service& service_;
    Box& box_;
    Job task_;
    Service::Action action_ = Service::Action::translate;
    std::unique_ptr<Indicator> indicator_;
    std::unique_ptr<Shown> shown_;
    TerminalBridge terminal_;
};

} // namespace corvane
