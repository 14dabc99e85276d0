// The streamed write against hand-written answers: HTTP framings a relay or a proxy in front of it
// may use, and broken answers.

#include "FakePlatform.h"
#include "support.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace corvane;
using namespace corvane::test;
using Failure = Service::Failure;

namespace {

// One event is a single line ended by a bare LF, with no space after the colon and no blank line
// behind it.
QByteArray data(const char* json)
{
    return QByteArray("data:") + json + "\n";
}

// The size goes out in lower-case hex: 18 bytes give "12", CRLF, the bytes, CRLF. Empty input
// would give "0" and a blank line, which is the end of a chunked body, so pass at least one byte.
QByteArray chunk(const QByteArray& bytes)
{
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

// Answers each connection with scripted bytes once the whole request is in, one piece every few
// milliseconds so that the client reads them apart, then closes.
class RawRelay {
public:
    // Port 0 lets the system pick a free one, so url() is only meaningful once listen has run
    // here. A caller may hand in its own server, which the relay then owns.
    explicit RawRelay(std::unique_ptr<QTcpServer> server = std::make_unique<QTcpServer>()) : server_(std::move(server))
    {
        server_->listen(QHostAddress::LocalHost, 0);
        QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, [this] { accept(); });
    }

    QString url(const char* scheme = "http") const
    {
        return QStringLiteral("%1://127.0.0.1:%2/").arg(scheme).arg(server_->serverPort());
    }

    // Each element is written on its own, so the places where the list is split decide where the
    // client's reads may break. An empty list closes the connection without a word. It is copied
    // once a request is complete, so set it before the client writes.
    QList<QByteArray> answer;
    // The requests read whole, in order.
    QList<QByteArray> requests;

private:
    void accept()
    {
        // Takes every connection waiting, until nextPendingConnection returns null.
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            // Shared with the handler below, so the bytes gathered so far outlive this call and
            // each connection keeps its own.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                if (!complete(*buffer))
                    return;
                requests << *buffer;
                // Without this, bytes arriving after the complete request would record it again
                // and start a second answer on the same socket.
                QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
                play(socket, answer, 0);
            });
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    static bool complete(const QByteArray& request)
    {
        // The head ends at the first blank line; until that has arrived, nothing can be said about
        // the body.
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QByteArray head = request.left(end).toLower();
        const qsizetype at = head.indexOf("content-length:");
        // 15 is the length of "content-length:". If that header is the last one, no line end
        // follows it in head, the count turns negative and mid takes the rest. Without the header
        // the length is 0 and the request is complete at its blank line.
        const qsizetype length = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        return request.size() - end - 4 >= length;
    }

    // Writes one piece, then schedules itself for the next index. When the index reaches the size
    // of the list, the connection is closed, which is also what ends an answer that carries no
    // length.
    static void play(QTcpSocket* socket, QList<QByteArray> rest, int index)
    {
        if (index == rest.size()) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(rest[index]);
        socket->flush();
        // The socket is the timer's context, so if it is deleted first the remaining pieces are
        // dropped instead of being written to a dead object.
        QTimer::singleShot(3, socket, [socket, rest, index] { play(socket, rest, index + 1); });
    }

    std::unique_ptr<QTcpServer> server_;
};

class Wire : public ::testing::Test {
protected:
    struct Written {
        Outcome outcome;
        QStringList pieces;
    };
    // Points the service at the given address, runs one write to its outcome and returns that with
    // the pieces in order of arrival. The list is shared with the callback, so it stays valid
    // however long the callback is kept.
    Written write(const QString& url)
    {
        platform.bundle.infoValues.insert("RelayURL", url);
        auto pieces = std::make_shared<QStringList>();
        Written result;
        result.outcome = finish(service.write("Hallo", Service::Action::translate, "en", false,
                                    [pieces](const QString& piece) { *pieces << piece; }),
            10000);
        result.pieces = *pieces;
        return result;
    }

    // Declared before service, so it is built first and destroyed last.
    FakePlatform platform;
    Service service;
};

TEST_F(Wire, Framings)
{
    const QByteArray events = data(R"({"text":"a"})") + data(R"({"text":"b"})") + data(R"({"done":true})");
    const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 0x1c: a size with a letter in it.
    const QByteArray padding = ": padding\n";
    // The event line is 18 bytes and the padding 10, so 28 becomes 1c, sent as 1C below. The chunk
    // is put together by hand there because the extension belongs between the size and its CRLF.
    // The padding line starts with a colon and must yield no piece.
    const QByteArray padded = QByteArray::number((data(R"({"text":"a"})") + padding).size(), 16);
    // All cases carry the same three events, so one set of expectations fits them all. In the last
    // one the size 12 (18 bytes) arrives as "1" and then "2", and a reader that settled on the
    // first digit would take a chunk of one byte.
    const struct {
        const char* name;
        QList<QByteArray> answer;
    } cases[] = {
        {"length", {"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(events.size()) + "\r\n\r\n", events}},
        {"to the end of the connection", {"HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\n\r\n", events}},
        {"chunked", {chunkedHead, chunk(data(R"({"text":"a"})")), chunk(data(R"({"text":"b"})")),
                        chunk(data(R"({"done":true})")), "0\r\n\r\n"}},
        {"interim answer, extensions, upper-case sizes, trailers, bare LF",
            {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\ntransfer-encoding: Chunked\n\n",
                padded.toUpper() + ";name=value\r\n" + data(R"({"text":"a"})") + padding + "\r\n", chunk(data(R"({"text":"b"})") + data(R"({"done":true})")),
                "0\r\nX-Trailer: 1\r\n\r\n"}},
        {"chunk size, data and terminator split across reads",
            {chunkedHead + "1", "2\r\nda", "ta:{\"text\":\"a\"}\n\r", "\n" + chunk(data(R"({"text":"b"})") + data(R"({"done":true})")) + "0\r\n\r\n"}},
    };
    for (const auto& c : cases) {
        RawRelay relay;
        relay.answer = c.answer;
        const Written written = write(relay.url());
        EXPECT_TRUE(written.outcome.finished) << c.name;
        EXPECT_FALSE(written.outcome.error) << c.name << ": " << (written.outcome.failure() ? written.outcome.failure()->what() : "other");
        EXPECT_EQ(written.pieces, QStringList({"a", "b"})) << c.name;
        // Asserted because requests[0] is read next; exactly one also shows that the write was not
        // repeated.
        ASSERT_EQ(relay.requests.size(), 1) << c.name;
        const QByteArray request = relay.requests[0];
        EXPECT_TRUE(request.startsWith("POST /v1/write HTTP/1.1\r\n")) << c.name;
        EXPECT_TRUE(request.contains("\r\nHost: " + relay.url().mid(7).chopped(1).toLatin1() + "\r\n")) << c.name;
    }
}

TEST_F(Wire, BrokenAnswers)
{
    const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // A good final event and a good end of stream, placed after a defect so that only noticing the
    // defect can make the write fail.
    const QByteArray done = chunk(data(R"({"done":true})")) + "0\r\n\r\n";
    // Bytes that never begin as HTTP expect noAnswer; silence, or HTTP that breaks off or
    // contradicts itself, expects unreachable. Pieces received before the break are still
    // expected. The last two are whole refusals: 413 takes its limit of 77 from the body, and 426
    // needs no body.
    const struct {
        const char* name;
        QList<QByteArray> answer;
        QStringList pieces;
        Failure failure;
    } cases[] = {
        {"not HTTP", {"SSH-2.0-OpenSSH_9.2\r\n"}, {}, Failure::noAnswer()},
        {"closed without a word", {}, {}, Failure::unreachable()},
        {"closed inside the head", {"HTTP/1.1 200 OK\r\nContent-Le"}, {}, Failure::unreachable()},
        {"malformed status line", {"HTTP/1.1 2000 OK\r\n\r\n"}, {}, Failure::unreachable()},
        {"head beyond 100 KiB", {"HTTP/1.1 200 OK\r\nX-Pad: " + QByteArray(200000, 'x') + "\r\n\r\n"}, {}, Failure::unreachable()},
        {"conflicting lengths", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n"}, {}, Failure::unreachable()},
        {"length cut short", {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n", data(R"({"text":"a"})")}, {"a"},
            Failure::unreachable()},
        {"chunked stream cut between chunks", {chunkedHead, chunk(data(R"({"text":"a"})"))}, {"a"}, Failure::unreachable()},
        // Each followed by a proper end, which a lax reader would take for success.
        {"chunk size that is not hex", {chunkedHead, chunk(data(R"({"text":"a"})")), "zz\r\n" + done}, {"a"},
            Failure::unreachable()},
        {"chunk size with a sign", {chunkedHead, "+" + chunk(data(R"({"done":true})")) + "0\r\n\r\n"}, {},
            Failure::unreachable()},
        {"chunk without its terminator", {chunkedHead, "5\r\nhelloXY" + done}, {}, Failure::unreachable()},
        // A line cut off by the break is not handed on.
        {"last line cut off", {chunkedHead, chunk(data(R"({"text":"a"})") + R"(data:{"text":"b"})")}, {"a"},
            Failure::unreachable()},
        {"refusal with a length", {"HTTP/1.1 413 Too Large\r\nContent-Length: 10\r\n\r\n{\"max\":77}"}, {}, Failure::tooLong(77)},
        {"refusal without a reason phrase", {"HTTP/1.1 426\r\n\r\n"}, {}, Failure::update()},
    };
    for (const auto& c : cases) {
        RawRelay relay;
        relay.answer = c.answer;
        const Written written = write(relay.url());
        EXPECT_TRUE(written.outcome.finished) << c.name;
        EXPECT_EQ(written.outcome.failure(), c.failure) << c.name;
        EXPECT_EQ(written.pieces, c.pieces) << c.name;
    }
}

// An answer without a status line is not HTTP, whatever its bytes would pass for: a status, a
// deletion's success, a whole stream.
TEST_F(Wire, AnswerThatIsNotHttp)
{
    RawRelay status;
    status.answer = {R"({"id":"not http"})"};
    // Set by hand because refresh and deleteData do not go through write().
    platform.bundle.infoValues.insert("RelayURL", status.url());
    EXPECT_TRUE(finish(service.refresh()).finished);
    EXPECT_FALSE(service.status());
    EXPECT_EQ(finish(service.deleteData()).failure(), Failure::noAnswer());
    // One request from refresh and one from deleteData, so neither was tried again.
    EXPECT_EQ(status.requests.size(), 2);

    RawRelay stream;
    stream.answer = {data(R"({"text":"a"})") + data(R"({"done":true})")};
    const Written written = write(stream.url());
    EXPECT_EQ(written.outcome.failure(), Failure::noAnswer());
    EXPECT_TRUE(written.pieces.isEmpty());
    EXPECT_EQ(stream.requests.size(), 1);
}

// A version that would break its header line is not sent at all.
TEST_F(Wire, HeaderThatBreaksItsLine)
{
    platform.bundle.infoValues.insert("CFBundleShortVersionString", "2.5\r\nX-Other: 1");
    RawRelay relay;
    // A good answer, so had the request gone out the write would have succeeded; the failure must
    // come from before sending.
    relay.answer = {"HTTP/1.1 200 OK\r\n\r\n" + data(R"({"done":true})")};
    EXPECT_EQ(write(relay.url()).outcome.failure(), Failure::unreachable());
    EXPECT_TRUE(relay.requests.isEmpty());
}

} // namespace
