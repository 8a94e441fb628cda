// The program's memory with a full request list: the real program (headless, a fresh home)
// publishes the sample site through the devserver, visitors send 200 HTTP requests through the
// tunnel on a few kept-alive connections (the page, its three files and 64 KiB echoes), and the
// program's VmRSS and Pss are read from /proc before, right after, and once the program has been
// idle long enough to give a burst's freed memory back.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/error_text.hpp"
#include "base/http/http.hpp"
#include "base/io_thread.hpp"
#include "devserver/devserver.hpp"
#include "sample-site/site.hpp"

namespace {

using namespace zarnik;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace bh = boost::beast::http;
namespace bj = boost::json;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The devserver is started with this token and the login call presents the same one, so both must
// keep using this constant.
constexpr char kToken[] = "bench-token";
constexpr int kConnections = 4;
// Has to be a multiple of kConnections: each visitor sends 200 / 4 = 50 requests, and a remainder
// would be dropped by the integer division, leaving the wait for exactly 200 rows to run into its
// time limit.
constexpr int kRequests = 200;
constexpr std::size_t kPostSize = 64 * 1024;
// Decides only the word in the printed verdict; the exit status depends on the number of captured
// rows.
constexpr double kTargetMiB = 16;
constexpr auto kWholeRunLimit = 3min;
// A few times the interval at which the program gives freed memory back.
constexpr auto kSettle = 6s;

// Callers rely on this not returning: after a failed check they go straight on to use the result.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_capture_memory: %s\n", what.c_str());
  std::exit(1);
}

unsigned short portOf(std::string_view hostPort) {
  return static_cast<unsigned short>(
      std::stoi(std::string(hostPort.substr(hostPort.rfind(':') + 1))));
}

// One request on an open connection and its answer.
bh::response<bh::string_body> send(tcp::socket& s, bh::request<bh::string_body>& req) {
  // Derives Content-Length from the body, so callers must have set the body before they call send.
  req.prepare_payload();
  bh::write(s, req);
  // Lives for one answer only. That works because the next request on the connection is sent after
  // this answer has been read whole, so no bytes of a later one can be left in it.
  boost::beast::flat_buffer buf;
  bh::response_parser<bh::string_body> p;
  // An answer body above 8 MiB makes the read throw.
  p.body_limit(8 << 20);
  bh::read(s, buf, p);
  return p.release();
}

tcp::socket connectTo(asio::io_context& io, unsigned short port) {
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  return s;
}

// The program started with its own home, without a display, its output on a pipe.
class Program {
 public:
  explicit Program(const std::string& home) {
    int out[2];
    if (::pipe(out) != 0) fail("pipe");
    std::fflush(stdout);
    // The child puts the pipe's write end in place of its standard output and becomes the program.
    // If that fails it exits with 127, the pipe closes, and firstLine gives an empty string.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::execl(ZARNIK_BINARY, "zarnik", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's copy of the write end had to be closed first. While it stayed open, firstLine
    // would never see the end of the pipe and would block on a program that ended without printing
    // a line.
    out_ = out[0];
  }
  ~Program() {
    // After wait() the pid is -1, and kill with -1 would signal every process this user may
    // signal, so the check must stay.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // "Zarnik: http://127.0.0.1:PORT/?key=KEY", or empty when it ended first.
  std::string firstLine() {
    std::string line;
    // Reading byte by byte leaves whatever follows the newline in the pipe. End of file or a read
    // error also ends the line, with the characters gathered so far.
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  pid_t pid() const { return pid_; }

  void wait() {
    ::waitpid(pid_, nullptr, 0);
    // The child has been reaped and its number may be reused, so the destructor must not signal
    // it.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The program's control API, called as its page calls it: the key traded for the cookie, then
// same-origin calls.
class Control {
 public:
  explicit Control(const std::string& url) {
    const std::string rest = url.substr(std::string("http://").size());
    host_ = rest.substr(0, rest.find('/'));
    bh::request<bh::string_body> req{bh::verb::get, rest.substr(rest.find('/')), 11};
    req.set(bh::field::host, host_);
    auto s = connectTo(io_, portOf(host_));
    const auto res = send(s, req);
    const std::string setCookie(res[bh::field::set_cookie]);
    // Keeps the name=value pair and drops the attributes: "a=b; Path=/" gives "a=b". A missing
    // header gives an empty string, which ends the run.
    cookie_ = setCookie.substr(0, setCookie.find(';'));
    if (cookie_.empty()) fail("no cookie for the key");
  }

  // Opens a new connection for each call. An answer other than 200 ends the benchmark, so callers
  // need not check the status; the body must be JSON, or the parse throws.
  bj::value call(bh::verb method, const std::string& path, const std::string& body = "") {
    bh::request<bh::string_body> req{method, path, 11};
    req.set(bh::field::host, host_);
    req.set(bh::field::cookie, cookie_);
    req.set("Sec-Fetch-Site", "same-origin");
    req.body() = body;
    auto s = connectTo(io_, portOf(host_));
    const auto res = send(s, req);
    if (res.result() != bh::status::ok) fail(path + ": " + res.body());
    return bj::parse(res.body());
  }

  // Polls the state until `done` holds for it, for at most 30 seconds.
  bj::value until(const std::function<bool(const bj::value&)>& done) {
    // When the limit passes, the last state is returned although `done` does not hold for it.
    // Callers must therefore check the result again, as main does with the tunnel's URL and the
    // number of rows.
    const auto limit = Clock::now() + 30s;
    bj::value s = call(bh::verb::get, "/api/state");
    while (!done(s) && Clock::now() < limit) {
      std::this_thread::sleep_for(50ms);
      s = call(bh::verb::get, "/api/state");
    }
    return s;
  }

 private:
  asio::io_context io_;
  std::string host_;
  std::string cookie_;
};

// A value of -1 means that the field was not found. The peak is the kernel's high-water mark for
// the resident size, so it never falls when memory is given back.
struct Memory {
  long rssKiB = -1;
  long pssKiB = -1;
  long peakKiB = -1;
};

// The value of the first line of a /proc file that starts with `key`, in KiB.
long procField(const std::string& file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // The number is followed by a unit: for "VmRSS:   15360 kB" stol skips the blanks, stops at "
    // kB" and gives 15360, which is 15.0 MiB.
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return -1;
}

Memory memoryOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // Pss counts a page shared by several processes only in part, so it can be lower than VmRSS. The
  // files are read one after another, so the values are from slightly different moments.
  return {procField(proc + "/status", "VmRSS:"), procField(proc + "/smaps_rollup", "Pss:"),
          procField(proc + "/status", "VmHWM:")};
}

void report(const char* when, const Memory& m) {
  std::printf("  %-42s VmRSS %6.1f MiB   Pss %6.1f MiB\n", when, m.rssKiB / 1024.0,
              m.pssKiB / 1024.0);
}

// One visitor: `count` requests on one kept-alive connection, each fifth an echo of 64 KiB.
void visitor(unsigned short port, const std::string& host, int count) {
  static const char* const kFiles[] = {"/", "/style.css", "/app.js", "/logo.svg"};
  asio::io_context io;
  auto s = connectTo(io, port);
  const std::string upload(kPostSize, 'u');
  for (int i = 0; i < count; ++i) {
    // Remainders 0 to 3 pick one of the four files and 4 is the echo, so kFiles is never read past
    // its end. Of 50 requests, 40 are GETs and 10 are echoes.
    const bool post = i % 5 == 4;
    bh::request<bh::string_body> req{post ? bh::verb::post : bh::verb::get,
                                     post ? "/api/echo" : kFiles[i % 5], 11};
    // The connection goes to the loopback address while this header carries the tunnel's public
    // host, so that name never has to be looked up.
    req.set(bh::field::host, host);
    if (post) {
      req.set(bh::field::content_type, "text/plain");
      req.body() = upload;
    }
    const auto res = send(s, req);
    if (res.result() != bh::status::ok) fail("a visitor got " + std::to_string(res.result_int()));
  }
}

std::size_t finishedRows(const bj::value& state) {
  std::size_t n = 0;
  for (const auto& r : state.at("requests").as_array()) n += r.at("done") == true;
  return n;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  // Works even when main is blocked in a read or a join: _Exit ends the process at once, without
  // running destructors. Status 2 tells this apart from a failed step, which gives 1.
  std::thread([] {
    std::this_thread::sleep_for(kWholeRunLimit);
    std::fprintf(stderr, "bench_capture_memory: time limit reached\n");
    std::_Exit(2);
  }).detach();

  // The devserver and the sample site run on this thread inside the benchmark's own process, so
  // their memory is not part of the figures read for the program.
  base::IoThread io;
  devserver::Options so;
  so.tokens = {{kToken, {}, {}}};
  auto started = devserver::Server::start(io.context().get_executor(), so);
  if (!started) fail("devserver: " + base::message(started.error()));
  const auto server = *started;
  auto listener = base::http::listen(io.context().get_executor(), "127.0.0.1:0");
  if (!listener) fail("sample site: " + base::message(listener.error()));
  // Port 0 let the system choose, and the number must be read before the listener is moved into
  // the sample site.
  const unsigned short sitePort = listener->local_endpoint().port();
  sample_site::serve(std::move(*listener));

  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/zarnik-bench-home-XXXXXX";
  const std::string home = ::mkdtemp(pattern);
  Program program(home);
  const std::string line = program.firstLine();
  if (!line.starts_with("Zarnik: http://")) fail("the program printed " + line);
  Control api(line.substr(std::string("Zarnik: ").size()));

  api.call(bh::verb::post, "/api/login",
           bj::serialize(bj::object{{"server", server->serverURL()}, {"token", kToken}}));
  api.call(bh::verb::post, "/api/tunnels",
           bj::serialize(bj::object{{"kind", "http"},
                                    {"target", std::to_string(sitePort)},
                                    {"name", "site"},
                                    {"start", true}}));
  const bj::value online = api.until([](const bj::value& s) {
    const auto& tunnels = s.at("tunnels").as_array();
    return tunnels.size() == 1 && tunnels[0].at("state") == "online";
  });
  const std::string url(online.at("tunnels").at(0).at("url").as_string());
  if (!url.starts_with("http://")) fail("the tunnel did not come online");
  const std::string publicHost = url.substr(std::string("http://").size());
  // Taken once the tunnel is online, so that login and tunnel setup do not count as growth caused
  // by the requests.
  const Memory before = memoryOf(program.pid());

  std::vector<std::thread> visitors;
  for (int i = 0; i < kConnections; ++i) {
    visitors.emplace_back(visitor, server->port(), publicHost, kRequests / kConnections);
  }
  for (auto& t : visitors) t.join();
  // The joined visitors have their answers, but the program may still be finishing its rows.
  // Waiting for all 200 to be done keeps the next reading from catching requests in progress.
  const bj::value state = api.until([](const bj::value& s) {
    return s.at("requests").as_array().size() == kRequests && finishedRows(s) == kRequests;
  });
  const std::size_t rows = state.at("requests").as_array().size();
  const Memory after = memoryOf(program.pid());
  std::this_thread::sleep_for(kSettle);
  const Memory settled = memoryOf(program.pid());

  std::printf("bench_capture_memory: the program publishing the sample site, headless\n");
  std::printf("  %d requests on %d kept-alive connections (one in five a %zu KiB echo)\n",
              kRequests, kConnections, kPostSize / 1024);
  std::printf("  request list: %zu rows, %zu done (expected %d)\n", rows, finishedRows(state),
              kRequests);
  report("online, no requests yet", before);
  report("right after the requests", after);
  // The count is in seconds because kSettle is written as 6s; given in milliseconds it would print
  // the wrong number.
  const std::string idle = "idle " + std::to_string(kSettle.count()) + " s after them";
  report(idle.c_str(), settled);
  std::printf("  peak VmRSS (VmHWM) %.1f MiB\n", settled.peakKiB / 1024.0);
  std::printf(
      "  verdict: %.1f MiB resident with %zu captured requests once idle, %s the %.0f MiB "
      "target\n",
      settled.rssKiB / 1024.0, rows, settled.rssKiB / 1024.0 < kTargetMiB ? "within" : "OVER",
      kTargetMiB);

  // The program must be asked to quit before the wait, which has no limit of its own, and must
  // have ended before its home is removed, or it could still write there.
  api.call(bh::verb::post, "/api/quit");
  program.wait();
  server->stop();
  std::filesystem::remove_all(home);
  return rows == kRequests ? 0 : 1;
}
