#pragma once

#include <string>

#include "base/error.hpp"
#include "server/accounts.hpp"
#include "server/config.hpp"
#include "server/problem.hpp"

namespace zarnik::server {

// The accounts file named by the configuration.
std::string accountsPath(const Config& config);

// Reads and checks the whole file; a file that does not exist yet holds no accounts. On any
// problem the caller keeps what it had.
Checked<Accounts> loadAccounts(const std::string& path, const Config& config);

// Replaces the file at once (a temporary file flushed to disk, then renamed over it), readable
// by its owner only; its folder is made when missing.
base::Error saveAccounts(const std::string& path, const Accounts& accounts);

}  // namespace zarnik::server
