/*
 * Runs one capture at a time: it writes a ticket with a fresh token, sends the key chords to the
 * terminal and suspends the caller until a request, the deadline or a cancellation ends the wait.
 * Requests from the listener are queued to the main event loop, where token, ancestry and focus
 * are checked against the pending capture. An accepted text and its open connection become the
 * draft handed to the caller. That draft later answers at most once, by replace or by cancel.
 */
#include "TerminalBridge.h"

#include "Await.h"
#include "Panel.h"
#include "Paste.h"
#include "Platform/Processes.h"
#include "Platform/Workspace.h"
#include "TerminalForeground.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace fs = std::filesystem;
using platform::Processes;
using platform::Workspace;

namespace {

// The canonical text form: 36 characters, upper-case hexadecimal, hyphens between the groups.
std::string newToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// A complete file with mode 0600 beside the ticket, then renamed over it, so that the helper
// never reads half a ticket.
bool writeTicket(const fs::path& folder, const std::string& content)
{
    const fs::path target = folder / "pending";
    const fs::path temporary = folder / ("pending." + newToken());
    // O_EXCL and O_NOFOLLOW make this fail on a name that exists, even as a link, so the content
    // can only go into a file created here.
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return false;
    std::string_view rest = content;
    bool written = true;
    while (!rest.empty()) {
        const ssize_t count = ::write(descriptor, rest.data(), rest.size());
        if (count < 0 && errno == EINTR)
            continue;
        // A count of zero is treated as failure too, since retrying it could loop forever.
        if (count <= 0) {
            written = false;
            break;
        }
        // A write may take only part: if 60 of 100 bytes went out, the next round starts at the
        // 61st.
        rest.remove_prefix(std::size_t(count));
    }
    if (::close(descriptor) != 0)
        written = false;
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // When this fails the ticket is already in place, so the caller has to remove it after a false
    // result as well.
    return ::chmod(target.c_str(), 0600) == 0;
}

void removeTicket(const fs::path& folder)
{
    std::error_code ignored;
    fs::remove(folder / "pending", ignored);
}

void refuse(TerminalWire::Connection& connection)
{
    // The peer may have gone already. A failed send is ignored so that the connection is closed in
    // every case.
    try {
        connection.send(TerminalWire::Reply("cancel"));
    } catch (...) {
    }
    connection.close();
}

// The white space that surrounds a draft: space separators, line and paragraph separators,
// U+0009 to U+000D and U+0085.
bool isSpace(char32_t c)
{
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

TerminalBridge::Draft::Draft(QString text, std::shared_ptr<TerminalWire::Connection> connection)
    : text_(std::move(text)), connection_(std::move(connection))
{
}

TerminalBridge::Draft::~Draft() = default;

Task<bool> TerminalBridge::Draft::replace(QString with)
{
    if (finished_)
        co_return false;
    // Set before the coroutine suspends, so a second replace or a cancel during the wait returns
    // at once.
    finished_ = true;
    // The worker thread shares ownership of the connection and has its own copy of the text, so it
    // needs nothing from the draft, which may be gone before the helper answers.
    std::shared_ptr<TerminalWire::Connection> connection = connection_;
    const std::string text = with.toStdString();
    // The helper may take its time writing; the main thread waits for it without blocking.
    auto arm = [connection, text](Resolver<bool> done) {
        std::thread([connection, text, done] {
            bool applied = false;
            // A timeout, a broken connection or an unreadable reply leaves applied false; an
            // exception leaving the thread function would end the process.
            try {
                connection->timeout(replaceTimeoutSeconds);
                connection->send(TerminalWire::Reply("replace", text));
                applied = connection->receive<TerminalWire::Reply>().status == "applied";
            } catch (...) {
            }
            connection->close();
            // The resolver is called from the main event loop, so the awaiting coroutine is not
            // resumed on the worker thread.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [done, applied] { done(applied); },
                                      Qt::QueuedConnection);
        }).detach();
        return std::function<void()>{};
    };
    const bool applied = co_await waitFor<bool>(std::move(arm));
    co_return applied;
}

void TerminalBridge::Draft::cancel()
{
    if (finished_)
        return;
    finished_ = true;
    refuse(*connection_);
}

TerminalBridge::TerminalBridge()
{
    // As a member, the timer is destroyed before the QObject base and leaves the parent's child
    // list then, so it is not deleted twice.
    deadline_.setParent(this);
    deadline_.setObjectName(QStringLiteral("captureDeadline"));
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    deadline_.setInterval(deadline);
    connect(&deadline_, &QTimer::timeout, this, [this] { complete(nullptr); });
}

TerminalBridge::~TerminalBridge()
{
    if (pending_) {
        removeTicket(pending_->folder);
        pending_.reset();
    }
    deadline_.stop();
}

bool TerminalBridge::listening(const fs::path& folder)
{
    // The listener is made once and serves later captures too; the folder matters only on the call
    // that creates it.
    if (listener_)
        return true;
    QPointer<TerminalBridge> self(this);
    try {
        listener_ = std::make_unique<TerminalWire::Listener>(
            folder,
            [self](TerminalWire::Request request, std::shared_ptr<TerminalWire::Connection> connection) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, request = std::move(request), connection = std::move(connection)]() mutable {
                        // Without a bridge the connection goes with this call, closed unanswered.
                        if (self)
                            self->receive(std::move(request), std::move(connection));
                    },
                    Qt::QueuedConnection);
            });
    } catch (...) {
        return false;
    }
    return true;
}

Task<std::shared_ptr<TerminalBridge::Draft>> TerminalBridge::capture(qint64 front, Element element)
{
    if (pending_)
        co_return nullptr;
    const bool released = co_await Paste::letGo();
    // Focus is checked again because the user may have switched windows while the keys were coming
    // up.
    if (!released || !stillFocused(front, element))
        co_return nullptr;

    const fs::path folder = TerminalWire::directory();
    const std::string token = newToken();
    const TerminalWire::Ticket ticket{token, TerminalWire::now() + std::chrono::duration<double>(ticketLife)};
    // The listener comes first, so a helper that finds the ticket has something to connect to.
    if (!listening(folder) || !writeTicket(folder, TerminalWire::encode(ticket))) {
        removeTicket(folder);
        co_return nullptr;
    }

    QPointer<TerminalBridge> self(this);
    auto arm = [self, folder, token, front, element](Resolver<std::shared_ptr<Draft>> resume) {
        // The pending capture is stored before the keys are sent, because a request that arrives
        // without one is refused.
        self->pending_ = Pending{folder, token, front, element, resume};
        self->deadline_.start();
        // What runs in the terminal may have changed since the route was chosen.
        if (!stillFocused(front, element) || !foreground::integrated(front)) {
            self->complete(nullptr);
            return std::function<void()>{};
        }
        Paste::chord(QLatin1Char('x'), Qt::MetaModifier);
        Paste::chord(QLatin1Char('e'), Qt::MetaModifier);
        // A capture whose task is cancelled takes its ticket and deadline with it.
        return std::function<void()>([self, folder, token] {
            // The token comparison keeps a late cancellation from ending a newer capture.
            if (self && self->pending_ && self->pending_->token == token) {
                self->pending_.reset();
                self->deadline_.stop();
                removeTicket(folder);
            }
        });
    };
    std::shared_ptr<Draft> draft = co_await waitFor<std::shared_ptr<Draft>>(std::move(arm));
    co_return draft;
}

void TerminalBridge::receive(TerminalWire::Request request, std::shared_ptr<TerminalWire::Connection> connection)
{
    // A helper that fails these checks is turned away; the capture keeps waiting for the right one.
    const std::optional<std::int32_t> peer = connection->peerPID();
    // The test for a pending capture stands first because the later ones read its fields.
    if (!pending_ || request.token != pending_->token || (request.kind != "shell" && request.kind != "editor") ||
        !peer || !descends(*peer, pending_->front) || !stillFocused(pending_->front, pending_->element)) {
        refuse(*connection);
        return;
    }
    QString text = QString::fromStdString(request.text);
    if (!acceptable(text)) {
        refuse(*connection);
        complete(nullptr);
        return;
    }
    complete(std::make_shared<Draft>(std::move(text), std::move(connection)));
}

void TerminalBridge::complete(std::shared_ptr<Draft> draft)
{
    if (!pending_)
        return;
    // Copied out first, because the reset destroys the stored resolver. The state is cleared
    // before resuming, so the caller can start another capture straight away, and a second call
    // for the same capture does nothing.
    const Resolver<std::shared_ptr<Draft>> resume = pending_->resume;
    removeTicket(pending_->folder);
    pending_.reset();
    deadline_.stop();
    resume(std::move(draft));
}

bool TerminalBridge::acceptable(const QString& text)
{
    // In UTF-32 each character is one element, so the category lookups never see half a surrogate
    // pair.
    std::u32string scalars = text.toStdU32String();
    std::size_t from = 0;
    std::size_t to = scalars.size();
    while (from < to && isSpace(scalars[from]))
        ++from;
    while (to > from && isSpace(scalars[to - 1]))
        --to;
    if (from == to)
        return false;
    // Tested after trimming: "  /help" is refused, while "see /help" passes.
    if (scalars[from] == U'/' || scalars[from] == U'!')
        return false;
    // Tab, line feed and carriage return are allowed inside the text; an escape character (U+001B)
    // is not.
    for (std::size_t i = from; i < to; ++i) {
        const char32_t c = scalars[i];
        if (c != U'\t' && c != U'\n' && c != U'\r' && QChar::category(c) == QChar::Other_Control)
            return false;
    }
    // A pasted block or an attachment shows as a placeholder such as "[Pasted text #1]".
    static const QRegularExpression placeholder(QStringLiteral(R"(\[[^\]]*(?:#\d+|Pasted)[^\]]*\])"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    // "[Image #2]" matches through its number, and so does "[see #12]" in ordinary prose; "[x]"
    // does not.
    return !placeholder.match(QString::fromStdU32String(scalars.substr(from, to - from))).hasMatch();
}

bool TerminalBridge::descends(qint64 pid, qint64 terminal)
{
    // With helper 900, shell 800 and terminal 500, the walk goes 900, 800, 500 and succeeds after
    // two lookups. The limit also ends a loop of parents, which can appear when process ids are
    // reused during the walk.
    qint64 current = pid;
    for (int lookups = 0;;) {
        if (current == terminal)
            return true;
        if (current < 2)
            return false;
        const std::optional<qint64> parent = Processes::current().parentOf(current);
        if (!parent || *parent == current)
            return false;
        if (++lookups >= mostLookups)
            return false;
        current = *parent;
    }
}

bool TerminalBridge::stillFocused(qint64 pid, const Element& element)
{
    const auto front = Workspace::current().front();
    if (!front || front->pid != pid)
        return false;
    if (Panel::is(QGuiApplication::focusWindow()))
        return false;
    const InPlaceReading::Keyboard keyboard = InPlaceReading::keyboard(pid);
    if (keyboard.pid != pid)
        return false;
    // Without a recorded element, matching the process is enough.
    if (!element)
        return true;
    return keyboard.element && InPlaceReading::same(keyboard.element, element);
}

} // namespace corvane
