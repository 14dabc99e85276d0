// Latency of one streamed line: the stand-in's write of a "data:" line to the `piece` call,
// against curl reading the same stream in the same run. Then, over TLS on loopback, the time
// from starting a write to its first piece when it follows another write to the same relay a
// moment before (the connection kept), against a relay never reached before (a fresh
// connection and handshake). Last, the time to show a flood of 100,000 one-character pieces
// against the same text in 100 pieces, in the compose box and in the result panel, from the send
// to the first frame drawn with the whole answer. Prints medians and their ratios.

#include "Box.h"
#include "FakePlatform.h"
#include "InPlace.h"
#include "RelayStandIn.h"
#include "Relay.h"
#include "Shown.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
constexpr int floodRounds = 25;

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

// The answer of `pieces` pieces that together make `text`, sent without pause in writes of
// about 16 KiB: a relay faster than the app.
RelayStandIn::Answer pieced(const QString& text, int pieces)
{
    RelayStandIn::Answer answer;
    answer.contentType = "text/event-stream";
    std::string lines;
    const qsizetype size = (text.size() + pieces - 1) / pieces;
    for (qsizetype at = 0; at < text.size(); at += size) {
        lines += RelayStandIn::data(R"({"text":)" + nlohmann::json(text.mid(at, size).toStdString()).dump() + "}");
        if (lines.size() >= 16384)
            answer.steps.push_back({std::exchange(lines, {})});
    }
    lines += RelayStandIn::data(R"({"done":true})");
    answer.steps.push_back({lines});
    return answer;
}

// Runs the event loop until `done` holds, then until the panel has drawn a frame; milliseconds
// since `clock` started.
double shownAfter(const QElapsedTimer& clock, Panel& panel, const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    tick.start(1);
    loop.exec();
    bool drawn = false;
    QObject::connect(&panel, &QQuickWindow::frameSwapped, &loop, [&] {
        drawn = true;
        loop.quit();
    });
    panel.update();
    if (!drawn)
        loop.exec();
    return clock.nsecsElapsed() / 1e6;
}

// The views follow every notification of the answer at once, and the whole answer is notified
// before the phase moves on: the final phase means the view holds the whole answer.
double inBox(Box& box)
{
    box.open();
    box.setText("Hallo");
    QElapsedTimer clock;
    clock.start();
    box.send(Service::Action::translate);
    const double ms = shownAfter(clock, box.panel(), [&] { return box.phase().kind == Box::Phase::copied; });
    box.close();
    return ms;
}

double inPanel(Shown& shown)
{
    QElapsedTimer clock;
    clock.start();
    shown.show("Hallo Welt", false, InPlace::noLimit, nullptr, nullptr);
    const double ms = shownAfter(clock, shown.panel(), [&] { return shown.phase().kind == Shown::Phase::done; });
    shown.close(false);
    return ms;
}

// 100,000 one-character pieces against the same text in 100 pieces, `rounds` times each.
void flood(FakePlatform& platform, int rounds)
{
    constexpr int characters = 100000;
    // Words, spaces and now and then a line break, like an answer.
    const QString words = QStringLiteral("Streamed answers arrive in pieces of any size, one character each here.\n");
    QString whole;
    for (int i = 0; i < characters; ++i)
        whole += words[i % words.size()];
    RelayStandIn relay;
    relay.setRecording(false);
    relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
    platform.bundle.infoValues.insert("RelayURL", relay.url());

    Service service;
    Box box(service);
    Shown shown(service, box);
    const struct {
        const char* name;
        std::function<double()> run;
    } places[] = {
        {"compose box", [&] { return inBox(box); }},
        {"result panel", [&] { return inPanel(shown); }},
    };
    for (const auto& place : places) {
        std::vector<double> many, few;
        for (int round = 0; round < rounds; ++round) {
            // Apart, as a user's requests are: each starts after a quiet spell of its view.
            relay.once("/v1/write", pieced(whole, characters));
            pause(100ms);
            many.push_back(place.run());
            relay.once("/v1/write", pieced(whole, 100));
            pause(100ms);
            few.push_back(place.run());
        }
        const double m = median(many), f = median(few);
        std::printf("%s, send to the whole answer drawn, 100000 one-character pieces: %.0f ms\n", place.name, m);
        std::printf("%s, send to the whole answer drawn, the same text in 100 pieces:  %.0f ms\n", place.name, f);
        std::printf("%s, ratio 100000 pieces / 100 pieces: %.2f\n", place.name, f > 0 ? m / f : 0.0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The panels draw without a display or a GPU.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    FakePlatform platform;
    // "flood" runs only the last figure, with the rounds given after it (25 by default: a run
    // takes a few milliseconds, and the median of fewer moves with whatever else the machine does).
    if (argc > 1 && std::string(argv[1]) == "flood") {
        flood(platform, argc > 2 ? std::max(1, std::atoi(argv[2])) : floodRounds);
        return 0;
    }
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
    flood(platform, floodRounds);
    return 0;
}
