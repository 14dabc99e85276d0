#include "RelayStandIn.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace corvane::test {

std::string RelayStandIn::Request::header(const std::string& name) const
{
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

bool RelayStandIn::Request::has(const std::string& name) const
{
    return headers.count(name) > 0;
}

RelayStandIn::RelayStandIn()
    : server_(std::make_unique<httplib::Server>())
{
    start();
}

RelayStandIn::RelayStandIn(const Tls& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.key.c_str()))
    , tls_(true)
{
    start();
}

void RelayStandIn::start()
{
    // Clients keep their connection for many requests, as a relay behind a real server allows;
    // an idle one is closed after a second, which also bounds how long stopping waits for it.
    server_->set_keep_alive_max_count(1000);
    server_->set_keep_alive_timeout(1);
    // Stalled answers each hold a thread; keep plenty.
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Each step leaves at once, as a streaming server sends it, not when the last one is acked.
    server_->set_tcp_nodelay(true);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(&request, &response); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop before the loop runs would be lost, and the join would never return.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RelayStandIn::~RelayStandIn()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    server_->stop();
    thread_.join();
}

QString RelayStandIn::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2/").arg(tls_ ? "https" : "http").arg(port_);
}

void RelayStandIn::answer(const std::string& path, Answer answer)
{
    std::lock_guard lock(mutex_);
    standing_[path] = std::move(answer);
}

void RelayStandIn::once(const std::string& path, Answer answer)
{
    std::lock_guard lock(mutex_);
    queued_[path].push_back(std::move(answer));
}

void RelayStandIn::release()
{
    {
        std::lock_guard lock(mutex_);
        ++releases_;
    }
    wake_.notify_all();
}

std::vector<RelayStandIn::Request> RelayStandIn::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t RelayStandIn::count() const
{
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void RelayStandIn::setKeepAlive(std::chrono::seconds idle)
{
    server_->set_keep_alive_timeout(idle.count());
}

std::size_t RelayStandIn::connections() const
{
    std::lock_guard lock(mutex_);
    std::set<int> ports;
    for (const Request& request : requests_)
        ports.insert(request.remotePort);
    return ports.size();
}

std::vector<RelayStandIn::Clock::time_point> RelayStandIn::written() const
{
    std::lock_guard lock(mutex_);
    return written_;
}

void RelayStandIn::setRecording(bool on)
{
    std::lock_guard lock(mutex_);
    recording_ = on;
}

void RelayStandIn::clearRecords()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
    written_.clear();
}

void RelayStandIn::dropConnection(int remotePort) const
{
    // httplib hands a handler no socket: find the one between our port and the client's.
    const auto portOf = [](int descriptor, bool peer) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int got = peer ? ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length)
                             : ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
        if (got != 0 || address.ss_family != AF_INET)
            return -1;
        return int(ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port));
    };
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int descriptor = -1;
        try {
            descriptor = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        if (portOf(descriptor, false) == port_ && portOf(descriptor, true) == remotePort) {
            // The server's own close follows when its write of the answer fails.
            ::shutdown(descriptor, SHUT_RDWR);
            return;
        }
    }
}

bool RelayStandIn::stopping() const
{
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool RelayStandIn::pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex_);
    if (duration.count() >= 0) {
        wake_.wait_for(lock, duration, [this] { return stopping_; });
    } else {
        const unsigned at = releases_;
        wake_.wait(lock, [this, at] { return stopping_ || releases_ != at; });
    }
    return !stopping_;
}

void RelayStandIn::handle(const void* requestPointer, void* responsePointer)
{
    const auto& request = *static_cast<const httplib::Request*>(requestPointer);
    auto& response = *static_cast<httplib::Response*>(responsePointer);

    Request record{request.method, request.path, {}, request.body, request.remote_port};
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        record.headers.emplace(std::move(lower), value);
    }

    // Scripted bytes go out as written: httplib would otherwise gzip some content types and hold
    // a stream back in its compressor. The request object is the server's own, not const.
    const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");

    Answer answer;
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        if (recording_)
            requests_.push_back(std::move(record));
        if (auto it = queued_.find(request.path); it != queued_.end() && !it->second.empty()) {
            answer = std::move(it->second.front());
            it->second.pop_front();
            found = true;
        } else if (auto standing = standing_.find(request.path); standing != standing_.end()) {
            answer = standing->second;
            found = true;
        }
    }
    if (!found) {
        response.status = 404;
        return;
    }

    if (answer.drop) {
        dropConnection(request.remote_port);
        return;
    }
    if (answer.stallHead && !pause(std::chrono::milliseconds(-1)))
        return;
    if (answer.headDelay.count() > 0 && !pause(answer.headDelay))
        return;

    response.status = answer.status;
    for (const auto& [name, value] : answer.headers)
        response.set_header(name, value);
    if (answer.steps.empty()) {
        response.set_content(answer.body, answer.contentType.c_str());
        return;
    }

    auto next = std::make_shared<std::size_t>(0);
    // Shared, not copied with the provider: a long stream would otherwise be copied several times
    // before its first byte goes out.
    auto steps = std::make_shared<const std::vector<Step>>(std::move(answer.steps));
    response.set_chunked_content_provider(answer.contentType,
        [this, next, steps, end = answer.end](std::size_t, httplib::DataSink& sink) {
            if (*next < steps->size()) {
                const Step& step = (*steps)[(*next)++];
                if (step.delay.count() > 0 && !pause(step.delay))
                    return false;
                // An empty chunk would end the stream.
                if (!step.bytes.empty() && !sink.write(step.bytes.data(), step.bytes.size()))
                    return false;
                const auto now = Clock::now();
                std::lock_guard lock(mutex_);
                if (recording_)
                    written_.push_back(now);
                return true;
            }
            switch (end) {
            case End::endless:
                if (steps->empty() || stopping())
                    return false;
                // Not recorded: the records would grow without end.
                return sink.write(steps->back().bytes.data(), steps->back().bytes.size());
            case End::finish:
                sink.done();
                return true;
            case End::stall:
                pause(std::chrono::milliseconds(-1));
                return false;
            case End::cut:
                break;
            }
            return false;
        });
}

} // namespace corvane::test
