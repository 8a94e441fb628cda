#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarnik::base {

// Fills `n` bytes from the operating system's cryptographically secure source.
std::string secureRandomBytes(std::size_t n);

// `n` characters of `alphabet`, each chosen by a random byte taken modulo its size.
std::string randomText(std::size_t n, std::string_view alphabet);

}  // namespace zarnik::base
