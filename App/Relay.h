#pragma once

// The relay client: the status query, the streamed rewrite and the deletion of the account's data.

#include "Task.h"
#include "Transport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <variant>

namespace corvane {

// The relay's answer to the status query (Service::Status).
struct ServiceStatus {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
public:
    // Identifies the installation's account on the relay.
    QString id;
    bool operator==(const ServiceStatus&) const = default;
};

class Service : public QObject {
    Q_OBJECT
    // Invalid until the first status arrives, then a Service::Status.
    Q_PROPERTY(QVariant status READ statusValue NOTIFY statusChanged)
    Q_PROPERTY(bool needsUpdate READ needsUpdate NOTIFY needsUpdateChanged)

public:
    enum class Action { translate, improve };
    Q_ENUM(Action)
    static QString raw(Action action);
    static std::optional<Action> action(const QString& raw);

    using Status = ServiceStatus;

    // The one error of the relay client; the cases keep this order.
    class Failure : public std::exception {
    public:
        struct TooLong {
            qint64 max = 4000;
            bool operator==(const TooLong&) const = default;
        };
        struct Limit {
            QString why;
            std::optional<QDateTime> resets;
            bool operator==(const Limit&) const = default;
        };
        struct Unreachable {
            // What stands between the user and the relay, so that the message names it.
            enum class Cause { network, noRelay, keyring };
            Cause cause = Cause::network;
            bool operator==(const Unreachable&) const = default;
        };
        struct NoAnswer { bool operator==(const NoAnswer&) const = default; };
        struct Refused { bool operator==(const Refused&) const = default; };
        struct Slow { bool operator==(const Slow&) const = default; };
        struct Update { bool operator==(const Update&) const = default; };
        struct Cut { bool operator==(const Cut&) const = default; };
        using Case = std::variant<TooLong, Limit, Unreachable, NoAnswer, Refused, Slow, Update, Cut>;
        enum class Kind { tooLong, limit, unreachable, noAnswer, refused, slow, update, cut };

        Failure(Case which) : which_(std::move(which)) {}
        static Failure tooLong(qint64 max) { return Failure(TooLong{max}); }
        static Failure limit(QString why, std::optional<QDateTime> resets) { return Failure(Limit{std::move(why), std::move(resets)}); }
        static Failure unreachable(Unreachable::Cause cause = Unreachable::Cause::network) { return Failure(Unreachable{cause}); }
        static Failure noAnswer() { return Failure(NoAnswer{}); }
        static Failure refused() { return Failure(Refused{}); }
        static Failure slow() { return Failure(Slow{}); }
        static Failure update() { return Failure(Update{}); }
        static Failure cut() { return Failure(Cut{}); }

        const Case& which() const { return which_; }
        Kind kind() const { return Kind(which_.index()); }
        const char* what() const noexcept override;
        bool operator==(const Failure& other) const { return which_ == other.which_; }

    private:
        Case which_;
    };

    // A transfer that failed below HTTP. Writes map it to a Failure; the deletion passes it on.
    using TransportError = net::TransportError;

    using Piece = std::function<void(const QString&)>;

    explicit Service(QObject* parent = nullptr);
    ~Service() override;

    const std::optional<Status>& status() const { return status_; }
    // When `status` was last set; far in the past until then.
    QDateTime statusAt() const { return statusAt_; }
    bool needsUpdate() const { return needsUpdate_; }

    // Queries the relay's status; never fails (a cancel still ends it).
    Task<void> refresh();
    // Asks the relay to delete the account's data. Throws Failure, or TransportError unchanged.
    Task<void> deleteData();
    // A deletion the user confirmed: the service carries it to its end whatever becomes of the
    // window that asked, and tells its outcome with deletionEnded.
    void startDeletion();
    // The outcome of the last deletion (true: deleted) while no window has shown it yet; taking
    // it marks it shown.
    std::optional<bool> takeUnshownDeletion() { return std::exchange(unshownDeletion_, std::nullopt); }
    // Streams a rewrite of `text`, handing each piece to `piece` on the main thread as it arrives.
    // Returns when the relay says the answer is done; every other end throws, a Failure for
    // everything the relay or the network does.
    Task<void> write(QString text, Action action, QString to, bool hinted, Piece piece);

    // The longest status or deletion answer read; a longer one counts as no answer.
    static constexpr qsizetype bodyLimit = 8 * 1024;

    // How long any one wait for data may last (60 s); tests shorten it.
    void setIdleTimeout(std::chrono::milliseconds timeout) { idleTimeout_ = timeout; }

signals:
    void statusChanged();
    void needsUpdateChanged();
    void deletionEnded(bool deleted);

private:
    QVariant statusValue() const;
    void setStatus(Status status);
    void setNeedsUpdate(bool value);

    Task<net::Request> request(QByteArray method, QString path);
    Task<void> stream(QString text, Action action, QString to, bool hinted, Piece piece);
    static Task<Failure> refusal(net::Exchange& answer);
    // The body of a status or deletion answer; none when it runs past `bodyLimit`.
    static Task<std::optional<QByteArray>> wholeBody(net::Exchange& answer);
    static Task<void> deleting(Service* self);

    std::chrono::milliseconds idleTimeout_{60000};
    std::optional<Status> status_;
    QDateTime statusAt_;
    bool needsUpdate_ = false;
    QList<Job> deletions_;
    std::optional<bool> unshownDeletion_;
};

namespace relay {

// Splits a byte stream into lines ended by LF, CR LF or CR, across chunk boundaries. Lines are
// handed out in place, copied only when they span two chunks.
class LineReader {
public:
    // The longest line kept; a longer one is a broken stream, not a line to hold whole.
    static constexpr qsizetype limit = 1 << 20;

    // Takes the next bytes of the stream, once `next` has handed out every line before them.
    void feed(QByteArray bytes);
    // The stream ended: a last line without a terminator counts too.
    void finish();
    // The next complete line, valid until the next call of any member; none when the bytes so
    // far complete no further line, and none from the line that exceeds `limit` on.
    std::optional<QByteArrayView> next();
    // A line exceeded `limit`.
    bool overflowed() const { return overflowed_; }

private:
    QByteArray chunk_;
    qsizetype at_ = 0;
    // The start of a line that began in an earlier chunk.
    QByteArray pending_;
    // `pending_` was handed out whole and is cleared by the next call.
    bool handedOut_ = false;
    bool afterCR_ = false;
    bool ended_ = false;
    bool overflowed_ = false;
};

// The outcome of one stream line.
struct Event {
    std::optional<QString> text;
    bool done = false;
    std::optional<QString> error;
};
// None for a line that carries no event: not "data:", or a payload that does not decode.
std::optional<Event> event(QByteArrayView line);
// Reads the text of a line that is a text event of the common shape, {"text":"..."} without a
// \u escape, into `out`, as event() would read it: a flood of pieces costs no event and no parse.
// False for any other line, `out` then holding nothing of use.
bool plainText(QByteArrayView line, QString& out);

// The failure a refused answer maps to: `status` none when the answer is not HTTP, `body` at
// most the first 1024 bytes.
Service::Failure refusalFor(std::optional<int> status, const QByteArray& body);

// The relay address for a path below the base, with exactly one slash between them.
QUrl address(const QUrl& base, const QString& path);

} // namespace relay

} // namespace corvane
