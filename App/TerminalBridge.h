#pragma once

// The application's side of the terminal route: a capture leaves a short-lived ticket in the
// bridge folder and types Control-X, Control-E into the terminal, whose shell integration starts
// the helper; the helper's request is checked and becomes a `Draft`, through which the answer
// goes back later. Main thread only; the socket work of a replace runs on a thread of its own.

#include "InPlaceReading.h"
#include "Task.h"

#include <TerminalProtocol/TerminalWire.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

class TerminalBridge : public QObject {
    Q_OBJECT
public:
    using Element = InPlaceReading::Element;

    // A draft accepted from the helper, whose connection stays open, unanswered, until the draft
    // is replaced or cancelled. Dropping the last reference closes it without a reply.
    class Draft {
    public:
        Draft(QString text, std::shared_ptr<TerminalWire::Connection> connection);
        ~Draft();
        Draft(const Draft&) = delete;
        Draft& operator=(const Draft&) = delete;

        // Exactly as the helper sent it, white space included.
        const QString& text() const { return text_; }
        // Sends the answer; true only when the helper confirms that it wrote it. Once per draft.
        Task<bool> replace(QString with);
        // Tells the helper that nothing will come. Once per draft, never after replace.
        void cancel();

    private:
        QString text_;
        std::shared_ptr<TerminalWire::Connection> connection_;
        bool finished_ = false;
    };

    static constexpr std::chrono::milliseconds ticketLife{3000};
    static constexpr std::chrono::milliseconds deadline{2000};
    static constexpr int replaceTimeoutSeconds = 2;
    // Ancestors looked up at most when placing the helper in the terminal's process tree.
    static constexpr int mostLookups = 64;

    TerminalBridge();
    ~TerminalBridge() override;

    // Sets the helper off in the terminal `front` and waits for its draft; none when the keys
    // stayed down, focus moved, the bridge could not start or no acceptable draft came in time.
    Task<std::shared_ptr<Draft>> capture(qint64 front, Element element);

    // The draft rules: false for a text that the route refuses (empty once trimmed, a command,
    // a pasted-block placeholder, control characters).
    static bool acceptable(const QString& text);
    // `pid` is `terminal` or descends from it within the lookup limit.
    static bool descends(qint64 pid, qint64 terminal);
    // `pid` is in front, no panel of ours has the keyboard, and focus is where it was.
    static bool stillFocused(qint64 pid, const Element& element);

    bool capturing() const { return pending_.has_value(); }

private:
    struct Pending {
        std::filesystem::path folder;
        std::string token;
        qint64 front = 0;
        Element element;
        Resolver<std::shared_ptr<Draft>> resume;
    };

    void receive(TerminalWire::Request request, std::shared_ptr<TerminalWire::Connection> connection);
    void complete(std::shared_ptr<Draft> draft);
    bool listening(const std::filesystem::path& folder);

    std::unique_ptr<TerminalWire::Listener> listener_;
    std::optional<Pending> pending_;
    // Ends a capture that no acceptable helper reached in time.
    QTimer deadline_;
};

} // namespace corvane
