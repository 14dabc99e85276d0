/*
 * Accepts connections on one thread and serves each on a thread of its own, which reads the
 * request head, logs its first line and then either refuses with 407 or connects to the target and
 * passes bytes both ways until one side ends. The mutex guards the log and the list of open
 * sockets, which the destructor needs to wake threads blocked in a read. Long waits are cut into
 * short polls so that the stop flag is noticed. The object must outlive its threads, so
 * destruction joins them all.
 */
#pragma once

// A small HTTP proxy on 127.0.0.1 for the relay tests: it logs the request line it is asked
// ("CONNECT host:port HTTP/1.1" or "POST http://host:port/path HTTP/1.1") and carries the exchange
// to one fixed port on 127.0.0.1, whatever host was named, so that a name that resolves nowhere
// reaches the stand-in only through the proxy. Or it demands credentials (407) and carries nothing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

class ProxyStandIn {
public:
    enum class Mode { carry, demandCredentials };

    explicit ProxyStandIn(int targetPort, Mode mode = Mode::carry) : target_(targetPort), mode_(mode)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel pick a free one, and getsockname() below reads back which it was.
        sockaddr_in address = loopback(0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, when the socket listens and all members exist. A client may connect as
        // soon as the constructor returns, even before the loop runs.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~ProxyStandIn()
    {
        stopping_ = true;
        // With the acceptor gone no further client or thread can be added, so threads_ can be
        // walked below without a lock.
        acceptor_.join();
        {
            // The lock must end before the joins, because each serving thread takes it in
            // untrack(). The sockets are only shut down here, which wakes a blocked recv(), and
            // their own threads close them.
            std::lock_guard lock(mutex_);
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& thread : threads_)
            thread.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The request lines asked, in order.
    std::vector<std::string> asked() const
    {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    static sockaddr_in loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    // Repeats after partial sends. MSG_NOSIGNAL turns a closed peer into a false result instead of
    // a SIGPIPE that would end the test process. Empty input succeeds without a send.
    static bool sendAll(int fd, const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += std::size_t(n);
        }
        return true;
    }

    void track(int fd)
    {
        std::lock_guard lock(mutex_);
        open_.push_back(fd);
    }
    void untrack(int fd)
    {
        // Removing and closing under one lock keeps the destructor from shutting down a descriptor
        // number that has already been given to another socket.
        std::lock_guard lock(mutex_);
        std::erase(open_, fd);
        ::close(fd);
    }

    void acceptLoop()
    {
        while (!stopping_) {
            pollfd watch{listener_, POLLIN, 0};
            // The 50 ms limit is how soon the loop sees stopping_ when no client comes.
            if (::poll(&watch, 1, 50) <= 0)
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            track(client);
            threads_.emplace_back([this, client] {
                serve(client);
                untrack(client);
            });
        }
    }

    void serve(int client)
    {
        std::string in;
        char buffer[16384];
        std::size_t end;
        // The head may arrive in pieces. Afterwards end points at its blank line, and whatever
        // follows in the buffer already belongs to the body or the tunnel.
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            in.append(buffer, std::size_t(n));
        }
        const std::string line = in.substr(0, in.find("\r\n"));
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(line);
        }
        if (mode_ == Mode::demandCredentials) {
            sendAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                            "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }

        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        track(upstream);
        sockaddr_in address = loopback(target_);
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            untrack(upstream);
            return;
        }
        bool ok;
        if (line.rfind("CONNECT ", 0) == 0) {
            // The client is told first, then the bytes that came along with the head are passed
            // on, since splice() would not see them again.
            ok = sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && sendAll(upstream, in.substr(end + 4));
        } else {
            // "POST http://host:port/path HTTP/1.1" goes on as "POST /path HTTP/1.1", one exchange
            // per connection.
            const std::size_t target = line.find(' ') + 1;
            const std::size_t path = line.find('/', line.find("//", target) + 2);
            std::string head = line.substr(0, target) + line.substr(path) + "\r\n";
            std::size_t at = line.size() + 2;
            // The last field's line break starts at end, so the position after it is end + 2 and
            // stops the loop. A head without fields never enters it.
            while (at < end + 2) {
                const std::size_t next = in.find("\r\n", at);
                const std::string field = in.substr(at, next - at);
                // Field names ignore case, so a lowered copy is compared while the field itself
                // goes on unchanged.
                std::string lower = field;
                for (char& c : lower)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                if (lower.rfind("connection:", 0) != 0 && lower.rfind("proxy-connection:", 0) != 0)
                    head += field + "\r\n";
                at = next + 2;
            }
            head += "Connection: close\r\n\r\n";
            ok = sendAll(upstream, head + in.substr(end + 4));
        }
        if (ok)
            splice(client, upstream);
        untrack(upstream);
    }

    void splice(int a, int b)
    {
        char buffer[16384];
        for (;;) {
            pollfd watch[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            // A timeout leaves revents at zero, so both sockets are skipped and the loop checks
            // stopping_ again within about 100 ms.
            if (::poll(watch, 2, 100) < 0 || stopping_)
                return;
            for (int i = 0; i < 2; ++i) {
                // A hang-up is read as well, so bytes still waiting are passed on before recv()
                // returns 0.
                if (!(watch[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(watch[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0 || !sendAll(watch[1 - i].fd, std::string(buffer, std::size_t(n))))
                    return;
            }
        }
    }

    int target_;
    Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    // Finished threads stay here until the destructor joins them. Only the acceptor adds to it.
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::string> asked_;
};

} // namespace corvane::test
