/*
 * Turns accounts into JSON text and back. Encoding walks the list and writes each account with its
 * tokens and limits. Decoding parses the text, then a single Decoder goes through the accounts,
 * noting problems in a shared JsonFile instead of stopping at the first, so the operator sees them
 * together. Accounts are built only if no problem was noted, since their constructor relies on
 * checked records.
 */
#include "server/accounts_json.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <map>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "server/json_reader.hpp"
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
  // Left out when the token has no expiry; the decoder reads a missing key back as none.
  if (t.expires) o["expires"] = base::rfc3339(*t.expires);
  o["revoked"] = t.revoked;
  return o;
}

bj::value toJson(const Account& a) {
  bj::object o;
  o["name"] = a.name;
  o["disabled"] = a.disabled;
  // This reference points into `o`, and adding another key may move the object's storage, so the
  // array is filled before "names" is added.
  bj::array& tokens = o["tokens"].emplace_array();
  for (const Token& t : a.tokens) tokens.push_back(toJson(t));
  o["names"] = bj::value_from(a.names);
  o["domains"] = bj::value_from(a.domains);
  bj::object& limits = o["limits"].emplace_object();
  for (const LimitKey& k : kLimitKeys) {
    // Only limits set for this account are written, so the rest are still unset after a reload.
    if (a.limits.*k.override) limits[k.key] = *(a.limits.*k.override);
  }
  return o;
}

// Who holds what across the file, so that a second holder is named with the first.
struct Holders {
  std::map<std::string, std::string> accounts, tokenIds, hashes, names, domains;

  // Empty when `item` is new; else the place that already holds it.
  static std::string claim(std::map<std::string, std::string>& m, const std::string& item,
                           const std::string& holder) {
    // emplace leaves an existing entry alone, so the first holder stays on record. If alpha claims
    // "shop" the result is empty; when beta claims it later the result is "alpha".
    const auto [it, fresh] = m.emplace(item, holder);
    return fresh ? std::string() : it->second;
  }
};

// One decoder must serve the whole file: held_ grows from account to account, and a fresh one
// would miss duplicates between accounts.
class Decoder {
 public:
  Decoder(JsonFile& file, const Config& config) : file_(file), config_(config) {}

  Account account(JsonObject& r) {
    Account a;
    // The name is read before the lists below because they record it as the holder of each
    // reserved name and domain.
    if (r.require("name") && r.text("name", a.name)) {
      if (!validName(a.name)) {
        r.problem("name", "must be a name of " + std::string(kNameRule));
      } else if (auto first = Holders::claim(held_.accounts, a.name, r.path("name"));
                 !first.empty()) {
        r.problem("name", "account " + a.name + " is also at " + first);
      }
    }
    r.boolean("disabled", a.disabled);
    r.list("tokens", bj::kind::object, "an object", [&](const bj::value& v, const std::string& at) {
      JsonObject t(file_, v.get_object(), at);
      a.tokens.push_back(token(t));
      t.finish();
    });
    r.list("names", bj::kind::string, "a text", [&](const bj::value& v, const std::string& at) {
      const std::string name(v.get_string());
      // The same rule as in Accounts::reserveName, so a name that has since been put on the
      // configuration's reserved or banned list is reported on loading. A name listed twice in one
      // account is reported too.
      if (const std::string why = nameRefusal(name, config_); !why.empty()) {
        file_.problem(at, name + ": " + why);
      } else if (auto first = Holders::claim(held_.names, name, a.name); !first.empty()) {
        file_.problem(at, name + " is already reserved by account " + first);
      }
      // Stored even after a problem, which does no harm: one problem is enough for decodeAccounts
      // to drop the whole list.
      a.names.push_back(name);
    });
    r.list("domains", bj::kind::string, "a text", [&](const bj::value& v, const std::string& at) {
      const std::string domain(v.get_string());
      if (!validDomain(domain)) {
        file_.problem(at, "must be a host name in lower case, such as shop.example.org");
      } else if (isUnder(domain, config_.domain)) {
        file_.problem(at, domain + " is under the server's domain: reserve a name instead");
      } else if (auto first = Holders::claim(held_.domains, domain, a.name); !first.empty()) {
        file_.problem(at, domain + " already belongs to account " + first);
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
    // Read into a local first, so that the optional stays empty, meaning no expiry, unless a time
    // was read.
    if (r.time("expires", expires)) t.expires = expires;
    r.boolean("revoked", t.revoked);
    return t;
  }

  void limits(JsonObject& parent, const bj::value& v, LimitOverrides& out) {
    if (!v.is_object()) {
      parent.problem("limits", "must be an object, not " + std::string(kindOf(v)));
      return;
    }
    JsonObject r(file_, v.get_object(), parent.path("limits"));
    for (const LimitKey& k : kLimitKeys) {
      std::int64_t n = 0;
      if (!r.integer(k.key, n)) continue;
      // With a least value of 1, a 0 is reported and the override stays unset.
      if (n < k.least) {
        r.problem(k.key, tooSmall(k.least));
      } else {
        out.*k.override = n;
      }
    }
    r.finish();
  }

  JsonFile& file_;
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
  // The text must be one complete JSON value: a cut-off end or anything but blanks after it is an
  // error. `used` tells how far the parser came, from which the line is worked out.
  const std::size_t used = parser.write(text.data(), text.size(), ec);
  if (ec) return Problems{{file, lineAt(text, used), "", "not valid JSON: " + ec.message()}};
  const bj::value root = parser.release();
  JsonFile problems(file);
  // Reported alone and at once, because the steps below need an object to read from.
  if (!root.is_object()) {
    problems.problem("", "must be a JSON object with the key \"accounts\"");
    return problems.takeProblems();
  }
  JsonObject top(problems, root.get_object(), "");
  Decoder decoder(problems, config);
  std::vector<Account> accounts;
  top.list("accounts", bj::kind::object, "an object",
           [&](const bj::value& v, const std::string& at) {
             JsonObject r(problems, v.get_object(), at);
             accounts.push_back(decoder.account(r));
             r.finish();
           });
  top.finish();
  Problems found = problems.takeProblems();
  if (!found.empty()) return found;
  return Accounts(std::move(accounts));
}

}  // namespace zarnik::server
