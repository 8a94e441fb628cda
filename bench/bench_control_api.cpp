// The control API's cost: "GET /api/state" carrying 200 finished request summaries and 20
// tunnels against "POST /api/show" answering an empty object, on one keep-alive connection
// through the access guard; its answer times while eight visitors list a shared folder of
// 150,000 names on the same network thread; then the program's resident memory, idle with 20
// stopped tunnels.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error_text.hpp"
#include "capture/recorder.hpp"
#include "share/folder_share.hpp"
#include "control/guard.hpp"
#include "control/ui.hpp"
#include "base/io_thread.hpp"
#include "base/http/loopback_gate.hpp"

namespace {

using namespace zarnik;
namespace asio = boost::asio;
namespace bh = boost::beast::http;
using Clock = std::chrono::steady_clock;

constexpr int kTunnels = 20;
// 4000 / 200 gives 20 rounds, so each of the two calls is sent 4000 times in the measured part.
constexpr int kRounds = 4000;
constexpr int kRoundSize = 200;
// The guard is given this key and the client sends it in its cookie, so both sides must use the
// same constant.
constexpr const char* kKey = "BENCHMARKBENCHMARKBENCHMAR";

std::string tempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zarnik-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// Gives the agent its tunnels, with targets 3000 to 3019, and then a full list of finished
// requests. It must run before the control server starts, so that no measured answer carries a
// half-filled state.
void fill(agent::Agent& a) {
  for (int i = 0; i < kTunnels; ++i) {
    agent::Tunnel t;
    t.kind = agent::TunnelKind::http;
    t.target = std::to_string(3000 + i);
    t.name = "app" + std::to_string(i);
    a.save(t);
  }
  // Follows the list's capacity, while the report in apiCost has the number 200 in its text, so
  // the two have to change together.
  for (int i = 0; i < static_cast<int>(inspector::RequestList::kCapacity); ++i) {
    capture::ExchangeRecorder rec(std::make_shared<capture::Exchange>());
    rec.request("GET /items/" + std::to_string(i) +
                                         "?page=2 HTTP/1.1\r\nHost: app.example\r\n"
                                         "X-Forwarded-For: 203.0.113.7\r\n\r\n");
    // The declared length is exact, as {"ok":true} has 11 bytes; a changed body needs a changed
    // length.
    rec.response(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n"
        "{\"ok\":true}");
    rec.exchange()->finish();
    // The remainder spreads the requests evenly over the tunnels: requests 0, 20, 40 and so on go
    // to "tunnel0".
    a.requests().add("tunnel" + std::to_string(i % kTunnels), "localhost:3000", rec.exchange(), false);
  }
  a.requests().summaries();  // finished summaries are computed once, as in a running program
}

// Reads one answer with a declared length into `buf`; gives the body's size. Kept minimal so
// that the client's own work weighs little next to the server's.
std::size_t readAnswer(asio::ip::tcp::socket& s, std::vector<char>& buf) {
  // The head and body together must fit in `buf`, which measure makes 1 MiB. A read error or a
  // closed connection throws.
  std::size_t have = 0;
  for (;;) {
    have += s.read_some(asio::buffer(buf.data() + have, buf.size() - have));
    const std::string_view got(buf.data(), have);
    const auto headEnd = got.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) continue;
    const auto at = got.find("Content-Length: ");
    // The header name with its colon and blank is 16 characters long and must be spelled exactly
    // like this by the server. Up to 12 characters are taken and stoul stops at the line's end, so
    // "2\r\n" gives 2.
    const std::size_t length = std::stoul(std::string(got.substr(at + 16, 12)));
    // The 4 is the blank line's "\r\n\r\n". With the head ending at offset 100 and a body of 2
    // bytes the answer is 106 bytes long, and only what has not yet arrived is still read.
    const std::size_t total = headEnd + 4 + length;
    while (have < total) have += s.read_some(asio::buffer(buf.data() + have, total - have));
    return length;
  }
}

// Microseconds per request for `rounds` requests on one connection.
double measure(asio::ip::tcp::socket& s, const std::string& host, bh::verb method,
               const std::string& target, int rounds, std::size_t& size) {
  bh::request<bh::empty_body> req{method, target, 11};
  req.set(bh::field::host, host);
  req.set(bh::field::cookie, "tunnel_ui_" + host.substr(host.rfind(':') + 1) + "=" + kKey);
  req.set("Sec-Fetch-Site", "same-origin");
  req.content_length(0);
  // The request is turned into bytes once, and the buffer is allocated before the clock starts, so
  // the loop times only sending, the server's work and reading.
  std::ostringstream text;
  text << req;
  const std::string bytes = text.str();
  std::vector<char> buf(1 << 20);
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    asio::write(s, asio::buffer(bytes));
    size = readAnswer(s, buf);
  }
  // An average over the whole batch; a single slow answer shows only when `rounds` is 1, as
  // latencyWhileListing uses it.
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

// The control API of an agent holding `dir`, through the access guard; `host` is its address.
std::shared_ptr<base::http::Server> startControl(base::IoThread& io, const std::string& dir,
                                                 std::string& host) {
  auto made = agent::newAgent(dir, io.context().get_executor());
  if (!made) {
    std::fprintf(stderr, "newAgent: %s\n", base::message(made.error()).c_str());
    std::exit(1);
  }
  const auto agent = *made;
  fill(*agent);
  auto listener = base::http::listen(io.context().get_executor(), "127.0.0.1:0").value();
  // Read before the listener is moved into the server. The same text goes to the guard and,
  // through `host`, into the client's Host header and cookie name.
  host = base::http::endpointText(listener.local_endpoint());
  return base::http::Server::start(
      std::move(listener), control::guard(control::handler(control::newUi(agent, {})), host, kKey));
}

void apiCost() {
  base::IoThread io;
  const std::string dir = tempDir();
  std::string host;
  auto server = startControl(io, dir, host);

  asio::io_context client;
  asio::ip::tcp::socket s(client);
  s.connect(server->local());
  std::size_t stateSize = 0, showSize = 0;
  // These 200 requests are a warm-up whose time is thrown away.
  measure(s, host, bh::verb::get, "/api/state", 200, stateSize);
  // Alternating rounds, each kind keeping its best, so that other work on the machine weighs
  // on both alike.
  double state = 1e9, show = 1e9;
  for (int round = 0; round < kRounds / kRoundSize; ++round) {
    state = std::min(state, measure(s, host, bh::verb::get, "/api/state", kRoundSize, stateSize));
    show = std::min(show, measure(s, host, bh::verb::post, "/api/show", kRoundSize, showSize));
  }
  std::printf("GET /api/state (%d tunnels, 200 requests, %zu bytes): %.1f us\n", kTunnels,
              stateSize, state);
  std::printf("POST /api/show (%zu bytes): %.1f us\n", showSize, show);
  // The target is only printed: 90 us against 40 us would show 2.25, and a ratio above 3 does not
  // change the exit status.
  std::printf("ratio state/show: %.2f (target at most 3)\n", state / show);
  server->stop();
  std::filesystem::remove_all(dir);
}

constexpr int kNames = 150'000;
constexpr int kListers = 8;
constexpr int kListingsEach = 3;

// One listing of the folder's top on a fresh connection, read to its end.
void listOnce(unsigned short port) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  // Made once both endpoints are known and before the request is sent, and held until the listing
  // has been read to its end.
  const base::DialRecord asTheTunnel(s.local_endpoint(), s.remote_endpoint());
  asio::write(
      s, asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  std::vector<char> buf(1 << 16);
  // The request asks for the connection to be closed, so end of file sets `ec` and ends the loop.
  // Each read overwrites the last, as the content is not needed.
  boost::system::error_code ec;
  while (!ec) s.read_some(asio::buffer(buf), ec);
}

void latencyWhileListing() {
  const std::string folder = tempDir();
  // Counting from 1,000,000 gives all names the same length, from name-1000000.txt to
  // name-1149999.txt. The files stay empty, since only the listing matters.
  for (int i = 0; i < kNames; ++i) {
    std::ofstream(folder + "/name-" + std::to_string(1'000'000 + i) + ".txt");
  }
  base::IoThread io;
  const std::string dir = tempDir();
  std::string host;
  auto server = startControl(io, dir, host);
  // Uses the same IoThread as the control server above; on a thread of its own the listing could
  // not delay the API's answers in the way this measures.
  const auto served = share::serveFolder(io.context().get_executor(), folder);
  if (!served) {
    std::fprintf(stderr, "serveFolder: %s\n", base::message(served.error()).c_str());
    std::exit(1);
  }
  const std::string& address = served->address;
  const auto port = static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
  const auto listStart = Clock::now();
  listOnce(port);
  const double alone = std::chrono::duration<double, std::milli>(Clock::now() - listStart).count();

  asio::io_context client;
  asio::ip::tcp::socket s(client);
  s.connect(server->local());
  std::size_t size = 0;
  measure(s, host, bh::verb::get, "/api/state", 50, size);
  // Starts at the full number rather than counting up, so the loop below cannot see zero before
  // the threads have begun.
  std::atomic<int> running = kListers;
  std::vector<std::thread> listers;
  for (int i = 0; i < kListers; ++i) {
    listers.emplace_back([&] {
      for (int n = 0; n < kListingsEach; ++n) listOnce(port);
      --running;
    });
  }
  std::vector<double> times;
  // Measures at least once even if the visitors are already done, so `times` is never empty when
  // the percentiles are taken.
  do {
    // One request per call, so each entry is the time of a single answer, turned from microseconds
    // into milliseconds.
    times.push_back(measure(s, host, bh::verb::get, "/api/state", 1, size) / 1000);
  } while (running > 0);
  for (auto& t : listers) t.join();
  // The percentiles are positions in the sorted list: with 200 answers p50 is entry 100, p99 entry
  // 198 and the maximum entry 199.
  std::sort(times.begin(), times.end());
  std::printf("one listing of %d names alone: %.0f ms\n", kNames, alone);
  std::printf(
      "GET /api/state while %d visitors list it %d times each (%zu answers): p50 %.1f ms, "
      "p99 %.1f ms, max %.1f ms (target under 50)\n",
      kListers, kListingsEach, times.size(), times[times.size() / 2],
      times[times.size() * 99 / 100], times.back());
  served->stop();
  server->stop();
  std::filesystem::remove_all(folder);
  std::filesystem::remove_all(dir);
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  // Also the result for a process that has ended, as it no longer has a VmRSS line.
  return -1;
}

void idleMemory() {
  const std::string home = tempDir();
  std::filesystem::create_directories(home + "/.tunnel");
  std::string tunnels = "[";
  for (int i = 0; i < kTunnels; ++i) {
    // Builds entries such as {"id":"tunnel0","kind":"http","target":"3000"}, with a comma before
    // each but the first.
    tunnels += (i ? "," : "") + std::string(R"({"id":"tunnel)") + std::to_string(i) +
               R"(","kind":"http","target":")" + std::to_string(3000 + i) + R"("})";
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program starts and reads its home.
  std::ofstream(home + "/.tunnel/tunnels.json") << tunnels << "]";
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    freopen("/dev/null", "w", stdout);
    execl(ZARNIK_BINARY, "zarnik", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Takes the appearance of app.json as the sign that the program has started, for at most 100
  // times 100 ms, or 10 seconds. The extra second afterwards lets the start-up work die down
  // before the reading.
  for (int i = 0; i < 100 && !std::filesystem::exists(home + "/.tunnel/app.json"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long rss = residentKiB(pid);
  // The size had to be read while the program was running; its home is removed only once waitpid
  // has seen it end.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::printf("program idle with %d stopped tunnels: %.1f MiB resident (target under 12)\n",
              kTunnels, rss / 1024.0);
  std::filesystem::remove_all(home);
}

}  // namespace

// The parts run one after another, so that the load of one does not weigh on the figures of the
// next.
int main() {
  apiCost();
  latencyWhileListing();
  idleMemory();
}
