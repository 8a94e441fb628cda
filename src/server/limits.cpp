/*
 * Words the complaint about a limit that is too low and lays an account's own limits over the
 * defaults.
 */
#include "server/limits.hpp"

namespace zarnik::server {

std::string tooSmall(std::int64_t least) {
  if (least == 0) return "must be zero or a positive integer";
  if (least == 1) return "must be a positive integer";
  return "must be at least " + std::to_string(least);
}

AccountLimits applied(const AccountLimits& defaults, const LimitOverrides& own) {
  AccountLimits out = defaults;
  for (const LimitKey& k : kLimitKeys) {
    // An override of 0 counts as set; only an empty optional keeps the default.
    if (own.*k.override) out.*k.value = *(own.*k.override);
  }
  return out;
}

}  // namespace zarnik::server
