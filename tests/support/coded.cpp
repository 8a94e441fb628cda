/*
 * Turns an error into its code's name plus its message arguments, comma-separated in brackets; no
 * error gives an empty string.
 */
#include "coded.hpp"

#include "base/error_text.hpp"

namespace zarnik::testing {

std::string coded(const base::Error& err) {
  if (!err) return {};
  std::string out(base::errorName(err.code()));
  const auto args = base::messageArgs(err);
  if (args.empty()) return out;
  out += '(';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += args[i];
  }
  return out + ')';
}

}  // namespace zarnik::testing
