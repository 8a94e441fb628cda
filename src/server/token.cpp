/*
 * Makes token secrets and ids, and hashes and compares secrets. A secret is checked by passing it
 * through tokenHash() and comparing the result with the stored hash in sameHash().
 */
#include "server/token.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "base/random.hpp"
#include "base/text.hpp"

namespace zarnik::server {

namespace {

constexpr std::string_view kIdAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kIdLength = 8;

}  // namespace

std::string makeSecret() {
  std::string text = base::base64(base::secureRandomBytes(32));
  // These two replacements turn standard base64 into its URL-safe alphabet.
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  // 32 bytes encode to 44 characters, the last of them '=', so 43 remain.
  text.erase(text.find_last_not_of('=') + 1);
  return text;
}

std::string makeTokenId() {
  return base::randomText(kIdLength, kIdAlphabet);
}

// Accepts up to 32 characters, more than the 8 that makeTokenId() produces.
bool validTokenId(std::string_view id) {
  return !id.empty() && id.size() <= 32 &&
         id.find_first_not_of(kIdAlphabet) == std::string_view::npos;
}

std::string tokenHash(std::string_view secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(secret.data(), secret.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    // SHA-256 is built into every OpenSSL; without it no token can be checked at all.
    throw std::runtime_error("SHA-256 is not available");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // The high half of the byte goes first, so 0x0A becomes "0a".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

bool validTokenHash(std::string_view hash) {
  return hash.size() == 64 && hash.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The lengths are compared first because CRYPTO_memcmp reads a.size() bytes from both.
bool sameHash(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zarnik::server
