// Latency of one streamed line: the stand-in's write of a "data:" line to the `piece` call,
// against curl reading the same stream in the same run. Prints medians and their ratio.

#include "FakePlatform.h"
#include "RelayStandIn.h"
#include "Relay.h"

#include <QCoreApplication>
#include <QEventLoop>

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

std::vector<Clock::time_point> runClient(Service& service)
{
    std::vector<Clock::time_point> seen;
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
    return 0;
}
