#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "proto/records.hpp"

namespace zarnik::tunnel {

// The server refused the token.
extern const base::Error ErrBadToken;

// Decodes the first JSON value of `body` into the account; only the first MiB is looked at.
base::Error readJSON(std::string_view body, proto::Account& out);

// Asks the server what the token may use; 15 seconds at most in all.
boost::asio::awaitable<std::pair<proto::Account, base::Error>> Whoami(std::string server,
                                                                      std::string token);

}  // namespace zarnik::tunnel
