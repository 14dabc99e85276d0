// The relay's requests as a user behind a proxy, a redirecting relay or a TLS relay meets them:
// the route each request takes, redirects, kept connections, the bound on one stream line.

#include "FakePlatform.h"
#include "ProxyStandIn.h"
#include "RelayStandIn.h"
#include "Transport.h"
#include "support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Failure = Service::Failure;
using Answer = RelayStandIn::Answer;

namespace {

// Resolves nowhere: a request for it arrives only through a proxy.
constexpr const char* relayHost = "relay.corvane.test";

const std::vector<RelayStandIn::Step> twoPieces = {
    {RelayStandIn::data(R"({"text":"Guten "})")}, {RelayStandIn::data(R"({"text":"Tag"})")}, {RelayStandIn::data(R"({"done":true})")}};

// A certificate for the stand-in's names, made for this run.
struct Certificate {
    QTemporaryDir folder;
    std::string cert = folder.filePath("cert.pem").toStdString();
    std::string key = folder.filePath("key.pem").toStdString();
    bool made = false;

    Certificate()
    {
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", QString::fromStdString(key), "-out",
                                     QString::fromStdString(cert), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                     QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:%1").arg(relayHost)});
        made = openssl.waitForFinished(60000) && openssl.exitCode() == 0;
    }
};

// Sets environment variables for one scope and restores what was there.
class Environment {
public:
    void set(const char* name, const std::string& value)
    {
        keep(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name)
    {
        keep(name);
        unsetenv(name);
    }
    ~Environment()
    {
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    void keep(const char* name)
    {
        const char* value = getenv(name);
        kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

class Transport : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            environment.unset(name);
        platform.bundle.infoValues.insert("CFBundleShortVersionString", "2.5");
    }

    struct Written {
        Outcome outcome;
        QStringList pieces;
    };
    Written write(Service& service)
    {
        auto pieces = std::make_shared<QStringList>();
        Written result;
        result.outcome = finish(service.write("Hallo", Service::Action::translate, "en", false, [pieces](const QString& p) { *pieces << p; }));
        result.pieces = *pieces;
        return result;
    }
    void serve(RelayStandIn& relay)
    {
        relay.answer("/v1/write", Answer{.contentType = "text/event-stream", .steps = twoPieces});
        relay.answer("/v1/status", Answer{.body = R"({"id":"routed"})"});
    }

    Environment environment;
    FakePlatform platform;
};

// A plain and a TLS stand-in whose certificate is trusted.
class BothSchemes : public Transport {
protected:
    void SetUp() override
    {
        Transport::SetUp();
        environment.set("SSL_CERT_FILE", certificate.cert);
    }
    // Serves the relay and points the client at it; idle gaps on a loaded machine must not close
    // its connections.
    void keep(RelayStandIn& relay)
    {
        serve(relay);
        relay.setKeepAlive(5s);
        platform.bundle.infoValues.insert("RelayURL", relay.url());
    }
    // A moment between requests, as a user makes them: the relay ends each answer just after
    // "done".
    static void moment() { runUntil([] { return false; }, 500); }

    Certificate certificate;
    RelayStandIn plain;
    RelayStandIn secure{RelayStandIn::Tls{certificate.cert, certificate.key}};
};

class Proxied : public BothSchemes {};

// Every request of one address takes the route the system's proxy settings give for it: the
// write and the status query alike, through an http proxy without a tunnel for an http relay.
TEST_F(Proxied, FromTheEnvironment)
{
    ASSERT_TRUE(certificate.made);
    serve(plain);
    serve(secure);
    const std::string plainAt = std::string(relayHost) + ":" + std::to_string(plain.port());
    const std::string secureAt = std::string(relayHost) + ":" + std::to_string(secure.port());

    const struct {
        const char* name;
        bool secureRelay;
        bool httpProxy, httpsProxy;
        std::string noProxy;
        // What the proxy for http and the one for https are asked, per request.
        std::string viaHttp, viaHttps;
    } cases[] = {
        {"https_proxy only, https relay", true, false, true, "", "", "CONNECT " + secureAt},
        {"http_proxy only, http relay", false, true, false, "", "POST http://" + plainAt + "/v1/write", ""},
        // The system's answer for an https address without its own proxy is the http one.
        {"http_proxy only, https relay", true, true, false, "", "CONNECT " + secureAt, ""},
        {"both, http relay", false, true, true, "", "POST http://" + plainAt + "/v1/write", ""},
        {"both, https relay", true, true, true, "", "", "CONNECT " + secureAt},
    };
    for (const auto& c : cases) {
        Environment scoped;
        ProxyStandIn forHttp(c.secureRelay ? secure.port() : plain.port());
        ProxyStandIn forHttps(c.secureRelay ? secure.port() : plain.port());
        if (c.httpProxy)
            scoped.set("http_proxy", forHttp.url());
        if (c.httpsProxy)
            scoped.set("https_proxy", forHttps.url());
        platform.bundle.infoValues.insert("RelayURL", QStringLiteral("%1://%2:%3/")
                                                          .arg(c.secureRelay ? "https" : "http", relayHost)
                                                          .arg(c.secureRelay ? secure.port() : plain.port()));
        Service service;
        const Written written = write(service);
        EXPECT_FALSE(written.outcome.error) << c.name << ": " << (written.outcome.failure() ? written.outcome.failure()->what() : "");
        EXPECT_EQ(written.pieces, QStringList({"Guten ", "Tag"})) << c.name;
        finish(service.refresh());
        EXPECT_TRUE(service.status() && service.status()->id == "routed") << c.name << ": status took another route";

        const auto expect = [&](const ProxyStandIn& proxy, const std::string& first, const char* which) {
            const auto asked = proxy.asked();
            if (first.empty()) {
                EXPECT_TRUE(asked.empty()) << c.name << ": the " << which << " proxy was asked " << asked.front();
                return;
            }
            ASSERT_FALSE(asked.empty()) << c.name << ": the " << which << " proxy was not asked";
            EXPECT_EQ(asked.front().substr(0, first.size()), first) << c.name;
            for (const std::string& line : asked)
                EXPECT_EQ(line.rfind("CONNECT ", 0) == 0, c.secureRelay) << c.name << ": " << line;
        };
        expect(forHttp, c.viaHttp, "http");
        expect(forHttps, c.viaHttps, "https");
    }
}

// A host the user excludes goes direct, as curl reads no_proxy; here direct cannot resolve.
TEST_F(Transport, NoProxyGoesDirect)
{
    RelayStandIn relay;
    serve(relay);
    ProxyStandIn proxy(relay.port());
    environment.set("http_proxy", proxy.url());
    platform.bundle.infoValues.insert("RelayURL", QStringLiteral("http://%1:%2/").arg(relayHost).arg(relay.port()));
    {
        Service service;
        EXPECT_FALSE(write(service).outcome.error);
        EXPECT_EQ(proxy.asked().size(), 1u);
    }
    for (const char* excluded : {relayHost, ".corvane.test", "*"}) {
        Environment scoped;
        scoped.set("no_proxy", excluded);
        Service service;
        EXPECT_EQ(write(service).outcome.failure(), Failure::unreachable()) << excluded;
        EXPECT_EQ(proxy.asked().size(), 1u) << excluded;
    }
}

// A proxy that wants credentials we do not have: the relay cannot be reached.
TEST_F(Proxied, DemandingCredentials)
{
    ASSERT_TRUE(certificate.made);
    serve(plain);
    serve(secure);
    for (RelayStandIn* relay : {&plain, &secure}) {
        Environment scoped;
        ProxyStandIn proxy(relay->port(), ProxyStandIn::Mode::demandCredentials);
        scoped.set("http_proxy", proxy.url());
        scoped.set("https_proxy", proxy.url());
        const bool tls = relay == &secure;
        platform.bundle.infoValues.insert("RelayURL", QStringLiteral("%1://%2:%3/").arg(tls ? "https" : "http", relayHost).arg(relay->port()));
        Service service;
        EXPECT_EQ(write(service).outcome.failure(), Failure::unreachable()) << (tls ? "https" : "http");
        const Outcome deleted = finish(service.deleteData());
        EXPECT_TRUE(deleted.threw<Service::TransportError>()) << (tls ? "https" : "http");
        finish(service.refresh());
        EXPECT_FALSE(service.status());
        EXPECT_FALSE(proxy.asked().empty());
        EXPECT_EQ(relay->count(), 0u);
    }
}

// The write follows 307 and 308 with its body; 301, 302 and 303 would turn it into a GET and
// end it. The status query follows them all.
TEST_F(Transport, Redirects)
{
    RelayStandIn relay;
    platform.bundle.infoValues.insert("RelayURL", relay.url());
    relay.answer("/v2/write", Answer{.contentType = "text/event-stream", .steps = twoPieces});
    const struct {
        int code;
        bool followed;
    } cases[] = {{308, true}, {307, true}, {301, false}, {302, false}, {303, false}};
    for (const auto& c : cases) {
        relay.clearRecords();
        relay.answer("/v1/write", Answer{.status = c.code, .body = "moved", .headers = {{"Location", "/v2/write"}}});
        Service service;
        const Written written = write(service);
        const auto requests = relay.requests();
        if (c.followed) {
            EXPECT_FALSE(written.outcome.error) << c.code;
            EXPECT_EQ(written.pieces, QStringList({"Guten ", "Tag"})) << c.code;
            ASSERT_EQ(requests.size(), 2u) << c.code;
            EXPECT_EQ(requests[1].method, "POST");
            EXPECT_EQ(requests[1].path, "/v2/write");
            EXPECT_EQ(requests[1].body, requests[0].body);
            EXPECT_EQ(requests[1].header("authorization"), requests[0].header("authorization"));
            EXPECT_EQ(requests[1].header("content-type"), "application/json");
        } else {
            EXPECT_EQ(written.outcome.failure(), Failure::noAnswer()) << c.code;
            EXPECT_EQ(requests.size(), 1u) << c.code;
        }
    }

    relay.answer("/v1/status", Answer{.status = 302, .headers = {{"Location", "/v2/status"}}});
    relay.answer("/v2/status", Answer{.body = R"({"id":"moved"})"});
    Service service;
    finish(service.refresh());
    ASSERT_TRUE(service.status());
    EXPECT_EQ(service.status()->id, "moved");
}

// Writes in a row, and the status query between them, share one connection (and one handshake).
TEST_F(BothSchemes, ConnectionKeptAcrossRequests)
{
    ASSERT_TRUE(certificate.made);
    for (RelayStandIn* relay : {&plain, &secure}) {
        keep(*relay);
        Service service;
        EXPECT_FALSE(write(service).outcome.error);
        moment();
        finish(service.refresh());
        moment();
        EXPECT_FALSE(write(service).outcome.error);
        EXPECT_EQ(relay->count(), 3u);
        EXPECT_EQ(relay->connections(), 1u) << relay->url().toStdString();
    }
}

// A relay that closes a kept connection after it has read a whole write (a restart, an idle
// time-out that crossed the request) may have taken the write in: the write fails, and it is
// never sent again on a new connection, where the relay would count it twice. A status query,
// which changes nothing, is still asked again.
TEST_F(BothSchemes, WriteReachesTheRelayAtMostOnce)
{
    ASSERT_TRUE(certificate.made);
    for (RelayStandIn* relay : {&plain, &secure}) {
        const std::string name = relay->url().toStdString();
        keep(*relay);
        Service service;
        const auto writes = [relay] {
            std::size_t n = 0;
            for (const auto& r : relay->requests())
                n += r.path == "/v1/write";
            return n;
        };
        ASSERT_FALSE(write(service).outcome.error) << name;
        moment();
        relay->once("/v1/write", Answer{.drop = true});
        const Written dropped = write(service);
        EXPECT_EQ(dropped.outcome.failure(), Failure::unreachable()) << name;
        EXPECT_EQ(writes(), 2u) << name << ": the write was sent again";

        // The next write takes a new connection, which later ones share.
        EXPECT_FALSE(write(service).outcome.error) << name;
        moment();
        EXPECT_FALSE(write(service).outcome.error) << name;
        EXPECT_EQ(writes(), 4u) << name;
        EXPECT_EQ(relay->connections(), 2u) << name;

        moment();
        relay->once("/v1/status", Answer{.drop = true});
        finish(service.refresh());
        ASSERT_TRUE(service.status()) << name << ": the status query was not asked again";
        EXPECT_EQ(service.status()->id, "routed") << name;
    }
}

// A relay far faster than the reader: the reader gets the first bytes after a few reads of the
// socket, not after the transport has taken all that came while the app was busy, and the body
// still arrives whole.
TEST_F(Transport, AWaitingReaderIsHandedTheStartOfAFastAnswer)
{
    RelayStandIn relay;
    std::string body;
    for (int i = 0; body.size() < std::size_t(4 << 20); ++i)
        body += std::to_string(i) + '\n';
    relay.answer("/bulk", Answer{.contentType = "text/plain", .steps = {{body}}, .end = RelayStandIn::End::finish, .headDelay = 100ms});
    // Busy while the answer comes in.
    QTimer::singleShot(50, [] { QThread::msleep(400); });
    qsizetype first = -1;
    QByteArray read;
    std::optional<int> status;
    const Outcome outcome = finish([](QUrl url, std::optional<int>& status, qsizetype& first, QByteArray& read) -> Task<void> {
        net::Exchange exchange(net::Request{.url = url});
        co_await exchange.head();
        status = exchange.status();
        for (;;) {
            const QByteArray bytes = co_await exchange.read();
            if (bytes.isEmpty())
                co_return;
            if (first < 0)
                first = bytes.size();
            read += bytes;
        }
    }(QUrl(relay.url() + "bulk"), status, first, read));
    ASSERT_TRUE(outcome.finished);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(status, 200);
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 2 * net::Exchange::handLimit);
    EXPECT_TRUE(read == QByteArray::fromStdString(body));
}

// One stream line may hold 1 MiB; a longer one ends the write before it is kept whole.
TEST_F(Transport, LineBound)
{
    RelayStandIn relay;
    platform.bundle.infoValues.insert("RelayURL", relay.url());
    const auto line = [](std::size_t size) {
        const std::string head = R"(data:{"text":")", tail = R"("})";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    const std::string done = RelayStandIn::data(R"({"done":true})");
    const struct {
        const char* name;
        std::vector<RelayStandIn::Step> steps;
        RelayStandIn::End end;
        std::optional<Failure> failure;
    } cases[] = {
        {"at the bound", {{line(1 << 20) + "\n" + done}}, RelayStandIn::End::finish, std::nullopt},
        {"over the bound", {{line((1 << 20) + 1) + "\n" + done}}, RelayStandIn::End::finish, Failure::noAnswer()},
        // Without its line break the line is never complete; the write ends all the same.
        {"no line break, stream goes on", {{std::string(3 << 20, 'x')}}, RelayStandIn::End::stall, Failure::noAnswer()},
    };
    for (const auto& c : cases) {
        relay.answer("/v1/write", Answer{.contentType = "text/event-stream", .steps = c.steps, .end = c.end});
        Service service;
        const Written written = write(service);
        EXPECT_TRUE(written.outcome.finished) << c.name;
        EXPECT_EQ(written.outcome.failure(), c.failure) << c.name;
        EXPECT_EQ(written.pieces.size(), c.failure ? 0 : 1) << c.name;
        relay.release();
    }
}

// TLS: the relay's certificate is checked against the trusted authorities and the host name;
// a relay that fails the check never receives the request, token included.
TEST_F(Transport, Tls)
{
    Certificate certificate, other;
    ASSERT_TRUE(certificate.made && other.made);
    RelayStandIn relay(RelayStandIn::Tls{certificate.cert, certificate.key});
    serve(relay);
    const struct {
        const char* name;
        std::string trusted;
        QString host;
        bool reached;
    } cases[] = {
        {"trusted", certificate.cert, "127.0.0.1", true},
        {"not trusted", other.cert, "127.0.0.1", false},
        {"trusted, another name", certificate.cert, "localhost", false},
    };
    for (const auto& c : cases) {
        Environment scoped;
        scoped.set("SSL_CERT_FILE", c.trusted);
        relay.clearRecords();
        platform.bundle.infoValues.insert("RelayURL", QStringLiteral("https://%1:%2/").arg(c.host).arg(relay.port()));
        Service service;
        const Written written = write(service);
        EXPECT_EQ(written.outcome.failure(), c.reached ? std::nullopt : std::optional(Failure::unreachable())) << c.name;
        EXPECT_EQ(relay.count(), c.reached ? 1u : 0u) << c.name;
    }
}

} // namespace
