/*
 * Turns problems into text, leaving out a line of 0 and an empty key.
 */
#include "server/problem.hpp"

#include <stdexcept>

namespace zarnik::server {

std::string describe(const Problem& p) {
  std::string out = p.file;
  if (p.line > 0) out += ":" + std::to_string(p.line);
  out += ": ";
  if (!p.key.empty()) out += p.key + ": ";
  return out + p.text;
}

// Only the first problem reaches the message; the others are dropped here.
void throw_exception_from_error(const Problems& problems, const boost::source_location&) {
  throw std::runtime_error(problems.empty() ? "no problems" : describe(problems.front()));
}

}  // namespace zarnik::server
