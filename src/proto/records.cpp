#include "proto/records.hpp"

#include <array>
#include <boost/json.hpp>
#include <utility>

#include "base/json.hpp"
#include "base/json_fields.hpp"

namespace zarnik::proto {

namespace bj = boost::json;
using base::Error;

namespace {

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
    {"kind", &Hello::Kind, kOmitEmpty},
    {"name", &Hello::Name, kOmitEmpty},
    {"random", &Hello::Random, kOmitEmpty},
    {"domain", &Hello::Domain, kOmitEmpty},
    {"port", &Hello::Port, kOmitEmpty},
    {"host_header", &Hello::HostHeader, kOmitEmpty},
    {"basic_auth", &Hello::BasicAuth, kOmitEmpty},
}};

std::string getType(const Message& m) {
  return std::string(typeText(m.Type));
}
void setType(Message& m, std::string text) {
  m.Type = messageType(text);
}

const base::Fields<Message, 10> kMessageFields = {{
    {"type", Field<Message>::Text{getType, setType}},  // always written
    {"name", &Message::Name, kOmitEmpty},
    {"port", &Message::Port, kOmitEmpty},
    {"url", &Message::URL, kOmitEmpty},
    {"error", &Message::Error, kOmitEmpty},
    {"method", &Message::Method, kOmitEmpty},
    {"path", &Message::Path, kOmitEmpty},
    {"status", &Message::Status, kOmitEmpty},
    {"ms", &Message::Millis, kOmitEmpty},
    {"bytes", &Message::Bytes, kOmitEmpty},
}};

const base::Fields<Account, 8> kAccountFields = {{
    {"token", &Account::Token},
    {"scheme", &Account::Scheme},
    {"root", &Account::Root},
    {"names", &Account::Names},
    {"domains", &Account::Domains},
    {"port_from", &Account::PortFrom},
    {"port_to", &Account::PortTo},
    {"latest", &Account::Latest},
}};

template <typename R, std::size_t N>
bj::value encode(const base::Fields<R, N>& fields, const R& r) {
  bj::object o;
  base::encodeFields(fields, r, o);
  return o;
}

template <typename R, std::size_t N>
Error decode(const base::Fields<R, N>& fields, const bj::value& v, R& r) {
  const bj::object* o = nullptr;
  if (Error err = base::asObject(v, o)) return err;
  return base::decodeFields(fields, *o, r);
}

}  // namespace

std::string_view typeText(MessageType t) {
  for (const auto& [type, text] : kTypeTexts) {
    if (type == t) return text;
  }
  return kTypeTexts.front().second;
}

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

Error fromJSON(const bj::value& v, Hello& h) {
  return decode(kHelloFields, v, h);
}

Error fromJSON(const bj::value& v, Message& m) {
  return decode(kMessageFields, v, m);
}

Error fromJSON(const bj::value& v, Account& a) {
  return decode(kAccountFields, v, a);
}

}  // namespace zarnik::proto
