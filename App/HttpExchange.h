#pragma once

// One HTTP/1.1 exchange on a connection of its own, read on the calling thread. A streamed answer
// reaches its reader straight from the socket, without a hand-over from a network thread.

#include "Task.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <stdexcept>

class QTcpSocket;

namespace corvane::http {

// A transfer that failed below HTTP: the peer could not be reached, went silent or broke off.
class TransportError : public std::runtime_error {
public:
    TransportError(QNetworkReply::NetworkError code, bool timedOut, const QString& message)
        : std::runtime_error(message.toStdString()), code_(code), timedOut_(timedOut) {}
    QNetworkReply::NetworkError code() const { return code_; }
    bool timedOut() const { return timedOut_; }

private:
    QNetworkReply::NetworkError code_;
    bool timedOut_;
};

class Exchange {
public:
    // Starts at once: connects to the request's host, then sends `method` with the request's
    // headers and `body`. The request's transfer time-out bounds every wait for the peer; data
    // in either direction starts it again.
    Exchange(const QNetworkRequest& request, const QByteArray& method, const QByteArray& body);
    // A transfer still running is aborted.
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Waits for the answer's head. Throws TransportError.
    Task<void> head();
    // The answer's status; none when the answer is not HTTP, whose bytes then make the body.
    std::optional<int> status() const { return status_; }
    // The next bytes of the body as they arrive, at most `most` (all there are when negative);
    // empty once the body is complete. When the transfer fails, the bytes that came before are
    // still returned, then TransportError is thrown.
    Task<QByteArray> read(qint64 most = -1);

    // Largest head (status line and fields, or one chunk line) accepted.
    static constexpr qsizetype headLimit = 64 * 1024;

private:
    enum class Stage { head, body, done, failed };
    enum class Framing { length, chunked, close };
    enum class Chunk { size, data, end, trailer };

    auto progress();
    void send();
    void arrived();
    void closed();
    void expired();
    void parse();
    bool parseHead();
    bool parseChunked();
    void finish();
    void fail(QNetworkReply::NetworkError code, bool timedOut, const QString& message);
    void socketFailed();
    void notify();
    void abort();
    void release();

    // Receiver of the socket's signals: gone with the exchange, so nothing calls back into it.
    QObject context_;
    QTcpSocket* socket_ = nullptr;
    QByteArray request_;
    QTimer idle_;
    QElapsedTimer sinceData_;
    qint64 timeout_ = 0;

    Stage stage_ = Stage::head;
    Framing framing_ = Framing::close;
    Chunk chunk_ = Chunk::size;
    qint64 remaining_ = 0;
    std::optional<int> status_;
    QByteArray in_;   // received, not yet parsed
    QByteArray body_; // body bytes not yet read
    std::optional<TransportError> error_;
    std::function<void()> wake_;
};

} // namespace corvane::http
