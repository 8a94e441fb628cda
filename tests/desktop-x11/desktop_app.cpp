/*
 * Launches the program under a temporary home folder, learns its address from the JSON file it
 * writes there, and speaks raw HTTP to it. serving() has to succeed before call() or state(),
 * because it fills in the host and cookie that they send. The /proc helpers pick out processes by
 * name within one process tree.
 */
#include "desktop_app.hpp"

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/json.hpp"

namespace zarnik::testing {

namespace bj = boost::json;

bool eventually(const std::function<bool()>& done, int seconds) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    // The limit is checked only after a failed poll, so the condition is tried at least once, even
    // with zero seconds.
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

namespace {

// The parent of `pid`, 0 when it is gone. The name in /proc/<pid>/stat may hold spaces and
// parentheses, so the fields are read after its last ')'.
pid_t parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line{std::istreambuf_iterator<char>(stat), {}};
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  // For "42 (a) b) S 7", this leaves " S 7", which reads as state S and parent 7.
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

bool descendsFrom(pid_t pid, pid_t root) {
  // A vanished process has parent 0, which ends the climb just as reaching pid 1 does.
  for (; pid > 1; pid = parentOf(pid)) {
    if (pid == root) return true;
  }
  return false;
}

}  // namespace

std::vector<pid_t> processesNamed(std::string_view name, pid_t root) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    // A process may end between the listing and this read; getline then fails and the entry is
    // skipped.
    if (std::getline(comm, line) && line == name && descendsFrom(std::stoi(pid), root)) {
      found.push_back(std::stoi(pid));
    }
  }
  return found;
}

namespace {

unsigned short portOf(const std::string& host) {
  return static_cast<unsigned short>(std::stoi(host.substr(host.rfind(':') + 1)));
}

}  // namespace

DesktopApp::DesktopApp(const TempDir& home)
    : home_(home), program_(std::make_unique<Program>(home.path())) {}

bool DesktopApp::serving() {
  const std::string marker = home_.file(".tunnel/app.json");
  std::string url;
  const bool found = eventually([&] {
    if (!std::filesystem::exists(marker)) return false;
    // A file that does not parse yet counts as not ready, and the next poll reads it again.
    const auto v = base::parseJSON(home_.read(".tunnel/app.json"));
    if (!v || !v->is_object()) return false;
    const auto* u = v->as_object().if_contains("url");
    if (!u || !u->is_string()) return false;
    url = std::string(u->as_string());
    return true;
  });
  if (!found) return false;
  const std::string rest = url.substr(std::string("http://").size());
  host_ = rest.substr(0, rest.find('/'));
  const RawResponse res = rawRequest(portOf(host_), "GET " + rest.substr(rest.find('/')) +
                                                        " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  const std::string setCookie = res.header("Set-Cookie");
  // Only the name=value pair goes back to the server: "a=b; Path=/" becomes "a=b".
  cookie_ = setCookie.substr(0, setCookie.find(';'));
  return res.status == 303;
}

RawResponse DesktopApp::call(const std::string& method, const std::string& path,
                             const std::string& body) {
  return rawRequest(portOf(host_), method + " " + path + " HTTP/1.1\r\nHost: " + host_ +
                                       "\r\nCookie: " + cookie_ +
                                       "\r\nSec-Fetch-Site: same-origin\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body);
}

bj::value DesktopApp::state() {
  auto v = base::parseJSON(call("GET", "/api/state").body);
  // An unparsable body gives a JSON null, so polling callers can test is_object() and try again.
  return v ? std::move(*v) : bj::value();
}

}  // namespace zarnik::testing
