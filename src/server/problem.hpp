#pragma once

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>
#include <string>
#include <vector>

namespace zarnik::server {

// One fault found in a file the operator writes: where it is and what is wrong, in plain
// English. A line of 0 means the place is known only by its key.
struct Problem {
  std::string file;
  int line = 0;
  std::string key;
  std::string text;

  friend bool operator==(const Problem&, const Problem&) = default;
};

using Problems = std::vector<Problem>;

// "server.toml:12: limits.tunnels: must be a positive integer", with the file's path as it was
// given, as compilers write it.
std::string describe(const Problem& p);

// A file's content, or every problem found in it: never a part of it.
template <typename T>
using Checked = boost::system::result<T, Problems>;

[[noreturn]] void throw_exception_from_error(const Problems& problems,
                                             const boost::source_location& loc);

}  // namespace zarnik::server
