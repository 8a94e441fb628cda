#pragma once

#include <boost/system/result.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "server/config.hpp"
#include "server/limits.hpp"
#include "server/time_text.hpp"

namespace zarnik::server {

struct Token {
  std::string id;
  std::string sha256;  // of the token; the token itself is never kept
  Clock::time_point created;
  std::optional<Clock::time_point> expires;
  bool revoked = false;

  friend bool operator==(const Token&, const Token&) = default;
};

struct Account {
  std::string name;
  bool disabled = false;
  std::vector<Token> tokens;
  std::vector<std::string> names;    // reserved for this account's tunnels
  std::vector<std::string> domains;  // own domains, given to this account only
  LimitOverrides limits;

  friend bool operator==(const Account&, const Account&) = default;
};

// Why a token opens no account.
enum class Refusal { unknownToken, revoked, expired, accountDisabled };
std::string_view describe(Refusal r);
[[noreturn]] void throw_exception_from_error(Refusal r, const boost::source_location& loc);

struct Grant {
  const Account* account;
  const Token* token;
};

struct IssuedToken {
  std::string id;
  std::string secret;  // shown once, then forgotten
};

// Every account of the server. Account names, token ids, token hashes, reserved names and own
// domains are each held by one account at most; the operations keep it so. Errors are plain
// English for the operator.
class Accounts {
 public:
  Accounts() = default;
  // From records already checked to hold the rule above (see accounts_file.hpp).
  explicit Accounts(std::vector<Account> list);

  const std::vector<Account>& list() const { return list_; }
  const Account* find(std::string_view name) const;

  base::Error add(const std::string& name);
  base::Error disable(std::string_view name);
  base::Result<IssuedToken> addToken(std::string_view account, Clock::time_point now,
                                     std::optional<Clock::time_point> expires);
  // Gives the name of the account that held the token.
  base::Result<std::string> revokeToken(std::string_view id);
  base::Error reserveName(std::string_view account, const std::string& name, const Config& config);

  // The account and token that `secret` opens at `now`, or why none. The grant points into
  // this object and holds until it changes.
  boost::system::result<Grant, Refusal> authenticate(std::string_view secret,
                                                     Clock::time_point now) const;

 private:
  Account* findMutable(std::string_view name);
  void index();

  std::vector<Account> list_;
  // Token hash to the positions of its account and token.
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> byHash_;
};

// Why `name` may not be reserved by any account under this configuration, or empty.
std::string nameRefusal(std::string_view name, const Config& config);

}  // namespace zarnik::server
