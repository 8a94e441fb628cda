/*
 * Maps secure random bytes onto the characters of an alphabet.
 */
#include "base/random.hpp"

namespace zarnik::base {

std::string randomText(std::size_t n, std::string_view alphabet) {
  std::string out = secureRandomBytes(n);
  // The alphabet must not be empty, since its size is the divisor.
  for (char& c : out) c = alphabet[static_cast<unsigned char>(c) % alphabet.size()];
  return out;
}

}  // namespace zarnik::base
