// Latency of one streamed line: the stand-in's write of a "data:" line to the `piece` call,
// against curl reading the same stream in the same run. Then, over TLS on loopback, the time
// from starting a write to its first piece when it follows another write to the same relay a
// moment before (the connection kept), against a relay never reached before (a fresh
// connection and handshake). Prints medians and their ratios.

#include "FakePlatform.h"
#include "RelayStandIn.h"
#include "Relay.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace corvane;
using namespace corvane::test;
using Clock = RelayStandIn::Clock;
using namespace std::chrono_literals;

namespace {

constexpr int lines = 200;
constexpr int rounds = 5;

std::vector<double> latencies(const std::vector<Clock::time_point>& written, const std::vector<Clock::time_point>& seen)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < std::min(written.size(), seen.size()); ++i)
        out.push_back(std::chrono::duration<double, std::micro>(seen[i] - written[i]).count());
    return out;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Task<void> writeOnce(Service* service, std::vector<Clock::time_point>* seen)
{
    Service::Piece piece = [seen](const QString&) { seen->push_back(Clock::now()); };
    co_await service->write("Good day", Service::Action::translate, "de", false, piece);
}

std::vector<Clock::time_point> runClient(Service& service, std::vector<Clock::time_point>* into = nullptr)
{
    std::vector<Clock::time_point> own;
    std::vector<Clock::time_point>& seen = into ? *into : own;
    QEventLoop loop;
    bool done = false;
    Job::start(writeOnce(&service, &seen), [&](std::exception_ptr error) {
        if (error)
            std::fprintf(stderr, "write failed\n");
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
    return seen;
}

std::vector<Clock::time_point> runCurl(const std::string& url)
{
    std::vector<Clock::time_point> seen;
    const std::string command = "curl -sN -X POST -H 'Content-Type: application/json' --data '{}' '" + url + "v1/write'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return seen;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        if (std::string(line).find("\"text\"") != std::string::npos)
            seen.push_back(Clock::now());
    }
    pclose(pipe);
    return seen;
}

// From starting a write to its first piece, in microseconds.
double firstPiece(Service& service)
{
    std::vector<Clock::time_point> seen;
    const auto start = Clock::now();
    runClient(service, &seen);
    return seen.empty() ? 0 : std::chrono::duration<double, std::micro>(seen.front() - start).count();
}

void pause(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Kept connection against fresh one, over TLS with a certificate made for this run.
void reuse(FakePlatform& platform)
{
    QTemporaryDir folder;
    const QString key = folder.filePath("key.pem"), cert = folder.filePath("cert.pem");
    if (QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
                                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}) != 0) {
        std::fprintf(stderr, "openssl failed\n");
        return;
    }
    qputenv("SSL_CERT_FILE", cert.toLocal8Bit());
    RelayStandIn::Answer answer;
    answer.contentType = "text/event-stream";
    answer.steps = {{RelayStandIn::data(R"({"text":"first"})")}, {RelayStandIn::data(R"({"done":true})")}};
    const RelayStandIn::Tls tls{cert.toStdString(), key.toStdString()};

    Service service;
    std::vector<double> kept, fresh;
    for (int round = 0; round < 10; ++round) {
        {
            RelayStandIn relay(tls);
            relay.setKeepAlive(5s);
            relay.answer("/v1/write", answer);
            platform.bundle.infoValues.insert("RelayURL", relay.url());
            fresh.push_back(firstPiece(service));
            pause(2s);
            kept.push_back(firstPiece(service));
        }
    }
    const double k = median(kept), f = median(fresh);
    std::printf("TLS on loopback, start to first piece, second write 2 s after the first: %.0f us\n", k);
    std::printf("TLS on loopback, start to first piece, fresh connection:                 %.0f us\n", f);
    std::printf("ratio kept / fresh: %.3f\n", f > 0 ? k / f : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    FakePlatform platform;
    RelayStandIn relay;
    platform.bundle.infoValues.insert("RelayURL", relay.url());

    RelayStandIn::Answer answer;
    answer.contentType = "text/event-stream";
    for (int i = 0; i < lines; ++i)
        answer.steps.push_back({RelayStandIn::data(R"({"text":"piece )" + std::to_string(i) + R"( "})"), 3ms});
    answer.steps.push_back({RelayStandIn::data(R"({"done":true})"), 3ms});
    relay.answer("/v1/write", answer);

    Service service;
    std::vector<double> client, curl;
    for (int round = 0; round < rounds; ++round) {
        relay.clearRecords();
        const auto seenByClient = runClient(service);
        auto part = latencies(relay.written(), seenByClient);
        client.insert(client.end(), part.begin(), part.end());

        relay.clearRecords();
        const auto seenByCurl = runCurl(relay.url().toStdString());
        part = latencies(relay.written(), seenByCurl);
        curl.insert(curl.end(), part.begin(), part.end());
    }

    const double c = median(client), k = median(curl);
    std::printf("lines per stream %d, rounds %d\n", lines, rounds);
    std::printf("median latency, write to piece: %.1f us (%zu lines)\n", c, client.size());
    std::printf("median latency, write to curl:  %.1f us (%zu lines)\n", k, curl.size());
    std::printf("ratio client / curl: %.3f\n", k > 0 ? c / k : 0.0);

    reuse(platform);
    return 0;
}
