// Message bodies, dates and the frame prefix: pure functions, no I/O.

#include "TerminalProtocol/TerminalWire.h"

#include <cstring>

#include <nlohmann/json.hpp>

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// Only the kind selects the text, so the error code of a system failure does not appear in it.
// Each result is a string literal, which allocates nothing and stays valid after the exception is
// gone. The line after the switch answers for a value outside the three kinds.
const char* TerminalWire::Failure::what() const noexcept {
    switch (kind_) {
    case Kind::system: return "terminal bridge: system call failed";
    case Kind::invalid: return "terminal bridge: invalid";
    case Kind::unavailable: return "terminal bridge: unavailable";
    }
    return "terminal bridge";
}

// Shifts the zero point from the clock's epoch to referenceEpoch; date() is the exact opposite
// shift. Were referenceEpoch 1000, a date 1500 s after the clock's epoch would give 500, and
// date(500) would lead back to 1500.
double TerminalWire::referenceSeconds(Date date) {
    return date.time_since_epoch().count() - referenceEpoch;
}

TerminalWire::Date TerminalWire::date(double referenceSeconds) {
    return Date(std::chrono::duration<double>(referenceSeconds + referenceEpoch));
}

// The cast to seconds in a double keeps the fraction of a second.
TerminalWire::Date TerminalWire::now() {
    return std::chrono::time_point_cast<std::chrono::duration<double>>(std::chrono::system_clock::now());
}

namespace {

json parseObject(std::string_view body) {
    // Throws on malformed text, and also when anything but white space follows the first value.
    json value = json::parse(body.begin(), body.end());
    // A bare array, string or number is valid JSON too, but the member lookups that follow need an
    // object.
    if (!value.is_object())
        throw json::type_error::create(302, "message is not an object", &value);
    return value;
}

// Missing and null are both absent; anything else must be a string.
std::optional<std::string> optionalString(const json& object, const char* name) {
    auto member = object.find(name);
    if (member == object.end() || member->is_null())
        return std::nullopt;
    if (!member->is_string())
        throw json::type_error::create(302, std::string("member is not a string: ") + name, &*member);
    return member->get<std::string>();
}

// Missing and null both end in out_of_range, a member of another type in the type_error from
// optionalString(). An empty string counts as present and passes.
std::string requiredString(const json& object, const char* name) {
    auto value = optionalString(object, name);
    if (!value)
        throw json::out_of_range::create(403, std::string("missing member: ") + name, &object);
    return std::move(*value);
}

double requiredNumber(const json& object, const char* name) {
    auto member = object.find(name);
    if (member == object.end() || member->is_null())
        throw json::out_of_range::create(403, std::string("missing member: ") + name, &object);
    // Booleans convert to numbers in the library; they are not numbers here.
    if (!member->is_number())
        throw json::type_error::create(302, std::string("member is not a number: ") + name, &*member);
    // Integers pass the check as well: 5 is read as 5.0.
    return member->get<double>();
}

} // namespace

std::string TerminalWire::encode(const Ticket& ticket) {
    // The ordered type writes members in the order they are assigned here; plain json would sort
    // them by name.
    ordered object;
    object["token"] = ticket.token;
    object["expires"] = referenceSeconds(ticket.expires);
    return object.dump();
}

std::string TerminalWire::encode(const Request& request) {
    ordered object;
    object["token"] = request.token;
    object["text"] = request.text;
    object["kind"] = request.kind;
    return object.dump();
}

std::string TerminalWire::encode(const Reply& reply) {
    ordered object;
    // An absent text leaves the member out instead of writing null; decoding takes both for
    // absent.
    if (reply.text)
        object["text"] = *reply.text;
    object["status"] = reply.status;
    return object.dump();
}

template <> TerminalWire::Ticket TerminalWire::decode<TerminalWire::Ticket>(std::string_view body) {
    json object = parseObject(body);
    std::string token = requiredString(object, "token");
    double expires = requiredNumber(object, "expires");
    // Only the form is checked: a ticket already expired decodes like any other, and unknown
    // members are ignored.
    return Ticket{std::move(token), date(expires)};
}

template <> TerminalWire::Request TerminalWire::decode<TerminalWire::Request>(std::string_view body) {
    json object = parseObject(body);
    std::string token = requiredString(object, "token");
    std::string text = requiredString(object, "text");
    std::string kind = requiredString(object, "kind");
    return Request{std::move(token), std::move(text), std::move(kind)};
}

template <> TerminalWire::Reply TerminalWire::decode<TerminalWire::Reply>(std::string_view body) {
    json object = parseObject(body);
    std::optional<std::string> text = optionalString(object, "text");
    std::string status = requiredString(object, "status");
    return Reply(std::move(status), std::move(text));
}

std::string TerminalWire::frame(std::string_view body) {
    // Checked before the narrowing below, so the 32-bit length is exact.
    if (body.empty() || body.size() > maximumBytes)
        throw Failure::invalid();
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string buffer;
    buffer.reserve(4 + body.size());
    // Most significant byte first, each cast keeping the low eight bits: a body of 258 bytes gets
    // the prefix 0, 0, 1, 2.
    buffer.push_back(static_cast<char>(length >> 24));
    buffer.push_back(static_cast<char>(length >> 16));
    buffer.push_back(static_cast<char>(length >> 8));
    buffer.push_back(static_cast<char>(length));
    buffer.append(body);
    return buffer;
}

std::size_t TerminalWire::bodyLength(const unsigned char prefix[4]) {
    // Each byte is widened before its shift; as a plain int, a first byte of 128 or more would be
    // shifted into the sign bit. The prefix 0, 0, 1, 2 gives 256 + 2 = 258.
    const std::uint32_t length = (std::uint32_t(prefix[0]) << 24) | (std::uint32_t(prefix[1]) << 16) |
                                 (std::uint32_t(prefix[2]) << 8) | std::uint32_t(prefix[3]);
    // The same limits as in frame(), so whatever that function produces is accepted here.
    if (length == 0 || length > maximumBytes)
        throw Failure::invalid();
    return length;
}
