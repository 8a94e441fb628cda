#pragma once

#include <string_view>

namespace zarnik::server {

// A tunnel name, a name an account reserves, and an account's name: a-z, 0-9 and '-', 1 to 40
// characters, as the desktop program checks them.
bool validName(std::string_view name);
inline constexpr std::string_view kNameRule = "a-z, 0-9 and '-', up to 40 characters";

// A host name in lower case: dot-separated labels of a-z, 0-9 and '-' (not at a label's ends),
// at most 253 characters.
bool validDomain(std::string_view domain);

// Whether `host` is `domain` itself or a name under it.
bool isUnder(std::string_view host, std::string_view domain);

}  // namespace zarnik::server
