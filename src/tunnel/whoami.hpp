#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "proto/records.hpp"

namespace zarnik::tunnel {

// The server refused the token.
extern const base::Error errBadToken;

// Decodes the first JSON value of `body` into the account; only the first MiB is looked at.
base::Result<proto::Account> readJSON(std::string_view body);

// Asks the server what the token may use; 15 seconds at most in all.
boost::asio::awaitable<base::Result<proto::Account>> whoami(std::string server,
                                                            std::string token);

}  // namespace zarnik::tunnel
