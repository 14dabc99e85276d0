// A byte stream read as consecutive frames: first through a real socket pair
// and the connection's receive, then through the pure prefix and body decoders.

#include <TerminalProtocol/TerminalWire.h>

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

// Compares encodings, not messages: the decoded copy must encode to the same bytes as the message
// it came from. The fuzzed body itself may be spelled differently, since only the re-encoded form
// is compared.
template <class Message> void roundTrip(const Message& message) {
    const std::string body = TerminalWire::encode(message);
    const std::string framed = TerminalWire::frame(body);
    if (TerminalWire::bodyLength(reinterpret_cast<const unsigned char*>(framed.data())) != body.size())
        std::abort();
    const Message again = TerminalWire::decode<Message>(body);
    if (TerminalWire::encode(again) != body)
        std::abort();
}

void throughSocket(const uint8_t* data, size_t size) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return;
    ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    // Nothing reads the other end yet, so a blocking send could wait forever once the socket
    // buffer is full. Non-blocking, it fails instead, and the rest of the input is left out of
    // this pass.
    while (written < size) {
        const ssize_t count = ::send(pair[1], data + written, size - written, MSG_NOSIGNAL);
        if (count <= 0)
            break;
        written += static_cast<size_t>(count);
    }
    ::close(pair[1]);
    TerminalWire::Connection connection(pair[0]);
    // The expected kind alternates by position, also after an undecodable body: frame 1 is read as
    // a request, 2 as a reply, 3 as a request.
    for (bool request = true;; request = !request) {
        try {
            if (request)
                roundTrip(connection.receive<TerminalWire::Request>());
            else
                roundTrip(connection.receive<TerminalWire::Reply>());
        } catch (const TerminalWire::Failure&) {
            break; // a bad prefix or the end of the stream
        } catch (const nlohmann::json::exception&) {
            // undecodable body; the stream goes on with the next frame
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    throughSocket(data, size);
    while (size >= 4) {
        size_t length;
        try {
            length = TerminalWire::bodyLength(data);
        } catch (const TerminalWire::Failure&) {
            break;
        }
        // A length outside 1 to maximumBytes must be thrown as a Failure, never returned.
        if (length < 1 || length > TerminalWire::maximumBytes)
            std::abort();
        data += 4;
        size -= 4;
        // A body cut short ends the pass. With 10 bytes and a length of 6, 6 remain after the
        // prefix, so the body just fits.
        if (length > size)
            break;
        const std::string_view body(reinterpret_cast<const char*>(data), length);
        try {
            roundTrip(TerminalWire::decode<TerminalWire::Request>(body));
        } catch (const nlohmann::json::exception&) {
        }
        try {
            roundTrip(TerminalWire::decode<TerminalWire::Reply>(body));
        } catch (const nlohmann::json::exception&) {
        }
        data += length;
        size -= length;
    }
    return 0;
}
