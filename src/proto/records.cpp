#include "proto/records.hpp"

#include <array>
#include <boost/json.hpp>
#include <span>
#include <utility>
#include <variant>

#include "base/format.hpp"
#include "base/json.hpp"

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

// One key of a record and the member it holds. Encoding and decoding walk the same table, so
// the two directions cannot disagree on a key.
template <typename R>
struct Field {
  std::string_view key;
  std::variant<std::string R::*, bool R::*, int R::*, std::int64_t R::*,
               std::vector<std::string> R::*, MessageType R::*>
      member;
};

const Field<Hello> kHelloFields[] = {
    {"kind", &Hello::Kind},
    {"name", &Hello::Name},
    {"random", &Hello::Random},
    {"domain", &Hello::Domain},
    {"port", &Hello::Port},
    {"host_header", &Hello::HostHeader},
    {"basic_auth", &Hello::BasicAuth},
};

const Field<Message> kMessageFields[] = {
    {"type", &Message::Type},   {"name", &Message::Name},     {"port", &Message::Port},
    {"url", &Message::URL},     {"error", &Message::Error},   {"method", &Message::Method},
    {"path", &Message::Path},   {"status", &Message::Status}, {"ms", &Message::Millis},
    {"bytes", &Message::Bytes},
};

const Field<Account> kAccountFields[] = {
    {"token", &Account::Token},     {"scheme", &Account::Scheme},
    {"root", &Account::Root},       {"names", &Account::Names},
    {"domains", &Account::Domains}, {"port_from", &Account::PortFrom},
    {"port_to", &Account::PortTo},  {"latest", &Account::Latest},
};

enum class Empty { leftOut, kept };

bool isEmpty(const std::string& v) {
  return v.empty();
}
bool isEmpty(bool v) {
  return !v;
}
bool isEmpty(int v) {
  return v == 0;
}
bool isEmpty(std::int64_t v) {
  return v == 0;
}
bool isEmpty(const std::vector<std::string>& v) {
  return v.empty();
}
// The type is always written.
bool isEmpty(MessageType) {
  return false;
}

bj::value toValue(const std::string& v) {
  return bj::value(v);
}
bj::value toValue(bool v) {
  return bj::value(v);
}
bj::value toValue(int v) {
  return bj::value(v);
}
bj::value toValue(std::int64_t v) {
  return bj::value(v);
}
bj::value toValue(const std::vector<std::string>& v) {
  return bj::value_from(v);
}
bj::value toValue(MessageType t) {
  return bj::value(typeText(t));
}

Error decodeList(const bj::object& o, std::string_view key, std::vector<std::string>& out) {
  const bj::value* v = base::findField(o, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) return base::errorf("json: field %s is not a list", {key});
  std::vector<std::string> list;
  for (const auto& item : v->get_array()) {
    if (!item.is_string()) return base::errorf("json: field %s holds a non-string", {key});
    list.emplace_back(item.get_string());
  }
  out = std::move(list);
  return {};
}

Error decodeValue(const bj::object& o, std::string_view key, std::vector<std::string>& out) {
  return decodeList(o, key, out);
}
Error decodeValue(const bj::object& o, std::string_view key, MessageType& out) {
  std::string text(typeText(out));
  if (Error err = base::decodeField(o, key, text)) return err;
  out = messageType(text);
  return {};
}
template <typename T>
Error decodeValue(const bj::object& o, std::string_view key, T& out) {
  return base::decodeField(o, key, out);
}

template <typename R>
bj::value encode(const R& r, std::span<const Field<R>> fields, Empty empty) {
  bj::object o;
  for (const auto& f : fields) {
    std::visit(
        [&](auto member) {
          const auto& v = r.*member;
          if (empty == Empty::kept || !isEmpty(v)) o[f.key] = toValue(v);
        },
        f.member);
  }
  return o;
}

template <typename R>
Error decode(const bj::value& v, R& r, std::span<const Field<R>> fields) {
  const bj::object* o = nullptr;
  Error err = base::asObject(v, o);
  for (auto f = fields.begin(); !err && f != fields.end(); ++f) {
    err = std::visit([&](auto member) { return decodeValue(*o, f->key, r.*member); }, f->member);
  }
  return err;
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
  return encode<Hello>(h, kHelloFields, Empty::leftOut);
}

bj::value toJSON(const Message& m) {
  return encode<Message>(m, kMessageFields, Empty::leftOut);
}

bj::value toJSON(const Account& a) {
  return encode<Account>(a, kAccountFields, Empty::kept);
}

Error fromJSON(const bj::value& v, Hello& h) {
  return decode<Hello>(v, h, kHelloFields);
}

Error fromJSON(const bj::value& v, Message& m) {
  return decode<Message>(v, m, kMessageFields);
}

Error fromJSON(const bj::value& v, Account& a) {
  return decode<Account>(v, a, kAccountFields);
}

}  // namespace zarnik::proto
