/*
 * Handles login, logout and the account query. Server queries are awaited without mu_, so a slow
 * answer holds up no other call, and the lock is taken only to store the outcome. Login and logout
 * halt every run, because a run keeps the server and token it was started with.
 */
#include <boost/json/value.hpp>

#include "agent/agent.hpp"
#include "agent/explain.hpp"
#include "base/text.hpp"
#include "tunnel/whoami.hpp"

namespace zarnik::agent {

boost::asio::awaitable<base::Result<proto::Account>> Agent::whoami(std::string server,
                                                                   std::string token) {
  boost::asio::awaitable<base::Result<proto::Account>> call =
      seams_.whoami ? seams_.whoami(std::move(server), std::move(token))
                    : tunnel::whoami(std::move(server), std::move(token));
  co_return co_await std::move(call);
}

boost::asio::awaitable<Error> Agent::login(std::string server, std::string token) {
  server = std::string(base::trimPasted(server));
  while (!server.empty() && server.back() == '/') server.pop_back();
  // Input made only of slashes, such as "//", is empty by now and also gets the default.
  if (server.empty()) server = defaultServer;
  token = std::string(base::trimPasted(token));
  if (token.empty()) co_return Error::make(base::ErrorCode::tokenMissing);
  auto ask = whoami(server, token);
  const auto account = co_await std::move(ask);
  if (!account) co_return explain(account.error());
  std::lock_guard lock(mu_);
  // Written before anything in memory changes, so a failed write leaves the old login and its runs
  // in place.
  if (Error werr = store_.write("config.json", toJSON(Config{server, token}))) co_return werr;
  haltAll();
  config_ = {server, token};
  account_ = *account;
  co_return Error{};
}

Error Agent::logout() {
  std::lock_guard lock(mu_);
  haltAll();
  // The server stays saved; only the token and account go.
  config_.token.clear();
  account_.reset();
  return store_.write("config.json", toJSON(config_));
}

boost::asio::awaitable<base::Result<proto::Account>> Agent::account() {
  Config asked;
  {
    std::lock_guard lock(mu_);
    asked = config_;
  }
  if (asked.token.empty()) co_return errNoToken;
  auto ask = whoami(asked.server, asked.token);
  auto account = co_await std::move(ask);
  if (!account) co_return explain(account.error());
  std::lock_guard lock(mu_);
  // A login or logout may have come in during the query. The answer then belongs to the earlier
  // login: the caller still gets it, but it is not kept.
  if (config_.server == asked.server && config_.token == asked.token) account_ = *account;
  co_return account;
}

}  // namespace zarnik::agent
