// One body decoded as each message type; what decodes must encode and decode
// back to the same thing.

#include <TerminalProtocol/TerminalWire.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace {

// Expiry is compared after referenceSeconds, so two tickets match whenever that conversion gives
// the same value for both times.
bool same(const TerminalWire::Ticket& a, const TerminalWire::Ticket& b) {
    return a.token == b.token && TerminalWire::referenceSeconds(a.expires) == TerminalWire::referenceSeconds(b.expires);
}
bool same(const TerminalWire::Request& a, const TerminalWire::Request& b) {
    return a.token == b.token && a.text == b.text && a.kind == b.kind;
}
bool same(const TerminalWire::Reply& a, const TerminalWire::Reply& b) {
    return a.status == b.status && a.text == b.text;
}

// Input that does not decode is simply uninteresting, but once a message has decoded, its encoded
// form must decode too, so the same exception that returns quietly the first time aborts the
// second time.
template <class Message> void roundTrip(std::string_view body) {
    std::optional<Message> message;
    try {
        message = TerminalWire::decode<Message>(body);
    } catch (const nlohmann::json::exception&) {
        return;
    }
    // Encoding happens outside both try blocks, so an exception thrown here leaves the function
    // and ends the fuzz run as a crash.
    const std::string again = TerminalWire::encode(*message);
    try {
        if (!same(TerminalWire::decode<Message>(again), *message))
            std::abort();
    } catch (const nlohmann::json::exception&) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    roundTrip<TerminalWire::Ticket>(body);
    roundTrip<TerminalWire::Request>(body);
    roundTrip<TerminalWire::Reply>(body);
    return 0;
}
