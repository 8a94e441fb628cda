#include "server/accounts_json.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <functional>
#include <map>
#include <set>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "server/names.hpp"
#include "server/token.hpp"

namespace zarnik::server {

namespace bj = boost::json;

namespace {

bj::value toJson(const Token& t) {
  bj::object o;
  o["id"] = t.id;
  o["sha256"] = t.sha256;
  o["created"] = base::rfc3339(t.created);
  if (t.expires) o["expires"] = base::rfc3339(*t.expires);
  o["revoked"] = t.revoked;
  return o;
}

bj::value toJson(const Account& a) {
  bj::object o;
  o["name"] = a.name;
  o["disabled"] = a.disabled;
  bj::array& tokens = o["tokens"].emplace_array();
  for (const Token& t : a.tokens) tokens.push_back(toJson(t));
  o["names"] = bj::value_from(a.names);
  o["domains"] = bj::value_from(a.domains);
  bj::object& limits = o["limits"].emplace_object();
  for (const LimitKey& k : kLimitKeys) {
    if (a.limits.*k.override) limits[k.key] = *(a.limits.*k.override);
  }
  return o;
}

std::string_view kindOf(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::object:
      return "an object";
    case bj::kind::array:
      return "a list";
    case bj::kind::string:
      return "a text";
    case bj::kind::bool_:
      return "true or false";
    case bj::kind::null:
      return "null";
    default:
      return "a number";
  }
}

// Where each problem of one file is gathered.
struct Sink {
  const std::string& file;
  Problems problems;

  void add(std::string key, std::string text) {
    problems.push_back({file, 0, std::move(key), std::move(text)});
  }
};

// One object of the file; the same rules as the configuration's tables.
class JsonObject {
 public:
  JsonObject(Sink& sink, const bj::object& o, std::string path)
      : sink_(sink), o_(o), path_(std::move(path)) {}

  std::string path(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }
  void problem(std::string_view key, std::string text) { sink_.add(path(key), std::move(text)); }

  // Whether the key is there; a problem when it is not.
  bool require(std::string_view key) {
    if (o_.contains(key)) return true;
    problem(key, "is required");
    return false;
  }

  bool text(std::string_view key, std::string& out) {
    const bj::value* v = take(key, bj::kind::string, "a text");
    if (v != nullptr) out = v->get_string();
    return v != nullptr;
  }

  bool boolean(std::string_view key, bool& out) {
    const bj::value* v = take(key, bj::kind::bool_, "true or false");
    if (v != nullptr) out = v->get_bool();
    return v != nullptr;
  }

  bool time(std::string_view key, Clock::time_point& out) {
    std::string text;
    if (!this->text(key, text)) return false;
    const auto t = parseTime(text);
    if (!t) problem(key, "must be an RFC 3339 time such as 2025-06-01T12:00:00Z");
    if (t) out = *t;
    return t.has_value();
  }

  // The key's value whatever its kind, or nullptr.
  const bj::value* has(std::string_view key) {
    used_.emplace(key);
    return o_.if_contains(key);
  }

  bool integer(std::string_view key, std::int64_t& out) {
    const bj::value* v = has(key);
    if (v == nullptr) return false;
    if (!v->is_int64() && !(v->is_uint64() && v->get_uint64() <= INT64_MAX)) {
      problem(key, "must be an integer, not " + std::string(kindOf(*v)));
      return false;
    }
    out = v->is_int64() ? v->get_int64() : static_cast<std::int64_t>(v->get_uint64());
    return true;
  }

  // Each item of a list through `read`, with its path.
  void list(std::string_view key, bj::kind kind, std::string_view kindName,
            const std::function<void(const bj::value&, const std::string&)>& read) {
    const bj::value* v = take(key, bj::kind::array, "a list");
    if (v == nullptr) return;
    const bj::array& items = v->get_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string at = path(key) + "[" + std::to_string(i) + "]";
      if (items[i].kind() != kind) {
        sink_.add(at,
                  "must be " + std::string(kindName) + ", not " + std::string(kindOf(items[i])));
      } else {
        read(items[i], at);
      }
    }
  }

  void finish() {
    for (const auto& item : o_) {
      if (!used_.contains(item.key())) problem(item.key(), "unknown key");
    }
  }

 private:
  const bj::value* take(std::string_view key, bj::kind kind, std::string_view kindName) {
    const bj::value* v = has(key);
    if (v == nullptr) return nullptr;
    if (v->kind() != kind) {
      problem(key, "must be " + std::string(kindName) + ", not " + std::string(kindOf(*v)));
      return nullptr;
    }
    return v;
  }

  Sink& sink_;
  const bj::object& o_;
  std::string path_;
  std::set<std::string, std::less<>> used_;
};

// Who holds what across the file, so that a second holder is named with the first.
struct Holders {
  std::map<std::string, std::string> accounts, tokenIds, hashes, names, domains;

  // Empty when `item` is new; else the place that already holds it.
  static std::string claim(std::map<std::string, std::string>& m, const std::string& item,
                           const std::string& holder) {
    const auto [it, fresh] = m.emplace(item, holder);
    return fresh ? std::string() : it->second;
  }
};

class Decoder {
 public:
  Decoder(Sink& sink, const Config& config) : sink_(sink), config_(config) {}

  Account account(JsonObject& r) {
    Account a;
    if (r.require("name") && r.text("name", a.name)) {
      if (!validName(a.name)) {
        r.problem("name", "must be a name of a-z, 0-9 and '-', up to 40 characters");
      } else if (auto first = Holders::claim(held_.accounts, a.name, r.path("name"));
                 !first.empty()) {
        r.problem("name", "account " + a.name + " is also at " + first);
      }
    }
    r.boolean("disabled", a.disabled);
    r.list("tokens", bj::kind::object, "an object", [&](const bj::value& v, const std::string& at) {
      JsonObject t(sink_, v.get_object(), at);
      a.tokens.push_back(token(t));
      t.finish();
    });
    r.list("names", bj::kind::string, "a text", [&](const bj::value& v, const std::string& at) {
      const std::string name(v.get_string());
      if (const std::string why = nameRefusal(name, config_); !why.empty()) {
        sink_.add(at, name + ": " + why);
      } else if (auto first = Holders::claim(held_.names, name, a.name); !first.empty()) {
        sink_.add(at, name + " is already reserved by account " + first);
      }
      a.names.push_back(name);
    });
    r.list("domains", bj::kind::string, "a text", [&](const bj::value& v, const std::string& at) {
      const std::string domain(v.get_string());
      if (!validDomain(domain)) {
        sink_.add(at, "must be a host name in lower case, such as shop.example.org");
      } else if (isUnder(domain, config_.domain)) {
        sink_.add(at, domain + " is under the server's domain: reserve a name instead");
      } else if (auto first = Holders::claim(held_.domains, domain, a.name); !first.empty()) {
        sink_.add(at, domain + " already belongs to account " + first);
      }
      a.domains.push_back(domain);
    });
    if (const bj::value* v = r.has("limits")) limits(r, *v, a.limits);
    return a;
  }

 private:
  Token token(JsonObject& r) {
    Token t;
    if (r.require("id") && r.text("id", t.id)) {
      if (!validTokenId(t.id)) {
        r.problem("id", "must be up to 32 characters of a-z and 0-9");
      } else if (auto first = Holders::claim(held_.tokenIds, t.id, r.path("id")); !first.empty()) {
        r.problem("id", t.id + " is also the id at " + first);
      }
    }
    if (r.require("sha256") && r.text("sha256", t.sha256)) {
      if (!validTokenHash(t.sha256)) {
        r.problem("sha256", "must be 64 hexadecimal digits in lower case");
      } else if (auto first = Holders::claim(held_.hashes, t.sha256, r.path("sha256"));
                 !first.empty()) {
        r.problem("sha256", "the same token as " + first);
      }
    }
    if (r.require("created")) r.time("created", t.created);
    Clock::time_point expires;
    if (r.time("expires", expires)) t.expires = expires;
    r.boolean("revoked", t.revoked);
    return t;
  }

  void limits(JsonObject& parent, const bj::value& v, LimitOverrides& out) {
    if (!v.is_object()) {
      parent.problem("limits", "must be an object, not " + std::string(kindOf(v)));
      return;
    }
    JsonObject r(sink_, v.get_object(), parent.path("limits"));
    for (const LimitKey& k : kLimitKeys) {
      std::int64_t n = 0;
      if (!r.integer(k.key, n)) continue;
      if (n < k.least) {
        r.problem(k.key, tooSmall(k.least));
      } else {
        out.*k.override = n;
      }
    }
    r.finish();
  }

  Sink& sink_;
  const Config& config_;
  Holders held_;
};

// The line of the byte at `offset`, counted from 1.
int lineAt(std::string_view text, std::size_t offset) {
  const auto end = text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size()));
  return 1 + static_cast<int>(std::count(text.begin(), end, '\n'));
}

}  // namespace

std::string encodeAccounts(const Accounts& accounts) {
  bj::object root;
  bj::array& list = root["accounts"].emplace_array();
  for (const Account& a : accounts.list()) list.push_back(toJson(a));
  return base::encodeFile(root);
}

Checked<Accounts> decodeAccounts(std::string_view text, const std::string& file,
                                 const Config& config) {
  bj::parser parser;
  boost::system::error_code ec;
  const std::size_t used = parser.write(text.data(), text.size(), ec);
  if (ec) return Problems{{file, lineAt(text, used), "", "not valid JSON: " + ec.message()}};
  const bj::value root = parser.release();
  Sink sink{file, {}};
  if (!root.is_object()) {
    sink.add("", "must be a JSON object with the key \"accounts\"");
    return std::move(sink.problems);
  }
  JsonObject top(sink, root.get_object(), "");
  Decoder decoder(sink, config);
  std::vector<Account> accounts;
  top.list("accounts", bj::kind::object, "an object",
           [&](const bj::value& v, const std::string& at) {
             JsonObject r(sink, v.get_object(), at);
             accounts.push_back(decoder.account(r));
             r.finish();
           });
  top.finish();
  if (!sink.problems.empty()) return std::move(sink.problems);
  return Accounts(std::move(accounts));
}

}  // namespace zarnik::server
