#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "base/random.hpp"

namespace zarnik::base {

std::string secureRandomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Without a secure source no key can be made; running on would be unsafe.
      throw std::runtime_error("getrandom failed");
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

}  // namespace zarnik::base
