#pragma once

// HTTP for the relay on libcurl's multi interface, driven by the main thread's event loop: a
// socket notifier per connection and one timer. Connections (and TLS sessions) are kept and
// reused across requests; each request takes the proxy the system's settings give for its
// address. Bytes reach the reader on the main thread as soon as curl hands them over; nothing
// runs inside curl's callbacks except copying them.

#include "Task.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace corvane::net {

// A transfer that failed below HTTP: the peer or its proxy could not be reached, went silent,
// broke off or failed the TLS check.
class TransportError : public std::runtime_error {
public:
    TransportError(bool timedOut, const std::string& message) : std::runtime_error(message), timedOut_(timedOut) {}
    bool timedOut() const { return timedOut_; }

private:
    bool timedOut_;
};

struct Request {
    // Which redirects are followed: all of them, as HTTP says (a POST may become a GET), or only
    // 307 and 308, which keep the method and the body.
    enum class Redirects { all, keepingBody };

    QByteArray method = "GET";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Redirects redirects = Redirects::all;
    // The longest silence from the peer before the transfer counts as timed out.
    std::chrono::milliseconds idleTimeout{60000};
};

class Exchange {
public:
    // Starts at once.
    explicit Exchange(Request request);
    // A transfer still running is stopped.
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Waits for the answer's final head. Throws TransportError.
    Task<void> head();
    // The answer's status; none when the answer is not HTTP, whose bytes then make the body.
    std::optional<int> status() const;
    // The next bytes of the body as they arrive, at most `most` (all there are when negative);
    // empty once the body is complete. When the transfer fails, the bytes that came before are
    // still returned, then TransportError is thrown.
    Task<QByteArray> read(qint64 most = -1);

    // The reader wants no more, but the peer is about to end the answer: once this exchange is
    // gone, the rest (a little, for a moment) is let through so that the connection is kept.
    void keepConnection();

    // Body bytes held for a reader that has not taken them yet; beyond it the transfer pauses.
    static constexpr qsizetype holdLimit = 1 << 20;
    // Body bytes after which a waiting reader is handed them.
    static constexpr qsizetype handLimit = 64 << 10;
    // The most taken from the socket in one read: a waiting reader is handed the body after one.
    static constexpr qsizetype readSize = handLimit;

    struct State;

private:
    auto progress();
    std::shared_ptr<State> state_;
};

} // namespace corvane::net
