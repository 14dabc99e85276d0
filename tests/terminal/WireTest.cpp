// Messages and frames on real socket pairs.

#include "Support.h"

#include <atomic>
#include <csignal>
#include <future>
#include <thread>

#include <pthread.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

using TW = TerminalWire;

namespace {

// Gives each test a connected socket pair: near is wrapped in the Connection under test, far stays
// a raw descriptor the test drives itself.
struct Pair : ::testing::Test {
    std::shared_ptr<TW::Connection> near;
    int far = -1;
    void SetUp() override {
        // Some tests call SetUp again for a fresh pair, so the previous far end is closed first. A
        // test that closes far itself must set it to -1, or the number would be closed twice.
        if (far >= 0)
            ::close(far);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        near = std::make_shared<TW::Connection>(pair[0]);
        far = pair[1];
    }
    void TearDown() override {
        if (far >= 0)
            ::close(far);
    }
};

// A reply whose JSON body is exactly `size` bytes.
TW::Reply replyOfSize(std::size_t size) {
    // The envelope with empty text takes 30 bytes, so 131072 leaves 131042 for the text. An x
    // needs no escaping and adds exactly one byte each. A size below the envelope would wrap
    // around.
    const std::size_t frame = TW::encode(TW::Reply("replace", "")).size();
    return TW::Reply("replace", std::string(size - frame, 'x'));
}

} // namespace

TEST(Messages, EncodeCompactWithOptionalTextLeftOut) {
    // Comparing whole strings also fixes the member order: text comes before status, and an absent
    // text leaves no null behind.
    EXPECT_EQ(TW::encode(TW::Reply("cancel")), R"({"status":"cancel"})");
    EXPECT_EQ(TW::encode(TW::Reply("replace", "a \"b\"\n")), R"({"text":"a \"b\"\n","status":"replace"})");
    EXPECT_EQ(TW::encode(TW::Request{"T", "ls", "shell"}), R"({"token":"T","text":"ls","kind":"shell"})");
}

TEST(Messages, DecodeAcceptsWhatJsonAllows) {
    const auto request = TW::decode<TW::Request>(
        R"( {"kind":"editor","extra":{"x":[1]},"text":"caf\u00e9 \ud83d\ude00\/","token":"t"} )");
    EXPECT_EQ(request.token, "t");
    // The surrogate pair d83d de00 joins into the single code point U+1F600, and the escaped slash
    // becomes a plain one. The unknown member extra is ignored.
    EXPECT_EQ(request.text, "caf\u00e9 \U0001F600/");
    EXPECT_EQ(request.kind, "editor");

    const auto nullText = TW::decode<TW::Reply>(R"({"status":"applied","text":null})");
    const auto noText = TW::decode<TW::Reply>(R"({"status":"applied"})");
    EXPECT_EQ(nullText.status, "applied");
    EXPECT_FALSE(nullText.text.has_value());
    // An explicit null and a missing text become the same value, so both encode without the
    // member.
    EXPECT_EQ(TW::encode(nullText), TW::encode(noText));
}

TEST(Messages, UndecodableBodiesThrowTheJsonError) {
    struct Case {
        const char* body;
        bool request; // else a reply
    };
    const Case cases[] = {
        {R"({"token":"t","text":"x"})", true},                   // no kind
        {R"({"token":"t","text":"x","kind":null})", true},       // null required member
        {R"({"token":1,"text":"x","kind":"shell"})", true},      // wrong type
        {R"({"token":"t","text":["x"],"kind":"shell"})", true},  // wrong type
        {R"(["token","t"])", true},                              // not an object
        {R"({"token":"t","text":"x","kind":"shell"}x)", true},   // trailing garbage
        {"{\"token\":\"t\",\"text\":\"\xff\",\"kind\":\"shell\"}", true}, // not UTF-8
        {R"({"text":"x"})", false},                              // no status
        {R"({"status":"replace","text":5})", false},             // optional of the wrong type
        {R"({"status":true})", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // The expected type has to match the body, since each message has its own required
        // members.
        if (c.request)
            EXPECT_THROW(TW::decode<TW::Request>(c.body), nlohmann::json::exception) << c.body;
        else
            EXPECT_THROW(TW::decode<TW::Reply>(c.body), nlohmann::json::exception) << c.body;
    }
}

TEST(Messages, TicketDatesCountFrom2001) {
    // 2001-01-01T00:00:00Z plus 90.25 s, as a Unix instant.
    const TW::Date instant{std::chrono::duration<double>(978307200.0 + 90.25)};
    // 90.25 has an exact binary form, so the text and the instant can be compared without a
    // tolerance.
    EXPECT_EQ(TW::encode(TW::Ticket{"k", instant}), R"({"token":"k","expires":90.25})");
    EXPECT_EQ(TW::decode<TW::Ticket>(R"({"expires":90.25,"token":"k"})").expires, instant);
    // A whole number without a fraction is accepted as a date too.
    EXPECT_EQ(TW::decode<TW::Ticket>(R"({"expires":90,"token":"k"})").expires,
              TW::Date{std::chrono::duration<double>(978307290.0)});
    EXPECT_THROW(TW::decode<TW::Ticket>(R"({"expires":true,"token":"k"})"), nlohmann::json::exception);
    EXPECT_THROW(TW::decode<TW::Ticket>(R"({"expires":"90","token":"k"})"), nlohmann::json::exception);
}

TEST_F(Pair, LargestFrameTravelsAndOneByteMoreIsRefusedBeforeWriting) {
    const TW::Reply largest = replyOfSize(TW::maximumBytes);
    ASSERT_EQ(TW::encode(largest).size(), 131072u);

    std::string arrived;
    // The reader must run during the send: a frame of this size may not fit in the socket buffers,
    // and the send would then block for good.
    std::thread reader([&] { arrived = readToEnd(far); });
    near->send(largest);
    // Closing gives the reader its end of stream. Without it readToEnd would wait out its patience
    // and add the timeout marker.
    near->close();
    reader.join();
    ASSERT_EQ(arrived.size(), 4u + 131072u);
    EXPECT_EQ(arrived, framed(TW::encode(largest)));

    // A fresh pair: the oversized send writes nothing and leaves the connection usable.
    SetUp();
    EXPECT_FAILURE(near->send(replyOfSize(TW::maximumBytes + 1)), invalid);
    // Not even the four prefix bytes may have gone out, or the peer would wait for a body that
    // never comes.
    EXPECT_TRUE(nothingWaiting(far));
    near->send(TW::Reply("cancel"));
    ::shutdown(near->descriptor(), SHUT_WR);
    // Shutting down only the write side ends the stream for far while near keeps its descriptor.
    EXPECT_EQ(readToEnd(far), framed(R"({"status":"cancel"})"));
}

TEST_F(Pair, ReceiveChecksThePrefixBeforeReadingTheBody) {
    // 131072 is accepted and exactly that many bytes are read: a second frame follows intact.
    const std::string body = TW::encode(replyOfSize(TW::maximumBytes));
    std::thread writer([&] {
        // The prefix 00 02 00 00 is 0x20000, or 131072. The explicit length 4 is needed because
        // the string would otherwise end at its first zero byte. Writing from a thread lets
        // receive drain the socket meanwhile.
        writeAll(far, std::string("\x00\x02\x00\x00", 4) + body + framed(R"({"status":"cancel"})"));
    });
    EXPECT_EQ(near->receive<TW::Reply>().text->size(), body.size() - TW::encode(TW::Reply("replace", "")).size());
    EXPECT_EQ(near->receive<TW::Reply>().status, "cancel");
    writer.join();

    // Zero, 131073 and the largest 32-bit value: just outside both ends of the accepted range, and
    // one that would be negative as a signed number.
    for (const std::string& prefix : {std::string("\x00\x00\x00\x00", 4), std::string("\x00\x02\x00\x01", 4),
                                     std::string("\xff\xff\xff\xff", 4)}) {
        writeAll(far, prefix + "{}");
        EXPECT_FAILURE(near->receive<TW::Reply>(), invalid);
        // The rest of the frame is left unread.
        char rest[2];
        // Taking the two body bytes out also empties the socket, so the next round starts at a
        // prefix.
        EXPECT_EQ(::recv(near->descriptor(), rest, 2, MSG_DONTWAIT), 2);
    }
}

TEST_F(Pair, UndecodableBodyIsTheJsonErrorNotAFailure) {
    // The frame itself is sound and only the member kind is missing, so the error comes from
    // decoding and reaches the caller unchanged.
    writeAll(far, framed(R"({"token":"t","text":"x"})"));
    EXPECT_THROW(near->receive<TW::Request>(), nlohmann::json::exception);
}

TEST_F(Pair, PeerClosingMidFrameIsASystemFailure) {
    const std::string frame = framed(R"({"status":"cancel"})");
    // The cuts fall before any byte, inside the prefix, right after it, and one byte short of the
    // whole: 22 of 23 bytes.
    for (const std::size_t cut : {std::size_t(0), std::size_t(2), std::size_t(4), frame.size() - 1}) {
        SetUp();
        writeAll(far, frame.substr(0, cut));
        ::close(far);
        // Marks far as closed so that neither the next SetUp nor TearDown closes a number that may
        // by then belong to another descriptor.
        far = -1;
        EXPECT_FAILURE(near->receive<TW::Reply>(), system);
    }
}

TEST_F(Pair, ClosedConnectionIsUnavailableAndCloseIsIdempotent) {
    near->close();
    near->close();
    EXPECT_EQ(near->descriptor(), -1);
    EXPECT_FAILURE(near->send(TW::Reply("cancel")), unavailable);
    EXPECT_FAILURE(near->receive<TW::Reply>(), unavailable);
    // The peer queries report a closed connection through their result, where send and receive
    // throw.
    EXPECT_FALSE(near->isSameUser());
    EXPECT_FALSE(near->peerPID());
}

TEST_F(Pair, CloseWakesABlockedReadWithASystemFailure) {
    auto result = std::async(std::launch::async, [&] {
        try {
            near->receive<TW::Reply>();
            return std::string("received");
        } catch (const TW::Failure& failure) {
            return std::string(failure.kind() == TW::Failure::Kind::system ? "system" : "other");
        }
    });
    // Gives the reader time to block. If close came first, receive would fail as unavailable and
    // the result would be "other".
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    near->close(); // must not wait for the reader
    // The time limit turns a reader that was not woken into a reported failure at this line.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), "system");
}

TEST_F(Pair, ReceiveTimeoutIsASystemFailure) {
    // far stays open and silent, so the failure can only come from the timeout and not from end of
    // stream.
    near->timeout(1);
    EXPECT_FAILURE(near->receive<TW::Reply>(), system);
}

TEST_F(Pair, PeerCredentialsOfTheSameProcess) {
    EXPECT_TRUE(near->isSameUser());
    // Both ends of the socket pair were made by this process, so the peer is the test itself.
    EXPECT_EQ(near->peerPID(), ::getpid());
}

// Signals delivered without SA_RESTART make the blocked calls fail with EINTR.
namespace {
// Raised by the handler on the signalled thread and read by the test thread, hence atomic. Tests
// share it, so each one resets it first.
std::atomic<int> interruptions{0};
void onSignal(int) { interruptions.fetch_add(1); }

// Installs the counting handler for its lifetime and then restores the old one. It must outlive
// every pester call, because an unhandled SIGUSR1 ends the process. Declared first in a test, it
// is destroyed after the future whose thread it signals.
struct Interrupting {
    struct sigaction old {};
    Interrupting() {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &old);
    }
    ~Interrupting() { sigaction(SIGUSR1, &old, nullptr); }
    static void pester(pthread_t thread, int times) {
        for (int i = 0; i < times; ++i) {
            pthread_kill(thread, SIGUSR1);
            // The pause lets the thread handle the signal and block again before the next one.
            // Five rounds take about 100 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};
} // namespace

TEST_F(Pair, InterruptedReadResumesAndTheFrameArrivesWhole) {
    Interrupting interrupting;
    interruptions = 0;
    const std::string body = TW::encode(replyOfSize(50000));
    std::promise<pthread_t> started;
    auto result = std::async(std::launch::async, [&] {
        // pthread_kill needs the worker's own thread id, which std::async does not give out, so
        // the worker passes it through the promise before it blocks.
        started.set_value(pthread_self());
        return near->receive<TW::Reply>();
    });
    const pthread_t reader = started.get_future().get();
    const std::string frame = framed(body);
    Interrupting::pester(reader, 5);                 // blocked on the prefix
    // The 50004-byte frame goes out in three parts: half the prefix, then its other half with 998
    // body bytes, then the remaining 49002. The reader therefore has to keep its offset across
    // interruptions in both prefix and body.
    writeAll(far, frame.substr(0, 2));
    Interrupting::pester(reader, 5);                 // mid-prefix
    writeAll(far, frame.substr(2, 1000));
    Interrupting::pester(reader, 5);                 // mid-body
    writeAll(far, frame.substr(1002));
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Encoding the reply again and comparing it with the body shows that no byte was lost or read
    // twice.
    EXPECT_EQ(TW::encode(result.get()), body);
    EXPECT_GT(interruptions.load(), 0); // signals may merge while one is pending
}

TEST_F(Pair, InterruptedWriteResumesAndTheFrameArrivesWhole) {
    Interrupting interrupting;
    interruptions = 0;
    // A small send buffer keeps the writer blocked mid-frame while signals arrive.
    const int small = 4096;
    ::setsockopt(near->descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(far, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const TW::Reply largest = replyOfSize(TW::maximumBytes);
    std::promise<pthread_t> started;
    auto sent = std::async(std::launch::async, [&] {
        started.set_value(pthread_self());
        near->send(largest);
    });
    const pthread_t writer = started.get_future().get();
    std::string arrived;
    char chunk[1000];
    while (arrived.size() < 4 + TW::maximumBytes) {
        // Signals are mixed with small reads: at 1000 bytes a round, about ten signals fall while
        // most of the 131076 bytes are still unsent.
        if (interruptions < 10)
            Interrupting::pester(writer, 1);
        pollfd watched{far, POLLIN, 0};
        // The signals go to the writer thread alone, so this poll is not interrupted by them. A
        // writer that gave up shows here as a timeout.
        ASSERT_EQ(::poll(&watched, 1, 10000), 1) << "the frame stopped after " << arrived.size() << " bytes";
        const ssize_t n = ::read(far, chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        arrived.append(chunk, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    sent.get(); // rethrows a failed send
    // A write resumed at the wrong offset would repeat or drop bytes, and the frame would no
    // longer match.
    EXPECT_EQ(arrived, framed(TW::encode(largest)));
    EXPECT_GT(interruptions.load(), 0);
}
