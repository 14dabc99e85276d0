/*
 * Carries out one HTTP/1.1 request on a Qt socket of its own and hands the answer to a coroutine
 * as it arrives. The constructor composes the whole request and starts connecting, and `send`
 * writes it once the connection is ready. Socket handlers gather raw bytes in `in_`, and `parse`
 * moves them through `stage_`, from head to body to done or failed, leaving decoded content in
 * `body_`. `head` and `read` look at that state and sleep in `progress` until a handler calls
 * `notify`. The first outcome stands: once done or failed, the stage does not change again.
 */
#include "HttpExchange.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>

namespace corvane::http {

namespace {

// Translates socket errors into the reply errors that `fail` stores. The three TLS errors share
// one code, and those without a counterpart become `UnknownNetworkError`. A close by the remote
// host normally does not get here, since `socketFailed` passes it to `closed`.
QNetworkReply::NetworkError networkError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// A field name or value that would end its line early and smuggle in another.
bool breaksLine(const QByteArray& bytes)
{
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

// The line (ended by LF or CR LF) that starts at `from`, without its terminator; returns where
// the next line starts, or -1 while the line is incomplete.
qsizetype nextLine(const QByteArray& in, QByteArray& line, qsizetype from = 0)
{
    // For "a\r\nb" read from 0, the LF is at 2: the line is "a" and the next one starts at 3. An
    // incomplete line leaves `line` untouched.
    const qsizetype end = in.indexOf('\n', from);
    if (end < 0)
        return -1;
    line = in.mid(from, end - from);
    if (line.endsWith('\r'))
        line.chop(1);
    return end + 1;
}

// Parses an unsigned number strictly: "1a" is 26 in base 16 and nothing in base 10. The limit of
// 15 digits rules out overflow, as even 15 hex digits stay below 2^60.
std::optional<qint64> number(const QByteArray& digits, int base)
{
    // Signs, prefixes and spaces that the library's conversion would allow are not HTTP.
    if (digits.isEmpty() || digits.size() > 15)
        return std::nullopt;
    for (const char c : digits) {
        const bool digit = c >= '0' && c <= '9';
        const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !(base == 16 && hex))
            return std::nullopt;
    }
    return digits.toLongLong(nullptr, base);
}

} // namespace

// May fail before there is a socket. Nobody is waiting yet, so there is no `notify`: the stored
// error comes out of `head` or `read`.
Exchange::Exchange(const QNetworkRequest& request, const QByteArray& method, const QByteArray& body)
{
    const QUrl url = request.url();
    timeout_ = request.transferTimeout();
    idle_.setSingleShot(true);
    QObject::connect(&idle_, &QTimer::timeout, &context_, [this] { expired(); });

    const QString scheme = url.scheme().toLower();
    const bool tls = scheme == QLatin1String("https");
    if (!tls && scheme != QLatin1String("http")) {
        fail(QNetworkReply::ProtocolUnknownError, false, QStringLiteral("Unsupported protocol"));
        return;
    }

    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    // The request line needs a path even when the URL has none.
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    // `QUrl` gives an IPv6 address without its brackets, so a colon here means one: "::1" with
    // port 8080 becomes "[::1]:8080".
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());

    request_ = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const QByteArray& name : request.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        // These four are decided here, from the URL, the body and the one-request connection. A
        // caller's copy would repeat or contradict them.
        if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "transfer-encoding")
            continue;
        const QByteArray value = request.rawHeader(name);
        if (breaksLine(name) || breaksLine(value)) {
            fail(QNetworkReply::ProtocolInvalidOperationError, false, QStringLiteral("Invalid header field"));
            return;
        }
        request_ += name + ": " + value + "\r\n";
    }
    // An empty POST or PUT still states a length of 0, while other methods without a body leave
    // the field out.
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        request_ += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // One exchange per connection: the end of the connection never has to be told from a pause.
    request_ += "Connection: close\r\n\r\n" + body;

    if (tls) {
        auto* socket = new QSslSocket;
        socket_ = socket;
        // `encrypted` comes after the handshake, whereas `connected` would come before it.
        QObject::connect(socket, &QSslSocket::encrypted, &context_, [this] { send(); });
    } else {
        socket_ = new QTcpSocket;
        QObject::connect(socket_, &QTcpSocket::connected, &context_, [this] { send(); });
    }
    QObject::connect(socket_, &QIODevice::readyRead, &context_, [this] { arrived(); });
    // Bytes leaving count as activity too, so a long upload does not time out while it moves.
    QObject::connect(socket_, &QIODevice::bytesWritten, &context_, [this] { sinceData_.restart(); });
    QObject::connect(socket_, &QAbstractSocket::disconnected, &context_, [this] {
        closed();
        notify();
    });
    QObject::connect(socket_, &QAbstractSocket::errorOccurred, &context_, [this] {
        socketFailed();
        notify();
    });

    // Started before connecting, so the time limit covers name lookup, connection and handshake as
    // well. A timeout of 0 means no limit.
    sinceData_.start();
    if (timeout_ > 0)
        idle_.start(int(timeout_));
    if (tls)
        static_cast<QSslSocket*>(socket_)->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    else
        socket_->connectToHost(url.host(), quint16(url.port(80)));
}

Exchange::~Exchange()
{
    if (!socket_)
        return;
    // Possibly inside one of the socket's own signals: it is stopped now and deleted later.
    release();
    socket_->deleteLater();
}

// Suspends the reader until the next `notify`. There is one `wake_`, hence room for one waiting
// reader at a time. The returned function clears it when the wait ends, so that a later event does
// not wake a finished wait. The deduced return type requires this definition to stand before
// `head` and `read`.
auto Exchange::progress()
{
    return waitFor<void>([this](Resolver<void> done) -> std::function<void()> {
        wake_ = [done] { done(); };
        return [this, done] {
            wake_ = nullptr;
            // Ended by a cancel or by the reader going away: the transfer ends too.
            if (done.abandoned())
                abort();
        };
    });
}

// Waits until the head is parsed. If the exchange failed after a status or some body had arrived,
// this returns normally, and `read` throws the error once those bytes are handed over.
Task<void> Exchange::head()
{
    while (stage_ == Stage::head)
        co_await progress();
    if (stage_ == Stage::failed && !status_ && body_.isEmpty())
        throw *error_;
}

// Returns what is buffered, at most `most` bytes, or all of it when `most` is negative; an empty
// array means the end. With 10 bytes buffered and `most` 4, calls give 4, 4 and 2 bytes. Buffered
// bytes go out before the end or an error is reported. A `most` of 0 would also give an empty
// array, which looks like the end.
Task<QByteArray> Exchange::read(qint64 most)
{
    for (;;) {
        if (!body_.isEmpty()) {
            if (most < 0 || most >= body_.size())
                co_return std::exchange(body_, QByteArray());
            QByteArray part = body_.left(most);
            body_.remove(0, most);
            co_return part;
        }
        if (stage_ == Stage::done)
            co_return QByteArray();
        if (stage_ == Stage::failed)
            throw *error_;
        co_await progress();
    }
}

void Exchange::send()
{
    // The wait for the answer gets the full time limit, whatever connecting took.
    sinceData_.restart();
    socket_->write(std::exchange(request_, QByteArray()));
}

void Exchange::arrived()
{
    sinceData_.restart();
    if (in_.isEmpty())
        in_ = socket_->readAll();
    else
        in_ += socket_->readAll();
    parse();
    notify();
}

// The connection's end completes the answer just when nothing else marks its end. With a stated
// length of 100 and 60 bytes received, the 60 remain readable and `read` then throws
// `RemoteHostClosedError`.
void Exchange::closed()
{
    if (stage_ == Stage::done || stage_ == Stage::failed)
        return;
    // Bytes may still sit in the socket's buffer, and they can complete the answer.
    in_ += socket_->readAll();
    parse();
    if (stage_ == Stage::body && framing_ == Framing::close)
        finish();
    else if (stage_ != Stage::done && stage_ != Stage::failed)
        fail(QNetworkReply::RemoteHostClosedError, false, QStringLiteral("Connection closed"));
}

void Exchange::socketFailed()
{
    // For an answer without a length this is the normal ending, so `closed` decides whether it is
    // an error.
    if (socket_->error() == QAbstractSocket::RemoteHostClosedError) {
        closed();
        return;
    }
    if (stage_ == Stage::done || stage_ == Stage::failed)
        return;
    const auto error = socket_->error();
    fail(networkError(error), error == QAbstractSocket::SocketTimeoutError, socket_->errorString());
}

void Exchange::expired()
{
    if (stage_ == Stage::done || stage_ == Stage::failed)
        return;
    // Data seen since the timer started moves the deadline instead of restarting the timer for
    // every read.
    const qint64 left = timeout_ - sinceData_.elapsed();
    // With a limit of 30 s and the last data 10 s after the start, the timer fires at 30 s, finds
    // 20 s of silence and runs for 10 s more. The limit is thus on silence, not on the total time.
    if (left > 0) {
        idle_.start(int(left));
        return;
    }
    fail(QNetworkReply::TimeoutError, true, QStringLiteral("Timed out"));
    notify();
}

void Exchange::parse()
{
    // Loops because an interim answer is consumed without leaving the head stage, and the next
    // head may already be in the buffer.
    while (stage_ == Stage::head) {
        if (!parseHead())
            return;
    }
    if (stage_ != Stage::body)
        return;
    switch (framing_) {
    case Framing::close:
        body_ += std::exchange(in_, QByteArray());
        break;
    case Framing::length: {
        // Bytes beyond the stated length stay in `in_`, where `finish` drops them.
        const qint64 take = std::min<qint64>(remaining_, in_.size());
        body_ += in_.left(take);
        in_.remove(0, take);
        remaining_ -= take;
        if (remaining_ == 0)
            finish();
        break;
    }
    case Framing::chunked:
        // Each call takes one step and returns false when it needs more bytes or has failed. The
        // stage is checked too, because the step that finishes returns true.
        while (stage_ == Stage::body && parseChunked()) {
        }
        break;
    }
}

// Returns true when it got past a head, or found that there is none, and false when it needs more
// bytes or has failed.
bool Exchange::parseHead()
{
    static const QByteArray http = "HTTP/";
    // Compares just the bytes that are there: "HT" may still become a head, while "<h" cannot.
    const qsizetype seen = std::min(in_.size(), http.size());
    if (in_.left(seen) != http.left(seen)) {
        // Not HTTP: whatever came is the body, up to the end of the connection.
        framing_ = Framing::close;
        stage_ = Stage::body;
        return true;
    }

    // Nothing leaves `in_` before the blank line is found, so an incomplete head is simply read
    // again from the start when more bytes come.
    QList<QByteArray> lines;
    QByteArray line;
    qsizetype at = 0;
    for (;;) {
        const qsizetype next = nextLine(in_, line, at);
        if (next < 0) {
            if (in_.size() > headLimit)
                fail(QNetworkReply::ProtocolFailure, false, QStringLiteral("Answer head too long"));
            return false;
        }
        at = next;
        // Checked here as well, since a head that arrives complete in one go can also be too long.
        if (at > headLimit) {
            fail(QNetworkReply::ProtocolFailure, false, QStringLiteral("Answer head too long"));
            return false;
        }
        if (line.isEmpty())
            break;
        lines.append(line);
    }
    in_.remove(0, at);

    // "HTTP/1.1 200 OK": a version, a space, three digits, then a space and a reason or nothing.
    const QByteArray& statusLine = lines.value(0);
    // The size comes first, so that the indexes are in range. "HTTP/1.1 200" has exactly 12 bytes,
    // with the dot at 6, the space at 8 and the code from 9 to 11.
    const bool wellFormed = statusLine.size() >= 12 && statusLine[6] == '.' && statusLine[8] == ' '
        && (statusLine.size() == 12 || statusLine[12] == ' ');
    const auto code = wellFormed ? number(statusLine.mid(9, 3), 10) : std::nullopt;
    if (!code) {
        fail(QNetworkReply::ProtocolFailure, false, QStringLiteral("Malformed status line"));
        return false;
    }
    if (*code >= 100 && *code < 200)
        return true; // an interim answer; the final head follows

    QByteArray coding;
    std::optional<qint64> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Skips lines with no colon or with nothing before it.
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "transfer-encoding") {
            coding = value.toLower();
        } else if (name == "content-length") {
            const auto parsed = number(value, 10);
            // A repeated length is accepted when it agrees with the first; two different ones
            // leave the end of the body unclear.
            if (!parsed || (length && *length != *parsed)) {
                fail(QNetworkReply::ProtocolFailure, false, QStringLiteral("Invalid content length"));
                return false;
            }
            length = parsed;
        }
    }

    status_ = int(*code);
    stage_ = Stage::body;
    // 204 and 304 have no body, whatever their fields say. Otherwise chunked coding goes before a
    // stated length, and it must be the last coding listed, as in "gzip, chunked". With neither,
    // the body runs to the end of the connection.
    if (*code == 204 || *code == 304) {
        finish();
    } else if (coding.split(',').constLast().trimmed() == "chunked") {
        framing_ = Framing::chunked;
        chunk_ = Chunk::size;
    } else if (length) {
        framing_ = Framing::length;
        remaining_ = *length;
        if (remaining_ == 0)
            finish();
    } else {
        framing_ = Framing::close;
    }
    return true;
}

// Takes one step through a chunked body. "5\r\nhello\r\n0\r\n\r\n" goes through size 5, the data,
// its line end, size 0, and then the trailer, whose empty line finishes the exchange.
bool Exchange::parseChunked()
{
    QByteArray line;
    switch (chunk_) {
    case Chunk::size: {
        const qsizetype next = nextLine(in_, line);
        if (next < 0) {
            if (in_.size() > headLimit)
                fail(QNetworkReply::ProtocolFailure, false, QStringLiteral("Chunk line too long"));
            return false;
        }
        in_.remove(0, next);
        // Anything after a semicolon is an extension and is ignored: "1a;x=y" is a chunk of 26
        // bytes.
        if (const qsizetype extension = line.indexOf(';'); extension >= 0)
            line.truncate(extension);
        const auto size = number(line.trimmed(), 16);
        if (!size) {
            fail(QNetworkReply::ProtocolFailure, false, QStringLiteral("Invalid chunk size"));
            return false;
        }
        remaining_ = *size;
        chunk_ = remaining_ == 0 ? Chunk::trailer : Chunk::data;
        return true;
    }
    case Chunk::data: {
        if (in_.isEmpty())
            return false;
        const qint64 take = std::min<qint64>(remaining_, in_.size());
        // When the whole buffer belongs to this chunk and no content is waiting, it is handed over
        // without copying.
        if (take == in_.size() && body_.isEmpty())
            body_ = std::exchange(in_, QByteArray());
        else {
            body_ += in_.left(take);
            in_.remove(0, take);
        }
        remaining_ -= take;
        // With 100 bytes due and 40 here, 60 remain and the state stays `data`; the next call
        // finds `in_` empty and waits.
        if (remaining_ == 0)
            chunk_ = Chunk::end;
        return true;
    }
    case Chunk::end:
        // A lone CR may be the first half of a CR LF, so it waits for the next byte instead of
        // failing.
        if (in_.startsWith("\r\n"))
            in_.remove(0, 2);
        else if (in_.startsWith('\n'))
            in_.remove(0, 1);
        else if (in_.isEmpty() || in_ == "\r")
            return false;
        else {
            fail(QNetworkReply::ProtocolFailure, false, QStringLiteral("Chunk not terminated"));
            return false;
        }
        chunk_ = Chunk::size;
        return true;
    case Chunk::trailer:
        const qsizetype next = nextLine(in_, line);
        if (next < 0) {
            if (in_.size() > headLimit)
                fail(QNetworkReply::ProtocolFailure, false, QStringLiteral("Trailer too long"));
            return false;
        }
        in_.remove(0, next);
        // Trailer fields are read past and dropped; the empty line ends the answer.
        if (line.isEmpty())
            finish();
        return true;
    }
    return false;
}

// Ends the exchange without waiting for the server to close. `body_` is kept for the reader, and
// waking it is left to the handler.
void Exchange::finish()
{
    stage_ = Stage::done;
    idle_.stop();
    in_.clear();
    release();
}

void Exchange::fail(QNetworkReply::NetworkError code, bool timedOut, const QString& message)
{
    // Keeps the first outcome, so a cancel after the end changes nothing. Content already in
    // `body_` stays readable.
    if (stage_ == Stage::done || stage_ == Stage::failed)
        return;
    stage_ = Stage::failed;
    error_.emplace(code, timedOut, message);
    idle_.stop();
    release();
}

// Silences and closes the socket but does not delete it, as the destructor does that. Calling it
// again does no harm.
void Exchange::release()
{
    if (!socket_)
        return;
    // Unheard first: closing may signal at once, and the handler that got here is still running.
    QObject::disconnect(socket_, nullptr, &context_, nullptr);
    socket_->abort();
}

void Exchange::abort()
{
    fail(QNetworkReply::OperationCanceledError, false, QStringLiteral("Cancelled"));
}

// Wakes the waiting reader, if there is one. `wake_` is emptied before the call because the reader
// may start a new wait inside it and store its own.
void Exchange::notify()
{
    // Last in every handler: the reader may run to its end, and free this exchange, inside.
    if (auto wake = std::exchange(wake_, nullptr))
        wake();
}

} // namespace corvane::http
