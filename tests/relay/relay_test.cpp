// The relay client against the stand-in: the request frame, the status query, refusals, the
// streamed write, time-outs, cancellation and deletion.

#include "Account.h"
#include "FakePlatform.h"
#include "RelayStandIn.h"
#include "support.h"

#include <QTimeZone>

#include <set>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Failure = Service::Failure;
using Answer = RelayStandIn::Answer;
using Step = RelayStandIn::Step;

namespace {

// An address where nothing listens.
QString closedAddress()
{
    // Port 0 lets the system pick a free port. The port has to be read before the close, because a
    // server that no longer listens reports 0. Once closed, a connection to that port on the
    // loopback address is refused, so the tests get a transport error without leaving the machine.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

// Builds a valid limit refusal of exactly `size` bytes, to probe the bound on how much of a
// refusal is read. The opening takes 38 bytes and the closing quote and brace 2, so
// limitBody(1024) pads with 984 letters. `size` must be at least 40: the subtraction is unsigned
// and would wrap below that.
std::string limitBody(int size)
{
    std::string body = R"({"error":"limit","why":"daily","pad":")";
    body += std::string(size - body.size() - 2, 'x');
    body += "\"}";
    return body;
}

// Fixture for the tests of whole requests: a fake platform, a relay on the loopback address and
// the service between them. The order of the fields matters, since they are destroyed in reverse:
// the service goes first, while the platform and the relay it talks to still exist.
class Relay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service already exists when SetUp runs, so these values reach it because it looks
        // them up when it makes a request. The tests that change the address or the version
        // between two requests depend on the same thing.
        platform.bundle.infoValues.insert("RelayURL", relay.url());
        platform.bundle.infoValues.insert("CFBundleShortVersionString", "2.5");
    }

    // What a write left behind: how it ended, and the pieces handed over up to then. The two are
    // kept apart because a write that fails may have delivered pieces before.
    struct Written {
        Outcome outcome;
        QStringList pieces;
    };
    // Runs one write to its end and collects the pieces. The defaults suit tests that care about
    // the answer alone; an answer for /v1/write has to be set on the relay first.
    Written write(const QString& text = "Hallo", Service::Action action = Service::Action::translate,
        const QString& to = "en", bool hinted = false)
    {
        // The list is shared with the piece handler, so the handler never holds a dangling
        // reference, even if the wait in finish ends before the write does.
        auto pieces = std::make_shared<QStringList>();
        Written result;
        result.outcome = finish(service.write(text, action, to, hinted, [pieces](const QString& piece) { *pieces << piece; }));
        result.pieces = *pieces;
        return result;
    }
    // Sets the given steps as the event stream answer for /v1/write and runs a default write
    // against it. A caller that passes an end which stalls calls relay.release() afterwards, once
    // the write has come to its own end.
    Written stream(std::vector<Step> steps, RelayStandIn::End end = RelayStandIn::End::finish)
    {
        Answer answer;
        answer.contentType = "text/event-stream";
        answer.steps = std::move(steps);
        answer.end = end;
        relay.answer("/v1/write", answer);
        return write();
    }
    // Sets the answer to the status query. It holds for every later query until it is replaced, so
    // one call serves several refreshes, and also the query that a deletion makes by itself.
    void status(int code, std::string body = {})
    {
        relay.answer("/v1/status", Answer{.status = code, .body = std::move(body)});
    }

    FakePlatform platform;
    RelayStandIn relay;
    Service service;
};

// --- Request frame ---

TEST_F(Relay, EveryRequestCarriesTheSameNewTokenAndTheVersion)
{
    status(200, R"({"id":"acct-1"})");
    // The first refresh finds an empty store and has to make the token; the second has to find
    // that one again. Two requests with equal credentials and a single add in the store show both
    // halves.
    ASSERT_TRUE(finish(service.refresh()).finished);
    ASSERT_TRUE(finish(service.refresh()).finished);

    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/status");
    const std::string authorization = requests[0].header("authorization");
    // The pattern allows letters, digits, minus and underscore, with no padding. 43 characters is
    // what 32 bytes come to in that form: 256 bits at 6 bits a character, rounded up.
    EXPECT_TRUE(QRegularExpression("^Bearer [A-Za-z0-9_-]{43}$").match(QString::fromStdString(authorization)).hasMatch())
        << authorization;
    EXPECT_EQ(requests[1].header("authorization"), authorization);
    EXPECT_EQ(requests[0].header("x-app"), "2.5");

    // Made once, kept in the store under the bundle identifier and "account".
    EXPECT_EQ(platform.secrets.adds, 1);
    EXPECT_EQ("Bearer " + platform.secrets.items.value({"app.corvane.Corvane", "account"}).toStdString(), authorization);
}

TEST_F(Relay, TokensOfSeparateInstallationsDiffer)
{
    std::set<QString> tokens;
    for (int i = 0; i < 20; ++i) {
        // Emptying the store stands for a new installation: the next read finds no token and has
        // to make one. The set drops duplicates, so its final size of 20 proves that no two tokens
        // were equal.
        platform.secrets.items.clear();
        auto token = std::make_shared<std::optional<QString>>();
        auto read = [](std::shared_ptr<std::optional<QString>> out) -> Task<void> { *out = co_await Account::secret(); };
        ASSERT_TRUE(finish(read(token)).finished);
        ASSERT_TRUE(token->has_value());
        EXPECT_EQ((*token)->size(), 43);
        EXPECT_FALSE((*token)->contains('+') || (*token)->contains('/') || (*token)->contains('='));
        tokens.insert(**token);
    }
    EXPECT_EQ(tokens.size(), 20u);
}

TEST_F(Relay, BaseWithOrWithoutSlashGivesOneAddress)
{
    // The relay's own address ends in a slash, and chopping it gives the bare form. The cases with
    // /api matter most: resolving a relative path against a base without a final slash would drop
    // the last segment, so /api has to survive both with and without it.
    const QString root = relay.url().chopped(1);
    const struct {
        QString base;
        std::string path;
    } cases[] = {
        {root, "/v1/status"},
        {root + "/", "/v1/status"},
        {root + "/api", "/api/v1/status"},
        {root + "/api/", "/api/v1/status"},
    };
    for (const auto& c : cases) {
        // The records are cleared for each case, so that the single request expected below is the
        // one made with this case's address.
        relay.clearRecords();
        platform.bundle.infoValues.insert("RelayURL", c.base);
        finish(service.refresh());
        const auto requests = relay.requests();
        ASSERT_EQ(requests.size(), 1u) << c.base.toStdString();
        EXPECT_EQ(requests[0].path, c.path) << c.base.toStdString();
    }
}

TEST_F(Relay, VersionHeaderOnlyForAString)
{
    // The invalid variant stands for a missing key and is removed rather than inserted below. The
    // other two hold a number and a list with one string, which QVariant would both convert to a
    // string on request, so the header must depend on the stored type and not on whether a
    // conversion works.
    const QVariant versions[] = {QVariant(), QVariant(25), QVariant(QStringList{"2.5"})};
    for (const QVariant& version : versions) {
        relay.clearRecords();
        if (version.isValid())
            platform.bundle.infoValues.insert("CFBundleShortVersionString", version);
        else
            platform.bundle.infoValues.remove("CFBundleShortVersionString");
        finish(service.refresh());
        const auto requests = relay.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_FALSE(requests[0].has("x-app")) << version.typeName();
        EXPECT_TRUE(requests[0].has("authorization"));
    }
}

// Without an address or a token nothing is sent, and every operation says so in its own way.
TEST_F(Relay, NothingIsSentWithoutAddressOrToken)
{
    // The failure names what is missing, so that the user is not sent to check the network.
    using Cause = Failure::Unreachable::Cause;
    // Each case spoils one thing on an otherwise working platform. The first three leave no usable
    // address, and the rest leave an address but no usable token, whether the store, the random
    // source, the bundle identifier or the stored bytes are at fault.
    const struct {
        const char* name;
        std::function<void(FakePlatform&)> arrange;
        Cause cause;
    } cases[] = {
        {"no address", [](FakePlatform& p) { p.bundle.infoValues.remove("RelayURL"); }, Cause::noRelay},
        {"address not a string", [](FakePlatform& p) { p.bundle.infoValues.insert("RelayURL", 8080); }, Cause::noRelay},
        {"address not parsable", [](FakePlatform& p) { p.bundle.infoValues.insert("RelayURL", "http://exa mple.org/"); }, Cause::noRelay},
        {"store locked or absent", [](FakePlatform& p) { p.secrets.available = false; }, Cause::keyring},
        {"random source fails", [](FakePlatform& p) { p.secrets.randomFails = true; }, Cause::keyring},
        {"no bundle identifier", [](FakePlatform& p) { p.bundle.id.reset(); }, Cause::keyring},
        {"token not UTF-8", [](FakePlatform& p) { p.secrets.items.insert({"app.corvane.Corvane", "account"}, QByteArray("\xff\xfe", 2)); }, Cause::keyring},
    };
    for (const auto& c : cases) {
        // This platform and the service below hide the fixture's own, so that no token, status or
        // setting carries over from one case to the next.
        FakePlatform platform;
        platform.bundle.infoValues.insert("RelayURL", relay.url());
        c.arrange(platform);
        // Taken after the case was arranged, so that the unreadable token of the last case is part
        // of what must still be there at the end. In the other cases the store starts empty and
        // has to stay empty.
        const auto items = platform.secrets.items;
        Service service;
        QSignalSpy statusSpy(&service, &Service::statusChanged);

        // A refresh ends quietly when it cannot be sent: no error, no status and no signal.
        // Deletion and write have a caller waiting for a result, so they fail with the cause
        // instead.
        EXPECT_TRUE(finish(service.refresh()).finished) << c.name;
        EXPECT_FALSE(service.status()) << c.name;
        EXPECT_EQ(statusSpy.count(), 0) << c.name;
        EXPECT_EQ(finish(service.deleteData()).failure(), Failure::unreachable(c.cause)) << c.name;
        EXPECT_EQ(finish(service.write("x", Service::Action::translate, "en", false, [](const QString&) {})).failure(),
            Failure::unreachable(c.cause)) << c.name;
        EXPECT_EQ(relay.count(), 0u) << c.name;
        // An existing item is never overwritten; a failed creation stores nothing.
        EXPECT_EQ(platform.secrets.items, items) << c.name;
    }
}

TEST_F(Relay, FailedCreationIsTriedAgainByTheNextRequest)
{
    status(200, R"({"id":"a"})");
    // The failure must not be remembered. The same service is asked again once the random source
    // works, and it then makes the token, stores it and sends its request.
    platform.secrets.randomFails = true;
    finish(service.refresh());
    EXPECT_EQ(relay.count(), 0u);
    platform.secrets.randomFails = false;
    finish(service.refresh());
    EXPECT_EQ(relay.count(), 1u);
    EXPECT_EQ(platform.secrets.items.size(), 1);
}

// --- Status ---

TEST_F(Relay, StatusAnswers)
{
    // A status counts when the code is exactly 200 and the body is a JSON object whose id is a
    // string; further members are ignored. So 201 with a good id is no status. A 426 asks for an
    // update, and the id in its body is not taken.
    const struct {
        int code;
        std::string body;
        std::optional<QString> id;
        bool needsUpdate;
    } cases[] = {
        {200, R"({"id":"acct-1"})", "acct-1", false},
        {200, R"({"id":"acct-2","plan":"free","used":{"n":3}})", "acct-2", false},
        {200, R"({})", std::nullopt, false},
        {200, R"({"id":42})", std::nullopt, false},
        {200, R"({"id":null})", std::nullopt, false},
        {200, R"(["acct"])", std::nullopt, false},
        {200, "", std::nullopt, false},
        {200, "not json", std::nullopt, false},
        {426, R"({"id":"acct-3"})", std::nullopt, true},
        {500, R"({"id":"acct-4"})", std::nullopt, false},
        {201, R"({"id":"acct-5"})", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // A new service for each case starts without a status or an update demand. With a shared
        // one, the id of an earlier case would remain after a bad answer, and the signal counts
        // would run on.
        Service service;
        QSignalSpy statusSpy(&service, &Service::statusChanged);
        QSignalSpy updateSpy(&service, &Service::needsUpdateChanged);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        status(c.code, c.body);
        ASSERT_TRUE(finish(service.refresh()).finished);

        const std::string name = std::to_string(c.code) + " " + c.body;
        EXPECT_EQ(service.status() ? std::optional(service.status()->id) : std::nullopt, c.id) << name;
        EXPECT_EQ(service.property("status").isValid(), c.id.has_value()) << name;
        EXPECT_EQ(statusSpy.count(), c.id ? 1 : 0) << name;
        // Checks the time in both directions: after a good answer it is not earlier than the start
        // of this case, and after any other answer it must not compare as such. An invalid
        // QDateTime sorts before every valid one.
        EXPECT_EQ(service.statusAt() >= before, c.id.has_value()) << name;
        EXPECT_EQ(service.needsUpdate(), c.needsUpdate) << name;
        EXPECT_EQ(updateSpy.count(), c.needsUpdate ? 1 : 0) << name;
    }
}

TEST_F(Relay, StatusNotifiesOnEveryWriteAndKeepsTheLastGoodOne)
{
    QSignalSpy statusSpy(&service, &Service::statusChanged);
    status(200, R"({"id":"same"})");
    finish(service.refresh());
    const QDateTime first = service.statusAt();
    finish(service.refresh());
    // Two refreshes brought the same id, yet both were signalled: the signal reports a new answer,
    // not a changed value. The count must still be 2 at the end, after an answer with a numeric id
    // and one that never came.
    EXPECT_EQ(statusSpy.count(), 2);
    EXPECT_GE(service.statusAt(), first);

    status(200, R"({"id":7})");
    finish(service.refresh());
    relay.answer("/v1/status", Answer{.status = 200, .body = R"({"id":"late"})", .stallHead = true});
    // Without the shorter time-out the refresh would wait the service's usual time for a head that
    // the relay holds back. It has to be set before the refresh that is meant to run into it.
    service.setIdleTimeout(300ms);
    finish(service.refresh());
    EXPECT_EQ(service.status()->id, "same");
    EXPECT_EQ(statusSpy.count(), 2);
}

TEST_F(Relay, UpdateDemandOutlivesLaterStatusAndIsClearedByDeletion)
{
    QSignalSpy updateSpy(&service, &Service::needsUpdateChanged);
    status(426);
    finish(service.refresh());
    EXPECT_TRUE(service.needsUpdate());
    status(200, R"({"id":"a"})");
    finish(service.refresh());
    finish(service.refresh());
    EXPECT_TRUE(service.needsUpdate());
    // The demand arose once, and the two good answers after it neither cleared nor repeated it, so
    // there is one signal so far.
    EXPECT_EQ(updateSpy.count(), 1);

    // Deletion answered with another 2xx: nothing changes.
    relay.answer("/v1/account", Answer{.status = 200, .body = "{}"});
    status(200, R"({"id":"b"})");
    // Only 204 confirms a deletion, so 200 fails as no answer. The relay would now report the id
    // b; that the status remains a shows that the failed deletion was not followed by a status
    // query.
    EXPECT_EQ(finish(service.deleteData()).failure(), Failure::noAnswer());
    EXPECT_TRUE(service.needsUpdate());
    EXPECT_EQ(service.status()->id, "a");

    // A deletion clears the demand before its own status query, which may set it again.
    relay.answer("/v1/account", Answer{.status = 204});
    status(426);
    relay.clearRecords();
    const Outcome deleted = finish(service.deleteData());
    EXPECT_TRUE(deleted.finished && !deleted.error);
    EXPECT_TRUE(service.needsUpdate());
    // The three signals are the first 426, the clearing by the confirmed deletion, and the 426
    // from the status query that follows it. Setting the demand again without clearing it first
    // would have left the count at 1.
    EXPECT_EQ(updateSpy.count(), 3);
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].path, "/v1/account");
    EXPECT_EQ(requests[1].path, "/v1/status");
    EXPECT_EQ(requests[0].header("authorization"), requests[1].header("authorization"));
}

TEST_F(Relay, DeletionRefreshesTheStatus)
{
    relay.answer("/v1/account", Answer{.status = 204});
    status(200, R"({"id":"after"})");
    const Outcome deleted = finish(service.deleteData());
    EXPECT_TRUE(deleted.finished && !deleted.error);
    EXPECT_EQ(service.status()->id, "after");
    EXPECT_FALSE(service.needsUpdate());
    // The token stays: the relay knows the same installation afterwards.
    EXPECT_EQ(platform.secrets.items.size(), 1);
}

namespace {

// The process's resident memory in KiB.
long residentKiB()
{
    // The line reads like "VmRSS:   51200 kB". Cutting the six characters of the label, trimming
    // and taking the first field gives 51200. The result is 0 if the file cannot be opened or has
    // no such line.
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

} // namespace

// A status or deletion answer that never ends is read up to a small bound and then given up as
// no answer; the application's memory does not follow it.
TEST_F(Relay, EndlessStatusAndDeletionAnswersAreCutShort)
{
    Answer endless;
    // The object is opened and never closed, and spaces are allowed at that place in JSON. The
    // body is therefore never complete and never plainly wrong, so a reader cannot stop early by
    // parsing: it needs a bound on the bytes.
    endless.steps = {Step{R"({"id":"endless")"}, Step{std::string(64 * 1024, ' ')}};
    endless.end = RelayStandIn::End::endless;
    relay.answer("/v1/status", endless);
    endless.status = 500;
    relay.answer("/v1/account", endless);

    // The operations are held as functions so that each task is made in its own round, after the
    // memory reading that its growth is measured against.
    const struct {
        const char* name;
        std::function<Task<void>()> run;
        std::optional<Failure> failure;
    } cases[] = {
        {"status", [this] { return service.refresh(); }, std::nullopt},
        {"deletion", [this] { return service.deleteData(); }, Failure::noAnswer()},
    };
    for (const auto& c : cases) {
        const long before = residentKiB();
        // Shared with the completion handler, which may still be called after this round has given
        // up waiting.
        auto outcome = std::make_shared<Outcome>();
        Job job = Job::start(c.run(), [outcome](std::exception_ptr error) { *outcome = {true, error}; });
        // Stopped early when memory runs away, rather than taking the machine's.
        runUntil([&] { return outcome->finished || residentKiB() - before > 256 * 1024; }, 20000);
        // Read before the cancel, so that memory released by cancelling cannot hide the growth.
        // The limit of 32 MiB below is far under the 256 MiB at which the wait is broken off, so a
        // runaway fails the check either way.
        const long grown = residentKiB() - before;
        EXPECT_TRUE(outcome->finished) << c.name << " never ended; grew by " << grown << " KiB";
        job.cancel();
        EXPECT_LT(grown, 32 * 1024) << c.name;
        EXPECT_EQ(outcome->failure(), c.failure) << c.name;
    }
    EXPECT_FALSE(service.status());
}

TEST_F(Relay, UnreachableHost)
{
    platform.bundle.infoValues.insert("RelayURL", closedAddress());
    EXPECT_TRUE(finish(service.refresh()).finished);
    EXPECT_FALSE(service.status());
    // The deletion passes the transport's own error on.
    const Outcome deleted = finish(service.deleteData());
    // The same refused connection shows up in three ways: the refresh swallows it, the deletion
    // throws the transport's error, which is not a Failure, and the write turns it into the
    // unreachable failure.
    EXPECT_TRUE(deleted.threw<Service::TransportError>());
    EXPECT_FALSE(deleted.failure());
    EXPECT_EQ(write().outcome.failure(), Failure::unreachable());
}

// --- Refusals ---

TEST_F(Relay, RefusedWrites)
{
    // The relay gives the reset time in seconds, possibly with a fraction, while the expected time
    // is built from milliseconds: 1700000000.25 becomes 1700000000250.
    const auto at = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); };
    // For 413 a whole number in max is used, and anything else falls back to 4000. For 429 the
    // error must match exactly, case included; a missing why becomes "fair", but one of the wrong
    // type spoils the answer. The two limitBody cases mark the bound: 1024 bytes still decode, and
    // with one more the refusal is no longer understood.
    const struct {
        int code;
        std::string body;
        Failure failure;
    } cases[] = {
        {413, R"({"max":1200})", Failure::tooLong(1200)},
        {413, "", Failure::tooLong(4000)},
        {413, "too long", Failure::tooLong(4000)},
        {413, R"({"max":"1200"})", Failure::tooLong(4000)},
        {413, R"({"max":12.5})", Failure::tooLong(4000)},
        {426, "", Failure::update()},
        {429, R"({"error":"limit"})", Failure::limit("fair", std::nullopt)},
        {429, R"({"error":"limit","why":"daily","resets":1700000000.25})", Failure::limit("daily", at(1700000000250))},
        {429, R"({"error":"limit","resets":1700000000,"extra":[1,2]})", Failure::limit("fair", at(1700000000000))},
        {429, R"({"error":"limit","why":3})", Failure::noAnswer()},
        {429, R"({"error":"Limit"})", Failure::noAnswer()},
        {429, R"({"error":"slow"})", Failure::slow()},
        {429, R"({"error":"SLOW"})", Failure::noAnswer()},
        {429, R"({"error":"busy"})", Failure::noAnswer()},
        {429, R"({})", Failure::noAnswer()},
        {429, "", Failure::noAnswer()},
        {429, limitBody(1024), Failure::limit("daily", std::nullopt)},
        {429, limitBody(1025), Failure::noAnswer()},
        {503, R"({"error":"limit"})", Failure::unreachable()},
        {500, "", Failure::noAnswer()},
        {401, "", Failure::noAnswer()},
        {404, "", Failure::noAnswer()},
        {201, "", Failure::noAnswer()},
        {204, "", Failure::noAnswer()},
    };
    for (const auto& c : cases) {
        relay.answer("/v1/write", Answer{.status = c.code, .body = c.body});
        const Written written = write();
        EXPECT_EQ(written.outcome.failure(), c.failure) << c.code << " " << c.body.substr(0, 80);
        EXPECT_TRUE(written.pieces.isEmpty());
    }
}

// The refusal reads the head of a long body and stops there, without waiting for the rest.
TEST_F(Relay, RefusalReadsOnlyTheHeadOfItsBody)
{
    Answer answer;
    answer.status = 413;
    // The 2000 spaces exceed the 1024 bytes that a refusal may use, and the relay then stalls.
    // Waiting for the rest would run into the idle time-out and end as no answer; tooLong with the
    // fallback of 4000 shows that the write stopped at the bound.
    answer.steps = {Step{std::string(2000, ' ')}};
    answer.end = RelayStandIn::End::stall;
    relay.answer("/v1/write", answer);
    const Written written = write();
    EXPECT_EQ(written.outcome.failure(), Failure::tooLong(4000));
    relay.release();
}

// --- Streamed write ---

TEST_F(Relay, WriteRequest)
{
    // Ten entries, so that the cut to the first eight shows. The global list takes precedence over
    // the preferred languages, which step in when it is missing or not a list. Without a hint the
    // request still has the member, as an empty array.
    const QStringList ten = {"de-DE", "en-US", "fr-FR", "tr-TR", "es-ES", "it-IT", "pt-BR", "nl-NL", "pl-PL", "ru-RU"};
    const struct {
        const char* name;
        QVariant global;
        QStringList preferred;
        bool hinted;
        std::string from;
    } cases[] = {
        {"hinted, global list of ten", ten, {"ja-JP"}, true,
            R"(["de-DE","en-US","fr-FR","tr-TR","es-ES","it-IT","pt-BR","nl-NL"])"},
        {"hinted, no global list", QVariant(), {"ja-JP", "en-GB"}, true, R"(["ja-JP","en-GB"])"},
        {"hinted, global not a list", QVariant("de-DE"), {"ja-JP"}, true, R"(["ja-JP"])"},
        {"not hinted", ten, {"ja-JP"}, false, "[]"},
    };
    // An answer with nothing but the done event is a success without pieces, which keeps the test
    // on the request alone.
    relay.answer("/v1/write", Answer{.body = "data:{\"done\":true}\n"});
    for (const auto& c : cases) {
        relay.clearRecords();
        if (c.global.isValid())
            platform.defaults.globals.insert("AppleLanguages", c.global);
        else
            platform.defaults.globals.remove("AppleLanguages");
        platform.defaults.languages = c.preferred;
        const Written written = write("Say \"hi\"\nÄ 中", Service::Action::improve, "de", c.hinted);
        EXPECT_TRUE(written.outcome.finished && !written.outcome.error) << c.name;
        const auto requests = relay.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, "/v1/write");
        EXPECT_EQ(requests[0].header("content-type"), "application/json");
        EXPECT_EQ(requests[0].header("x-app"), "2.5");
        // The body is compared byte for byte, so the order of the members counts too. In the raw
        // string the backslashes are literal: quotes and the line break travel as escapes, while
        // the letters outside ASCII go out as plain UTF-8.
        EXPECT_EQ(requests[0].body, R"({"text":"Say \"hi\"\nÄ 中","action":"improve","to":"de","from":)" + c.from + "}")
            << c.name;
    }
}

TEST_F(Relay, Streams)
{
    using End = RelayStandIn::End;
    const auto data = RelayStandIn::data;
    // An event with text is a piece and nothing else. In the case with text beside done, the first
    // event gives a and its done is ignored; the second gives b and its error is ignored; the
    // stream then ends without a done of its own, hence no answer. Small delays between steps let
    // the cut lines and characters arrive in separate reads.
    const struct {
        const char* name;
        std::vector<Step> steps;
        End end;
        QStringList pieces;
        std::optional<Failure> failure;
    } cases[] = {
        {"pieces then done", {{data(R"({"text":"Hel"})")}, {data(R"({"text":"lo"})")}, {data(R"({"done":true})")}},
            End::finish, {"Hel", "lo"}, std::nullopt},
        {"done ends reading", {{data(R"({"text":"a"})") + data(R"({"done":true})") + data(R"({"text":"b"})")}},
            End::stall, {"a"}, std::nullopt},
        {"CR LF, CR and a last line without terminator",
            {{"data:{\"text\":\"a\"}\r\n"}, {"data:{\"text\":\"b\"}\r"}, {"data:{\"text\":\"c\"}\rdata:{\"done\":true}"}},
            End::finish, {"a", "b", "c"}, std::nullopt},
        {"lines cut across writes", {{"da"}, {"ta: {\"te"}, {"xt\":\"x\"}\r"}, {"\ndata:{\"done\":tr", 20ms}, {"ue}\n", 20ms}},
            End::finish, {"x"}, std::nullopt},
        {"a character cut across writes", {{"data:{\"text\":\"\xe4"}, {"\xb8\xad\"}\n", 20ms}, {data(R"({"done":true})")}},
            End::finish, {"中"}, std::nullopt},
        {"space after data: and other lines skipped",
            {{": comment\n\nevent: text\nData:{\"text\":\"no\"}\n data:{\"text\":\"no\"}\ndata: {\"text\":\" yes \"}\n"},
                {"data:word\ndata:{\"text\":5}\ndata:[1]\ndata:{\"done\":\"yes\"}\ndata:\n" + data(R"({"done":true})")}},
            End::finish, {" yes "}, std::nullopt},
        {"text beside done is a piece only", {{data(R"({"text":"a","done":true})")}, {data(R"({"text":"b","error":"refused"})")}},
            End::finish, {"a", "b"}, Failure::noAnswer()},
        {"done false and empty events ignored", {{data(R"({"done":false})") + data("{}") + data(R"({"text":null})")},
            {data(R"({"done":true})")}}, End::finish, {}, std::nullopt},
        {"refused after a piece", {{data(R"({"text":"a"})")}, {data(R"({"error":"refused"})")}}, End::finish, {"a"},
            Failure::refused()},
        {"long", {{data(R"({"error":"long"})")}}, End::finish, {}, Failure::cut()},
        {"other error", {{data(R"({"error":"Refused"})")}}, End::finish, {}, Failure::noAnswer()},
        {"ends without done", {{data(R"({"text":"a"})")}, {data(R"({"text":"b"})")}}, End::finish, {"a", "b"},
            Failure::noAnswer()},
    };
    for (const auto& c : cases) {
        const Written written = stream(c.steps, c.end);
        EXPECT_TRUE(written.outcome.finished) << c.name;
        EXPECT_EQ(written.pieces, c.pieces) << c.name;
        EXPECT_EQ(written.outcome.failure(), c.failure) << c.name;
        // Not the same check as the one above: an exception that is not a Failure leaves failure()
        // empty, as the transport error of a deletion does, and would pass there as a success.
        EXPECT_EQ(bool(written.outcome.error), c.failure.has_value()) << c.name;
        // One case stalls after its last step. The release comes after the checks, so that write
        // had to end by itself on the done event.
        relay.release();
    }
}

// A transport failure mid-stream is unreachable; the pieces before it stay with the caller and
// the line the break cut off is not handed on.
TEST_F(Relay, ConnectionDroppedMidStream)
{
    const auto data = RelayStandIn::data;
    for (int i = 0; i < 5; ++i) {
        // The break decides the failure: the same piece followed by an orderly end without done is
        // no answer in the table above, while a cut connection is unreachable.
        const Written written = stream({{data(R"({"text":"a"})")}, {"data:{\"done\":tr", 20ms}}, RelayStandIn::End::cut);
        EXPECT_EQ(written.outcome.failure(), Failure::unreachable());
        EXPECT_EQ(written.pieces, QStringList{"a"});
    }
}

TEST_F(Relay, EmptyBody)
{
    // A 200 with nothing in it is treated like a stream that ended before its done event.
    relay.answer("/v1/write", Answer{.status = 200, .body = ""});
    EXPECT_EQ(write().outcome.failure(), Failure::noAnswer());
}

// The idle time-out bounds each wait for data, not the whole answer.
TEST_F(Relay, IdleTimeOut)
{
    // The nine steps at 200 ms take about 1800 ms, well beyond the time-out of 1000 ms, while each
    // single wait stays far below it. A limit on the whole answer would break this write off after
    // a few pieces.
    service.setIdleTimeout(1000ms);
    const auto data = RelayStandIn::data;
    std::vector<Step> slow;
    for (int i = 0; i < 8; ++i)
        slow.push_back({data(R"({"text":"."})"), 200ms});
    slow.push_back({data(R"({"done":true})"), 200ms});
    const Written steady = stream(slow);
    EXPECT_FALSE(steady.outcome.error);
    EXPECT_EQ(steady.pieces.size(), 8);

    // Shorter now, since each of the three writes below has to sit out the whole time-out: after a
    // piece, before the head, and inside an error body.
    service.setIdleTimeout(300ms);
    const Written stalled = stream({{data(R"({"text":"a"})")}}, RelayStandIn::End::stall);
    EXPECT_EQ(stalled.outcome.failure(), Failure::noAnswer());
    EXPECT_EQ(stalled.pieces, QStringList{"a"});
    relay.release();

    relay.answer("/v1/write", Answer{.stallHead = true});
    EXPECT_EQ(write().outcome.failure(), Failure::noAnswer());
    relay.release();

    // An error body that stalls counts the same.
    relay.answer("/v1/write", Answer{.status = 429, .steps = {{R"({"error":)"}}, .end = RelayStandIn::End::stall});
    EXPECT_EQ(write().outcome.failure(), Failure::noAnswer());
    relay.release();
}

TEST_F(Relay, CancelMidStream)
{
    const auto data = RelayStandIn::data;
    relay.answer("/v1/write", Answer{.contentType = "text/event-stream",
        .steps = {{data(R"({"text":"a"})")}, {data(R"({"text":"b"})"), 300ms}, {data(R"({"done":true})")}}});
    auto pieces = std::make_shared<QStringList>();
    auto outcome = std::make_shared<Outcome>();
    Job job = Job::start(service.write("x", Service::Action::translate, "en", false, [pieces](const QString& p) { *pieces << p; }),
        [outcome](std::exception_ptr error) {
            outcome->finished = true;
            outcome->error = error;
        });
    // Cancelling at the first piece falls into the 300 ms before the second one, so the request is
    // still in flight and more is on its way.
    ASSERT_TRUE(runUntil([&] { return !pieces->isEmpty(); }));
    job.cancel();
    ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(outcome->threw<Cancelled>());
    // The condition never holds, so this merely runs the event loop for 600 ms. That is longer
    // than the delay before b, which would turn up in the list if the cancelled request still
    // delivered.
    runUntil([] { return false; }, 600);
    EXPECT_EQ(*pieces, QStringList{"a"});
}

// A caller that cancels inside its piece gets no further piece, even from lines already read; a
// cancel that comes in while the last pieces are handed on is served before the write reports the
// answer done, so that a caller never goes on to deliver an answer the user called off.
TEST_F(Relay, CancelFromThePieceHandler)
{
    const auto data = RelayStandIn::data;
    // All events are in one body, so that the lines behind the first piece have normally been read
    // already when its handler runs. Stopping the network request alone would not hold them back.
    relay.answer("/v1/write", Answer{.body = data(R"({"text":"a"})") + data(R"({"text":"b"})") + data(R"({"done":true})")});
    const struct {
        const char* name;
        bool queued;
        QStringList pieces;
    } cases[] = {
        {"inside the first piece", false, {"a"}},
        {"queued behind the last piece", true, {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pieces = std::make_shared<QStringList>();
        // The handler needs the job before Job::start has returned it, so it captures this empty
        // holder, which is filled by the assignment below. Pieces arrive through the event loop,
        // which runs later, in runUntil.
        auto job = std::make_shared<Job>();
        auto outcome = std::make_shared<Outcome>();
        const bool queued = c.queued;
        *job = Job::start(service.write("x", Service::Action::translate, "en", false,
                              [pieces, job, queued](const QString& p) {
                                  *pieces << p;
                                  if (!queued)
                                      job->cancel();
                                  else if (p == "b")
                                      QTimer::singleShot(0, [job] { job->cancel(); });
                              }),
            [outcome](std::exception_ptr error) {
                outcome->finished = true;
                outcome->error = error;
            });
        ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
        // Both cases must end as cancelled. In the queued one the last piece is out and the done
        // event is waiting, and still the write must let the timer's cancel run before it reports
        // success.
        EXPECT_TRUE(outcome->threw<Cancelled>());
        EXPECT_EQ(*pieces, c.pieces);
    }
}

// Two writes and a status query in flight at once share nothing.
TEST_F(Relay, OverlappingRequests)
{
    const auto data = RelayStandIn::data;
    relay.answer("/v1/write", Answer{.steps = {{data(R"({"text":"1"})"), 50ms}, {data(R"({"text":"2"})"), 50ms},
                                         {data(R"({"done":true})"), 50ms}}});
    status(200, R"({"id":"z"})");
    auto a = std::make_shared<QStringList>(), b = std::make_shared<QStringList>();
    auto done = std::make_shared<int>(0);
    // A success counts 1 and a failure 100, so three successes make exactly 3. Any failure passes
    // the threshold at once and ends the wait, and the number then tells the kind: two successes
    // and a failure give 102.
    auto count = [done](std::exception_ptr error) { *done += error ? 100 : 1; };
    // The returned jobs are not kept: the operations run on without them. Each write has its own
    // list, so a piece that went to the wrong handler would show in both.
    Job::start(service.write("a", Service::Action::translate, "en", false, [a](const QString& p) { *a << p; }), count);
    Job::start(service.write("b", Service::Action::improve, "en", false, [b](const QString& p) { *b << p; }), count);
    Job::start(service.refresh(), count);
    ASSERT_TRUE(runUntil([&] { return *done >= 3; }));
    EXPECT_EQ(*done, 3);
    EXPECT_EQ(*a, QStringList({"1", "2"}));
    EXPECT_EQ(*b, QStringList({"1", "2"}));
    EXPECT_EQ(service.status()->id, "z");
    // One token for all of them.
    EXPECT_EQ(platform.secrets.items.size(), 1);
}

// --- Line splitting ---

TEST(RelayLines, TerminatorsAcrossChunks)
{
    // One byte beyond what a line may have. It is used whole in one chunk, and also behind two
    // bytes left from the chunk before, since the bound applies to the joined line.
    const QByteArray tooLong(relay::LineReader::limit + 1, 'x');
    // LF, CR and CR LF each end a line, and a pair split over two chunks is still one terminator,
    // even with an empty chunk between. So LF, CR LF, CR in a row give three empty lines. A last
    // line without a terminator counts, but nothing is added after a final terminator.
    const struct {
        std::vector<QByteArray> chunks;
        QList<QByteArray> lines;
        bool overflowed = false;
    } cases[] = {
        {{"a\nb\r\nc\rd"}, {"a", "b", "c", "d"}},
        {{"a\r", "\nb\r", "c"}, {"a", "b", "c"}},
        {{"a\r", "", "\nb"}, {"a", "b"}},
        {{"\n\r\n\r"}, {"", "", ""}},
        {{"a\r\r\nb\n\n"}, {"a", "", "b", ""}},
        {{"ab", "cd\n", "e"}, {"abcd", "e"}},
        {{"a", "b", "c\nd", "e\r", "\n"}, {"abc", "de"}},
        // The lines before the one beyond the bound still count; nothing after it does.
        {{"a\n" + tooLong + "\nb\n"}, {"a"}, true},
        {{"a\nxx", tooLong}, {"a"}, true},
    };
    for (const auto& c : cases) {
        relay::LineReader reader;
        QList<QByteArray> lines;
        for (const QByteArray& chunk : c.chunks) {
            reader.feed(chunk);
            // The reader is drained after every chunk, as a stream would do it, and each line is
            // copied out before more is fed. This way its state between chunks is tested, not just
            // its splitting.
            while (const auto line = reader.next())
                lines << line->toByteArray();
        }
        // Tells the reader that no more input comes, which releases a last line without a
        // terminator. Lines must therefore be fetched once more afterwards.
        reader.finish();
        while (const auto line = reader.next())
            lines << line->toByteArray();
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(reader.overflowed(), c.overflowed);
    }
    // Lines of every length up to a few words, of bytes next to CR and LF, each terminator.
    const QByteArray near = "\x0b\x0c\x0e\x09\x8a\x8d\xff\x01\x1a\x2d";
    const QByteArray terminators[] = {"\n", "\r", "\r\n"};
    QByteArray stream;
    QList<QByteArray> expected;
    for (int length = 0; length < 40; ++length) {
        QByteArray line;
        for (int i = 0; i < length; ++i)
            line += near[(i + length) % near.size()];
        // The terminator changes with the length: 0 ends in LF, 1 in CR, 2 in CR LF, 3 in LF
        // again. The filler holds neither CR nor LF, so exactly 40 lines come out, and as the last
        // one is terminated too, no finish is needed.
        stream += line + terminators[length % 3];
        expected << line;
    }
    relay::LineReader reader;
    reader.feed(stream);
    QList<QByteArray> lines;
    while (const auto line = reader.next())
        lines << line->toByteArray();
    EXPECT_EQ(lines, expected);
}

// Events as the relay sends them, most of one shape; every payload decodes as JSON would.
TEST(RelayLines, Events)
{
    // A row needs to name just what differs from a plain text event. Rows with `decodes` false
    // expect no event at all, and their other members are not looked at.
    const struct {
        QByteArray line;
        std::optional<QString> text;
        bool done = false;
        std::optional<QString> error;
        bool decodes = true;
    } cases[] = {
        {R"(data:{"text":"a"})", "a"},
        {R"(data:{"text":""})", ""},
        {"data:{\"text\":\"\xc3\xa4\xe4\xb8\xad\xf0\x9f\x98\x80\x7f\"}", "ä中😀\x7f"},
        {R"(data:{"text":"say \"hi\"\n\u00e4"})", "say \"hi\"\nä"},
        {R"(data:{"text":"\\ \/ \b\f\r\t \\\""})", "\\ / \b\f\r\t \\\""},
        {R"(data:{"text":"\ud83d\ude00"})", "😀"},
        {R"(data: {"text":"a"} )", "a"},
        {R"(data: {"text": "a\tb"})", "a\tb"},
        {"data:{ \"text\" : \"\" }", ""},
        {R"(data:{"text":"a","done":true})", "a", true},
        {R"(data:{"done":true,"text":"a"})", "a", true},
        {R"(data:{"error":"refused"})", std::nullopt, false, "refused"},
        // Raw control characters, broken or overlong UTF-8, surrogates, beyond U+10FFFF.
        {"data:{\"text\":\"a\tb\"}", {}, false, {}, false},
        {"data:{\"text\":\"\xc3\"}", {}, false, {}, false},
        {"data:{\"text\":\"\xc0\xaf\"}", {}, false, {}, false},
        {"data:{\"text\":\"\xe0\x80\xaf\"}", {}, false, {}, false},
        {"data:{\"text\":\"\xed\xa0\x80\"}", {}, false, {}, false},
        {"data:{\"text\":\"\xf4\x90\x80\x80\"}", {}, false, {}, false},
        {"data:{\"text\":\"\xf8\x88\x80\x80\x80\"}", {}, false, {}, false},
        {"data:{\"text\":\"\xe4\xb8\"}", {}, false, {}, false},
        // Not one event: trailing bytes, a cut string, a nested quote.
        {R"(data:{"text":"a"}x)", {}, false, {}, false},
        {R"(data:{"text":"a" "b"})", {}, false, {}, false},
        {R"(data:{"text":"a",})", {}, false, {}, false},
        {R"(data:{"text":"})", {}, false, {}, false},
        {R"(data:{"text":"a"b"})", {}, false, {}, false},
        // Escapes that JSON does not have, a string whose last quote is escaped, a lone surrogate.
        {R"(data:{"text":"a\x"})", {}, false, {}, false},
        {R"(data:{"text":"a\"})", {}, false, {}, false},
        {R"(data:{"text":"\ud800"})", {}, false, {}, false},
        {R"(data:{"text":5})", {}, false, {}, false},
        {R"(Data:{"text":"a"})", {}, false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const auto event = relay::event(c.line);
        // Stops the test on a mismatch, so that the members below are never read from an event
        // that is not there. Lines rightly rejected are skipped next.
        ASSERT_EQ(event.has_value(), c.decodes);
        if (!event)
            continue;
        EXPECT_EQ(event->text, c.text);
        EXPECT_EQ(event->done, c.done);
        EXPECT_EQ(event->error, c.error);
    }
    // The stream's short way reads a line exactly as the whole decode does, or leaves it to it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // Filled beforehand on purpose: a decoder that appends, or that leaves the string alone
        // for an empty text, would give itself away by the old content.
        QString out = "left from the line before";
        const auto event = relay::event(c.line);
        // The short way may decline a line, and nothing is checked then. If it accepts one, the
        // whole decode must yield the same text and neither done nor error, or an end or a refusal
        // would be lost in the stream.
        if (relay::plainText(c.line, out)) {
            ASSERT_TRUE(event && event->text && !event->done && !event->error);
            EXPECT_EQ(out, *event->text);
        }
    }
    // Most of a stream goes the short way, as relays write it: with or without the spaces JSON
    // allows, escapes and all.
    for (const QByteArray& line : {QByteArray(R"(data:{"text":"ä\n"})"), QByteArray(R"(data: {"text": "ä\n"})"),
             QByteArray("data: { \"text\" :\t\"ä\\n\" } ")}) {
        SCOPED_TRACE(line.toStdString());
        QString out = "left from the line before";
        // Here declining is a failure. The loop above would also pass if plainText never accepted
        // anything, so these three spellings pin down that ordinary lines do take the short way.
        EXPECT_TRUE(relay::plainText(line, out));
        EXPECT_EQ(out, "ä\n");
    }
}

} // namespace
