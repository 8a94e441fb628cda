#pragma once

#include <string>
#include <string_view>

namespace zarnik::server {

// A new token: 256 random bits in URL-safe base64 without padding (43 characters).
std::string makeSecret();

// A short, printable name for a token, shown by `account list` and used to revoke it.
std::string makeTokenId();
bool validTokenId(std::string_view id);

// SHA-256 of the token in lower-case hexadecimal: all that is ever stored of it.
std::string tokenHash(std::string_view secret);
bool validTokenHash(std::string_view hash);

// Equality of two hashes in time that does not depend on where they differ.
bool sameHash(std::string_view a, std::string_view b);

}  // namespace zarnik::server
