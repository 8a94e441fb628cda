#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

#include "base/random.hpp"

namespace zarnik::base {

std::string secureRandomBytes(std::size_t n) {
  std::string out(n, '\0');
  auto* data = reinterpret_cast<PUCHAR>(out.data());
  for (std::size_t got = 0; got < n;) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n - got, 1 << 20));
    if (BCryptGenRandom(nullptr, data + got, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      // Without a secure source no key can be made; running on would be unsafe.
      throw std::runtime_error("BCryptGenRandom failed");
    }
    got += chunk;
  }
  return out;
}

}  // namespace zarnik::base
