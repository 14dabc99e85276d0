#pragma once

// The bridge between the application and its terminal helper: length-prefixed
// JSON messages over a Unix-domain stream socket in a private folder.
// POSIX and JSON only, so that the small helper executable can link it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <sys/un.h>

struct TerminalWire {
    TerminalWire() = delete;

    // Bounds every frame body in both directions, and the helper's draft.
    static constexpr std::size_t maximumBytes = 131072;

    // Dates travel as seconds since 2001-01-01 00:00:00 UTC.
    using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;
    static constexpr double referenceEpoch = 978307200.0; // 2001-01-01 in Unix seconds
    static double referenceSeconds(Date date);
    static Date date(double referenceSeconds);
    static Date now();

    class Failure : public std::exception {
    public:
        enum class Kind { system, invalid, unavailable };
        static Failure system(int code) { return Failure(Kind::system, code); }
        static Failure invalid() { return Failure(Kind::invalid, 0); }
        static Failure unavailable() { return Failure(Kind::unavailable, 0); }
        Kind kind() const noexcept { return kind_; }
        int code() const noexcept { return code_; } // errno, for system only
        const char* what() const noexcept override;

    private:
        Failure(Kind kind, int code) : kind_(kind), code_(code) {}
        Kind kind_;
        int code_;
    };

    // The content of the ticket file; never framed.
    struct Ticket {
        std::string token;
        Date expires;
    };

    // Helper to application: the first and only request on a connection.
    struct Request {
        std::string token;
        std::string text;
        std::string kind; // "shell" or "editor"
    };

    // Both directions: "replace" (with text), "cancel", "applied".
    struct Reply {
        explicit Reply(std::string status, std::optional<std::string> text = std::nullopt)
            : text(std::move(text)), status(std::move(status)) {}
        std::optional<std::string> text;
        std::string status;
    };

    // Compact JSON bodies. Decoding throws the JSON library's own exceptions
    // (nlohmann::json::exception): a parse error, or a missing, null or
    // mistyped required member. Unknown members are ignored.
    static std::string encode(const Ticket& ticket);
    static std::string encode(const Request& request);
    static std::string encode(const Reply& reply);
    template <class Message> static Message decode(std::string_view body);

    // The 4-byte big-endian prefix: builds it for a body, or reads it back;
    // both throw invalid outside 1...maximumBytes.
    static std::string frame(std::string_view body);
    static std::size_t bodyLength(const unsigned char prefix[4]);

    class Connection {
    public:
        // Owns the descriptor from here on.
        explicit Connection(int descriptor);
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        void send(const Request& message) { write(encode(message)); }
        void send(const Reply& message) { write(encode(message)); }
        template <class Message> Message receive() { return decode<Message>(receiveBody()); }

        bool isSameUser() const;
        std::optional<std::int32_t> peerPID() const;
        void timeout(int seconds);
        // Reads after this moment fail as timed out, however the bytes trickle in before it;
        // none lifts it.
        void deadline(std::optional<std::chrono::steady_clock::time_point> at);
        void close();
        int descriptor() const;

    private:
        void write(const std::string& body);
        std::string receiveBody();
        std::string read(std::size_t count);

        mutable std::mutex lock_;
        int descriptor_;
        // A read runs without the lock; close() leaves the descriptor number
        // to the last such read so that it cannot be reused underneath it.
        int readers_ = 0;
        int closeLater_ = -1;
        std::optional<std::chrono::steady_clock::time_point> deadline_;
    };

    class Listener {
    public:
        using Received = std::function<void(Request, std::shared_ptr<Connection>)>;
        // How long a peer has for its whole request, and how many are read at once; a connection
        // beyond that is closed as soon as it is accepted.
        static constexpr std::chrono::seconds requestTime{2};
        static constexpr int servedAtOnce = 8;

        // Calls received on a background thread, one per accepted connection.
        Listener(const std::filesystem::path& in, Received received);
        ~Listener();
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;
        const std::filesystem::path& path() const { return path_; }

    private:
        void accepting();

        int descriptor_ = -1;
        int wake_[2] = {-1, -1};
        std::filesystem::path path_;
        std::shared_ptr<const Received> received_;
        // Connections being read now, shared with their workers.
        std::shared_ptr<std::atomic<int>> serving_ = std::make_shared<std::atomic<int>>(0);
        std::thread thread_;
    };

    static std::filesystem::path directory();
    static std::optional<Ticket> ticket(const std::filesystem::path& in);
    static std::optional<Ticket> ticket(const std::filesystem::path& in, Date now);
    static void prepare(const std::filesystem::path& folder);
    static std::shared_ptr<Connection> connect(const std::filesystem::path& in);

private:
    static sockaddr_un address(const std::filesystem::path& folder);
};

template <> TerminalWire::Ticket TerminalWire::decode<TerminalWire::Ticket>(std::string_view body);
template <> TerminalWire::Request TerminalWire::decode<TerminalWire::Request>(std::string_view body);
template <> TerminalWire::Reply TerminalWire::decode<TerminalWire::Reply>(std::string_view body);
