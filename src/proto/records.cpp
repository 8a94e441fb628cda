/*
 * Converts the control records to and from JSON through one field table per record type. Encoding
 * and decoding read the same table, so a key is spelled in one place for both directions. The
 * message type passes through a separate text table, with unknown as the fallback both ways.
 */
#include "proto/records.hpp"

#include <array>
#include <boost/json.hpp>
#include <utility>

#include "base/json.hpp"
#include "base/json_fields.hpp"

namespace zarnik::proto {

namespace bj = boost::json;

namespace {

// The unknown row must stay first, because typeText() falls back to the front entry. A new
// enumerator without a row here would be written as "unknown".
constexpr std::array<std::pair<MessageType, std::string_view>, 6> kTypeTexts{{
    {MessageType::unknown, "unknown"},
    {MessageType::ready, "ready"},
    {MessageType::error, "error"},
    {MessageType::stopped, "stopped"},
    {MessageType::replaced, "replaced"},
    {MessageType::request, "request"},
}};

using base::Field;
using base::kOmitEmpty;

const base::Fields<Hello, 7> kHelloFields = {{
    {"kind", &Hello::kind, kOmitEmpty},
    {"name", &Hello::name, kOmitEmpty},
    {"random", &Hello::random, kOmitEmpty},
    {"domain", &Hello::domain, kOmitEmpty},
    {"port", &Hello::port, kOmitEmpty},
    {"host_header", &Hello::hostHeader, kOmitEmpty},
    {"basic_auth", &Hello::basicAuth, kOmitEmpty},
}};

std::string getType(const Message& m) {
  return std::string(typeText(m.type));
}
// Unrecognised text is not kept: a type "paused" is stored as unknown and would be written back as
// "unknown".
void setType(Message& m, std::string text) {
  m.type = messageType(text);
}

// Keys are the wire names and may differ from the members, as "ms" does from millis; changing one
// breaks peers that use the old key.
const base::Fields<Message, 10> kMessageFields = {{
    {"type", Field<Message>::Text{getType, setType}},  // always written
    {"name", &Message::name, kOmitEmpty},
    {"port", &Message::port, kOmitEmpty},
    {"url", &Message::url, kOmitEmpty},
    {"error", &Message::error, kOmitEmpty},
    {"method", &Message::method, kOmitEmpty},
    {"path", &Message::path, kOmitEmpty},
    {"status", &Message::status, kOmitEmpty},
    {"ms", &Message::millis, kOmitEmpty},
    {"bytes", &Message::bytes, kOmitEmpty},
}};

// No kOmitEmpty here, so empty strings, empty lists and zero ports are written too.
const base::Fields<Account, 8> kAccountFields = {{
    {"token", &Account::token},
    {"scheme", &Account::scheme},
    {"root", &Account::root},
    {"names", &Account::names},
    {"domains", &Account::domains},
    {"port_from", &Account::portFrom},
    {"port_to", &Account::portTo},
    {"latest", &Account::latest},
}};

template <typename R, std::size_t N>
bj::value encode(const base::Fields<R, N>& fields, const R& r) {
  bj::object o;
  base::encodeFields(fields, r, o);
  return o;
}

}  // namespace

std::string_view typeText(MessageType t) {
  for (const auto& [type, text] : kTypeTexts) {
    if (type == t) return text;
  }
  return kTypeTexts.front().second;
}

// The match is exact and case-sensitive: "ready" is found, while "Ready" gives unknown rather than
// an error.
MessageType messageType(std::string_view text) {
  for (const auto& [type, t] : kTypeTexts) {
    if (t == text) return type;
  }
  return MessageType::unknown;
}

bj::value toJSON(const Hello& h) {
  return encode(kHelloFields, h);
}

bj::value toJSON(const Message& m) {
  return encode(kMessageFields, m);
}

bj::value toJSON(const Account& a) {
  return encode(kAccountFields, a);
}

// The result of decodeFields() is handed on unchanged, so a decoding failure reaches the caller as
// the Result's error.
base::Result<Hello> helloFromJSON(const bj::value& v) {
  return base::decodeFields(kHelloFields, v);
}

base::Result<Message> messageFromJSON(const bj::value& v) {
  return base::decodeFields(kMessageFields, v);
}

base::Result<Account> accountFromJSON(const bj::value& v) {
  return base::decodeFields(kAccountFields, v);
}

}  // namespace zarnik::proto
