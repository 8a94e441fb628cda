#pragma once

#include <string>
#include <string_view>

#include "server/accounts.hpp"
#include "server/config.hpp"
#include "server/problem.hpp"

namespace zarnik::server {

// The accounts file's text: {"accounts": [{"name", "disabled", "tokens", "names", "domains",
// "limits"}]}, each token {"id", "sha256", "created", "expires" (when set), "revoked"}.
std::string encodeAccounts(const Accounts& accounts);

// The file's text checked as a whole: exact keys (a misspelt "revoked" must not pass silently),
// values of the right type and form, nothing held twice, and no name or domain that the
// configuration keeps. `file` names the file in the problems.
Checked<Accounts> decodeAccounts(std::string_view text, const std::string& file,
                                 const Config& config);

}  // namespace zarnik::server
