#pragma once

#include <sys/types.h>

#include <boost/json/value.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "program.hpp"
#include "raw_http.hpp"
#include "temp_dir.hpp"

namespace zarnik::testing {

// Polls `done` until it holds; false after `seconds`. Only for what the tests cannot be told of:
// the X server's and the bus's state.
bool eventually(const std::function<bool()>& done, int seconds = 20);

// Running processes whose name (as /proc shows it, at most 15 characters) is `name`, among
// `root` and its descendants: what earlier tests left behind, ending or orphaned, is not counted.
std::vector<pid_t> processesNamed(std::string_view name, pid_t root);

// The real program with a home folder of its own, driven through its control API as its page
// would be.
class DesktopApp {
 public:
  explicit DesktopApp(const TempDir& home);

  // Waits for app.json and trades its key for the cookie; false when the program never served.
  bool serving();
  RawResponse call(const std::string& method, const std::string& path,
                   const std::string& body = "");
  boost::json::value state();
  Program& program() { return *program_; }

 private:
  const TempDir& home_;
  std::unique_ptr<Program> program_;
  std::string host_;
  std::string cookie_;
};

}  // namespace zarnik::testing
