#pragma once

#include <string>
#include <vector>

namespace zarnik::server::testing {

struct Finished {
  int code = -1;  // -1 after a signal
  std::string out;
  std::string err;
};

// Runs the built zarnik-server with `args` to its end; its output goes through files in
// `scratch`, so that neither stream can fill up and stall it.
Finished runServer(const std::vector<std::string>& args, const std::string& scratch);

}  // namespace zarnik::server::testing
