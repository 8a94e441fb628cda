/*
 * Holds the accounts in list_ and lets a client in by its token. Changes go through findMutable or
 * a walk over list_, and report failure as an error without having changed anything. authenticate
 * does not search the list: it looks the token's hash up in byHash_, which gives positions in
 * list_. Whatever adds a token must therefore call index() afterwards, as the constructor and
 * addToken do.
 */
#include "server/accounts.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/format.hpp"
#include "server/names.hpp"
#include "server/token.hpp"

namespace zarnik::server {

namespace {

base::Error fail(std::string text) {
  return base::Error::make(base::ErrorCode::server, {std::move(text)});
}

// A template so that one search serves both finds: a const list gives a const pointer, a mutable
// one a pointer to change through. Null when no account has the name. The pointer may dangle once
// an account is added, as the vector can move.
template <class List>
auto* byName(List& list, std::string_view name) {
  const auto it =
      std::find_if(list.begin(), list.end(), [name](const Account& a) { return a.name == name; });
  return it == list.end() ? nullptr : &*it;
}

bool holds(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::string_view describe(Refusal r) {
  switch (r) {
    case Refusal::unknownToken:
      return "unknown token";
    case Refusal::revoked:
      return "token revoked";
    case Refusal::expired:
      return "token expired";
    case Refusal::accountDisabled:
      return "account disabled";
  }
  // Reached only by a value outside the enumerators.
  return "refused";
}

// Boost.System finds this by its argument type and calls it when value() is asked of a result that
// holds a Refusal.
void throw_exception_from_error(Refusal r, const boost::source_location&) {
  throw std::runtime_error(std::string(describe(r)));
}

std::string nameRefusal(std::string_view name, const Config& config) {
  if (!validName(name)) return "not a valid name: " + std::string(kNameRule);
  if (holds(config.names.reserved, name)) return "kept for the server (names.reserved)";
  if (holds(config.names.banned, name)) return "banned on this server (names.banned)";
  return {};
}

Accounts::Accounts(std::vector<Account> list) : list_(std::move(list)) {
  index();
}

const Account* Accounts::find(std::string_view name) const {
  return byName(list_, name);
}

Account* Accounts::findMutable(std::string_view name) {
  return byName(list_, name);
}

base::Error Accounts::add(const std::string& name) {
  if (!validName(name)) {
    return fail(base::format("%q is not a valid account name: %s", {name, kNameRule}));
  }
  if (find(name) != nullptr) return fail(base::format("account %s already exists", {name}));
  // No index() is needed: the new account has no tokens, and the positions of the others do not
  // change.
  list_.push_back({.name = name});
  return {};
}

base::Error Accounts::disable(std::string_view name) {
  Account* a = findMutable(name);
  if (a == nullptr) return fail(base::format("no account %q", {name}));
  a->disabled = true;
  return {};
}

base::Result<IssuedToken> Accounts::addToken(std::string_view account, Clock::time_point now,
                                             std::optional<Clock::time_point> expires) {
  Account* a = findMutable(account);
  if (a == nullptr) return fail(base::format("no account %q", {account}));
  // Equality counts as passed, in step with authenticate: a token expiring at 12:00:00 is refused
  // at 12:00:00 exactly.
  if (expires && *expires <= now) return fail("the expiry time has already passed");
  IssuedToken issued{makeTokenId(), makeSecret()};
  // Ids are random; a clash among a few thousand is rare, and a new draw ends it.
  while (std::any_of(list_.begin(), list_.end(), [&issued](const Account& other) {
    return std::any_of(other.tokens.begin(), other.tokens.end(),
                       [&issued](const Token& t) { return t.id == issued.id; });
  })) {
    issued.id = makeTokenId();
  }
  // The record gets only the hash; the secret itself leaves in `issued` and cannot be recovered
  // later.
  a->tokens.push_back({issued.id, tokenHash(issued.secret), now, expires, false});
  index();
  return issued;
}

base::Result<std::string> Accounts::revokeToken(std::string_view id) {
  for (Account& a : list_) {
    for (Token& t : a.tokens) {
      if (t.id != id) continue;
      // The token stays in the list and the index, so authenticate can answer "token revoked"
      // rather than "unknown token". Revoking it again succeeds too.
      t.revoked = true;
      return a.name;
    }
  }
  return fail(base::format("no token with id %q", {id}));
}

base::Error Accounts::reserveName(std::string_view account, const std::string& name,
                                  const Config& config) {
  Account* a = findMutable(account);
  if (a == nullptr) return fail(base::format("no account %q", {account}));
  if (const std::string why = nameRefusal(name, config); !why.empty()) {
    return fail(base::format("name %q: %s", {name, why}));
  }
  for (const Account& other : list_) {
    if (&other != a && holds(other.names, name)) {
      return fail(base::format("name %s is already reserved by account %s", {name, other.name}));
    }
  }
  // The loop above passes over the account itself, so reserving a name it already holds succeeds
  // without a second entry.
  if (!holds(a->names, name)) a->names.push_back(name);
  return {};
}

boost::system::result<Grant, Refusal> Accounts::authenticate(std::string_view secret,
                                                             Clock::time_point now) const {
  const std::string hash = tokenHash(secret);
  const auto it = byHash_.find(hash);
  if (it == byHash_.end()) return Refusal::unknownToken;
  const Account& a = list_[it->second.first];
  const Token& t = a.tokens[it->second.second];
  if (!sameHash(t.sha256, hash)) return Refusal::unknownToken;
  // The order decides which reason is given: a token both revoked and expired is reported as
  // revoked.
  if (t.revoked) return Refusal::revoked;
  if (t.expires && now >= *t.expires) return Refusal::expired;
  if (a.disabled) return Refusal::accountDisabled;
  return Grant{&a, &t};
}

void Accounts::index() {
  // Positions rather than pointers are kept, so they survive a move of the vectors; they hold
  // because accounts and tokens are appended and not erased. The second account's third token is
  // stored as {1, 2}.
  byHash_.clear();
  for (std::size_t i = 0; i < list_.size(); ++i) {
    for (std::size_t j = 0; j < list_[i].tokens.size(); ++j) {
      byHash_.emplace(list_[i].tokens[j].sha256, std::pair{i, j});
    }
  }
}

}  // namespace zarnik::server
