#pragma once

// A stand-in for the relay: a real HTTP server on 127.0.0.1 with scripted answers, running on its
// own thread, that records every request it receives.

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace corvane::test {

class RelayStandIn {
public:
    using Clock = std::chrono::steady_clock;

    // One write of a streamed body, after a pause.
    struct Step {
        std::string bytes;
        std::chrono::milliseconds delay{0};
    };
    // How a streamed body ends after its steps: properly, by dropping the connection, by going
    // silent until the stand-in is released or stops, or never: the last step is sent again and
    // again until the client goes away.
    enum class End { finish, cut, stall, endless };

    struct Answer {
        int status = 200;
        // Sent whole when there are no steps.
        std::string body{};
        std::string contentType = "application/json";
        // Sent as a chunked stream, each step as soon as its delay has passed.
        std::vector<Step> steps{};
        End end = End::finish;
        // Silence before the head; with `stallHead` the head never comes until released.
        std::chrono::milliseconds headDelay{0};
        bool stallHead = false;
        // Extra header fields of the answer ("Location" for a redirect).
        std::vector<std::pair<std::string, std::string>> headers{};
        // The connection is closed once the request is read, without a byte of answer: a server
        // that went away, or closed a kept connection just as a request came in.
        bool drop = false;
    };

    struct Request {
        std::string method;
        std::string path;
        // Names in lower case.
        std::multimap<std::string, std::string> headers;
        std::string body;
        // The client's port: requests with one port came over one connection.
        int remotePort = 0;

        // The first value of a header, empty when absent; `has` tells an empty value apart.
        std::string header(const std::string& name) const;
        bool has(const std::string& name) const;
    };

    // The certificate and key (PEM files) of a stand-in that speaks TLS.
    struct Tls {
        std::string certificate;
        std::string key;
    };

    RelayStandIn();
    explicit RelayStandIn(const Tls& tls);
    ~RelayStandIn();
    RelayStandIn(const RelayStandIn&) = delete;
    RelayStandIn& operator=(const RelayStandIn&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/", or https with TLS.
    QString url() const;

    // The answer to every request for `path` ("/v1/status"); 404 for paths without one.
    void answer(const std::string& path, Answer answer);
    // Answers one request for `path`, before the standing answer; queued answers go in order.
    void once(const std::string& path, Answer answer);
    // How long an idle connection is kept open (1 s unless set); stopping waits as long.
    void setKeepAlive(std::chrono::seconds idle);
    // Ends every stall now under way.
    void release();

    std::vector<Request> requests() const;
    std::size_t count() const;
    // How many connections the recorded requests came over.
    std::size_t connections() const;
    // When each streamed step was handed to the socket, in order.
    std::vector<Clock::time_point> written() const;
    void clearRecords();
    // Long runs turn the records off so that they do not grow.
    void setRecording(bool on);

    // A "data:" line with a JSON event, ended by LF.
    static std::string data(const std::string& json) { return "data:" + json + "\n"; }

private:
    void start();
    void handle(const void* request, void* response);
    // Waits `duration`, or until released or stopping when `duration` is negative; false when
    // the stand-in stops meanwhile.
    bool pause(std::chrono::milliseconds duration);
    bool stopping() const;
    // Shuts down the connection that came from `remotePort`.
    void dropConnection(int remotePort) const;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    unsigned releases_ = 0;
    bool recording_ = true;
    std::map<std::string, Answer> standing_;
    std::map<std::string, std::deque<Answer>> queued_;
    std::vector<Request> requests_;
    std::vector<Clock::time_point> written_;
};

} // namespace corvane::test
