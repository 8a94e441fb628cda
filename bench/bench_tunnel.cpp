// One local web service reached three ways: directly, through a chain of two plain relays (the
// three hops of a tunnel without multiplexing), and through the tunnel (devserver and client).
// Each way carries (a) one 1 GiB download and (b) small requests from 50 keep-alive visitors.
// Rounds alternate the ways and each way keeps its best, so that other load on the machine
// weighs on all alike. The client runs in a child process of its own, as it does for real, so
// that its resident memory can be read apart from everything else.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error_text.hpp"
#include "base/io_thread.hpp"
#include "tunnel/run.hpp"
#include "devserver/devserver.hpp"

namespace {

using namespace zarnik;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// With this token an asynchronous call hands its error code back as the first element of a tuple
// instead of throwing. Calls made with plain use_awaitable, as in connectTo, still throw.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// download() counts a run as good if exactly this many body bytes arrived, so the service and the
// check share the constant.
constexpr std::uint64_t kBig = std::uint64_t{1} << 30;
// Shared by the service's writes, the relay's buffers and the download's reads, so changing it
// shifts all three ways at once.
constexpr std::size_t kChunk = 256 * 1024;
constexpr int kVisitors = 50;
constexpr auto kSmallTime = 1500ms;               // each way's share of (b) in one round
// With 50 visitors this allows at most 1,000,000 latencies per run. A visitor reaches it before
// the time is up if it gets beyond about 13,300 requests per second.
constexpr std::size_t kSmallPerVisitor = 20'000;  // and its bound in requests per visitor
constexpr int kRounds = 3;
constexpr auto kWholeRunLimit = 10min;
constexpr char kToken[] = "bench-token";
constexpr char kName[] = "bench";

// The length counts the body "hello, world\n": 12 characters and the newline make 13. If the body
// changes, the number must follow, since readAnswer uses it to find where the next answer begins.
const std::string kSmallAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\nhello, world\n";

// ---- The local service: keep-alive HTTP on its own network thread.

asio::awaitable<void> serveConnection(tcp::socket s, std::shared_ptr<const std::vector<char>> big) {
  s.set_option(tcp::no_delay(true));
  std::string in;
  char buf[16 * 1024];
  for (;;) {
    // Bytes after the blank line stay in `in`, so a request that arrived together with the
    // previous one is answered without another read. Request bodies are not parsed; the visitors
    // here send none.
    const auto end = in.find("\r\n\r\n");
    if (end == std::string::npos) {
      auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
      if (ec) co_return;
      in.append(buf, n);
      continue;
    }
    // The trailing space makes the path match whole: "/big " starts a download, and anything else
    // gets the small answer.
    const bool download = in.starts_with("GET /big ");
    in.erase(0, end + 4);
    if (!download) {
      auto [ec, n] = co_await asio::async_write(s, asio::buffer(kSmallAnswer), kTuple);
      if (ec) co_return;
      continue;
    }
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        std::to_string(kBig) + "\r\n\r\n";
    auto [hec, hn] = co_await asio::async_write(s, asio::buffer(head), kTuple);
    if (hec) co_return;
    // The body is one 256 KiB block sent again and again, 4096 times for 1 GiB, so no gigabyte is
    // held in memory. async_write finishes the whole block or reports an error, and the
    // subtraction keeps a last, shorter block within the total.
    for (std::uint64_t sent = 0; sent < kBig;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, kBig - sent));
      auto [ec, k] = co_await asio::async_write(s, asio::buffer(big->data(), n), kTuple);
      if (ec) co_return;
      sent += k;
    }
  }
}

asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> a) {
  // One read-only block serves all connections; the shared pointer keeps it alive until the last
  // of them ends, even after this loop has returned.
  auto big = std::make_shared<const std::vector<char>>(kChunk, 'x');
  for (;;) {
    auto [ec, s] = co_await a->async_accept(kTuple);
    // Closing the acceptor, as main does at the end, makes the pending accept fail and ends this
    // loop.
    if (ec) co_return;
    base::spawn(a->get_executor(), serveConnection(std::move(s), big));
  }
}

// ---- A minimal blocking relay: a thread per direction and a 256 KiB buffer.

int listenLoopback(unsigned short& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroing the address leaves port 0, which lets the kernel choose a free port; getsockname below
  // then reads back the one chosen.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 1024) != 0) {
    std::perror("relay listen");
    std::exit(1);
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Without this, Nagle's algorithm could hold back small writes while earlier data is
// unacknowledged, and the small requests would measure that wait instead of the relay.
void noDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

class Relay {
 public:
  explicit Relay(unsigned short upstream) : upstream_(upstream) {
    // The port is known and the socket is listening before the accept thread starts, so port() is
    // valid as soon as the constructor returns.
    listener_ = listenLoopback(port_);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~Relay() { stop(); }

  unsigned short port() const { return port_; }

  void stop() {
    // Makes a second call harmless: main stops both relays itself, and their destructors call this
    // again.
    if (stopped_.exchange(true)) return;
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown above wakes the blocked accept. The descriptor is closed after the join, so its
    // number cannot be reused while the accept thread still passes it to accept4. Once that thread
    // is gone, nothing more is added to `live_` or `threads_`.
    acceptor_.join();
    ::close(listener_);
    {
      std::lock_guard lock(mu_);
      for (const auto& pair : live_) {
        // Holding the pair during the two shutdowns keeps its descriptors from being closed, and
        // their numbers reused, in between. An expired pair is already closed and is skipped.
        if (auto p = pair.lock()) {
          ::shutdown(p->a, SHUT_RDWR);
          ::shutdown(p->b, SHUT_RDWR);
        }
      }
    }
    // The shutdowns above make blocked reads and writes return, so the pumps end and can be
    // joined.
    for (auto& t : threads_) t.join();
  }

 private:
  // Both ends of one relayed connection, closed when both directions are over.
  struct Pair {
    int a = -1, b = -1;
    ~Pair() {
      ::close(a);
      ::close(b);
    }
  };

  // `keep` holds both ends open until both directions are over.
  static void pump(std::shared_ptr<Pair> keep, int from, int to) {
    (void)keep;
    std::vector<char> buf(kChunk);
    for (;;) {
      const ssize_t n = ::read(from, buf.data(), buf.size());
      // The sender has finished, but the other direction may still carry an answer, so just the
      // writing side of `to` is shut.
      if (n == 0) {
        ::shutdown(to, SHUT_WR);
        return;
      }
      if (n < 0) break;
      // A write may take part of the buffer, so the rest is offered again from `done`. A peer that
      // has gone gives an error here instead of killing the process, because main ignores SIGPIPE.
      for (ssize_t done = 0; done < n;) {
        const ssize_t k = ::write(to, buf.data() + done, static_cast<std::size_t>(n - done));
        if (k <= 0) {
          ::shutdown(from, SHUT_RDWR);
          ::shutdown(to, SHUT_RDWR);
          return;
        }
        done += k;
      }
    }
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
  }

  void acceptLoop() {
    for (;;) {
      const int in = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (in < 0) {
        // Distinguishes the failure caused by stop() from other accept errors, after which the
        // loop goes on.
        if (stopped_) return;
        continue;
      }
      const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(upstream_);
      if (out < 0 || ::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(in);
        if (out >= 0) ::close(out);
        continue;
      }
      noDelay(in);
      noDelay(out);
      // From here the pair owns both descriptors; before this point a failed connect has to close
      // them by hand.
      auto p = std::make_shared<Pair>();
      p->a = in;
      p->b = out;
      std::lock_guard lock(mu_);
      // Returning here drops the last reference to the pair, which closes both sockets with no
      // pump started.
      if (stopped_) return;
      live_.push_back(p);
      threads_.emplace_back(pump, p, in, out);
      threads_.emplace_back(pump, p, out, in);
    }
  }

  unsigned short upstream_;
  unsigned short port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopped_{false};
  std::thread acceptor_;
  std::mutex mu_;
  // Weak, so that the pumps alone decide when a connection closes; strong references here would
  // keep finished sockets open until the relay is destroyed.
  std::vector<std::weak_ptr<Pair>> live_;
  std::vector<std::thread> threads_;
};

// ---- Visitors.

struct Way {
  const char* name;
  unsigned short port;
  std::string host;
};

// Throws if the connection fails. For a visitor, the completion handler in smallRequests turns
// that into a failure.
asio::awaitable<tcp::socket> connectTo(unsigned short port) {
  tcp::socket s(co_await asio::this_coro::executor);
  co_await s.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
  s.set_option(tcp::no_delay(true));
  co_return s;
}

// The Content-Length of a head, or -1.
long long contentLength(std::string_view head) {
  const auto at = head.find("Content-Length: ");
  if (at == std::string_view::npos) return -1;
  // 16 is the length of "Content-Length: ". Conversion stops at the first character that is not a
  // digit, so "13\r\nServer" gives 13. The name is matched in exactly this spelling.
  return std::stoll(std::string(head.substr(at + 16, 20)));
}

// Reads one answer of `s`; `in` keeps bytes read past it. False on a failure.
asio::awaitable<bool> readAnswer(tcp::socket& s, std::string& in, std::vector<char>& buf) {
  std::size_t end;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    if (ec) co_return false;
    in.append(buf.data(), n);
  }
  const long long length = contentLength(std::string_view(in).substr(0, end));
  if (length < 0) co_return false;
  // `end` is where the blank line's marker starts and 4 is that marker's length. A head with `end`
  // at 60 and a length of 13 gives a total of 77 bytes.
  const std::size_t total = end + 4 + static_cast<std::size_t>(length);
  while (in.size() < total) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    if (ec) co_return false;
    in.append(buf.data(), n);
  }
  in.erase(0, total);
  co_return true;
}

// MB/s of one 1 GiB download, 0 on a failure.
asio::awaitable<double> download(Way way) {
  tcp::socket s = co_await connectTo(way.port);
  asio::steady_timer guard(s.get_executor(), 120s);
  // After 120 seconds the socket is closed, which makes the pending read fail and ends the
  // download. A cancelled timer reports an error, so the handler then leaves the socket alone.
  guard.async_wait([&s](boost::system::error_code ec) {
    if (!ec) s.close();
  });
  const std::string request = "GET /big HTTP/1.1\r\nHost: " + way.host + "\r\n\r\n";
  // The clock starts after connecting, so the figure covers the request, the wait for the head and
  // the body.
  const auto start = Clock::now();
  co_await asio::async_write(s, asio::buffer(request), kTuple);
  std::vector<char> buf(kChunk);
  std::string head;
  std::size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    if (ec) co_return 0.0;
    head.append(buf.data(), n);
  }
  const long long length = contentLength(std::string_view(head).substr(0, end));
  // The last read of the head usually brings some of the body too; those bytes count. With 1000
  // bytes read and `end` at 96, 900 are body.
  std::uint64_t got = head.size() - end - 4;
  while (length > 0 && got < static_cast<std::uint64_t>(length)) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    // Added before the error check, so that the message below reports what really arrived.
    got += n;
    if (ec) break;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  guard.cancel();
  if (length != static_cast<long long>(kBig) || got != kBig) {
    std::fprintf(stderr, "%s: download ended after %llu bytes\n", way.name,
                 static_cast<unsigned long long>(got));
    co_return 0.0;
  }
  // Decimal megabytes: 1 GiB in one second gives about 1074.
  co_return static_cast<double>(got) / secs / 1e6;
}

struct SmallResult {
  double rps = 0;
  double p50ms = 0;
  double p99ms = 0;
  // Counts visitors that broke off, not requests: a visitor stops at its first failure, and the
  // latencies it had gathered still count.
  std::size_t failures = 0;
};

asio::awaitable<void> visitor(Way way, Clock::time_point until, std::vector<double>& latencies,
                              std::size_t& failures) {
  tcp::socket s = co_await connectTo(way.port);
  const std::string request = "GET /small HTTP/1.1\r\nHost: " + way.host + "\r\n\r\n";
  std::vector<char> buf(16 * 1024);
  std::string in;
  latencies.reserve(kSmallPerVisitor);
  // The deadline is tested between requests, so one already under way is finished. smallRequests
  // therefore divides by the time really taken, not by kSmallTime.
  while (latencies.size() < kSmallPerVisitor && Clock::now() < until) {
    const auto start = Clock::now();
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(request), kTuple);
    bool answered = false;
    if (!ec) answered = co_await readAnswer(s, in, buf);
    if (!answered) {
      ++failures;
      co_return;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
}

asio::awaitable<SmallResult> smallRequests(Way way) {
  const auto ex = co_await asio::this_coro::executor;
  // Sized in full beforehand, because the visitors hold references to its elements, which must not
  // move. The references stay good since this coroutine waits for all visitors before it returns.
  std::vector<std::vector<double>> latencies(kVisitors);
  // A plain counter shared by all visitors, so the executor must not run two of them at the same
  // time.
  std::size_t failures = 0;
  std::atomic<int> left = kVisitors;
  // Never expires by itself; it serves as a signal. The last visitor to end cancels it, which
  // wakes the wait below.
  asio::steady_timer allDone(ex, Clock::time_point::max());
  const auto start = Clock::now();
  const auto until = start + kSmallTime;
  for (int i = 0; i < kVisitors; ++i) {
    asio::co_spawn(ex, visitor(way, until, latencies[i], failures), [&](std::exception_ptr e) {
      if (e) ++failures;
      if (--left == 0) allDone.cancel();
    });
  }
  co_await allDone.async_wait(kTuple);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  SmallResult r;
  r.failures = failures;
  // With no latencies the percentile indexes would be out of range. The rate stays 0, so main does
  // not take this result as the best.
  if (all.empty()) co_return r;
  std::sort(all.begin(), all.end());
  r.rps = static_cast<double>(all.size()) / secs;
  r.p50ms = all[all.size() / 2];
  // In 200 sorted latencies the median is index 100 and this is index 198. The minimum keeps the
  // index inside the list.
  r.p99ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  co_return r;
}

// ---- The client's process.

// Reads the server address and the target from the pipe, keeps the tunnel up until the pipe
// closes, then ends.
int clientMain(int fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Blocks until main has written its line, which happens once the devserver is up. Reading byte
  // by byte consumes nothing beyond the newline.
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  const auto space = line.find(' ');
  // If the pipe closes before the line comes, there is no space to find and the process ends
  // without starting a tunnel.
  if (space == std::string::npos) return 1;

  base::IoThread io;
  auto ctx = std::make_shared<tunnel::RunContext>(io.context().get_executor());
  tunnel::Options o;
  o.server = line.substr(0, space);
  o.token = kToken;
  o.target = line.substr(space + 1);
  o.hello.name = kName;
  // Every visitor stream is captured, as in the program; each capture lives as long as its
  // stream. The program's request list, which keeps finished ones, is not the tunnel's share.
  o.onExchange = [](capture::ExchangePtr) {};
  o.onRetry = [](const base::Error& e, tunnel::RunContext::Duration) {
    std::fprintf(stderr, "client: %s\n", base::message(e).c_str());
  };
  auto ended = asio::co_spawn(io.context(), tunnel::run(ctx, std::move(o)), asio::use_future);
  // Nothing more is expected on the pipe; the read returns 0 when main closes its end, and that is
  // the signal to stop.
  while (::read(fd, &c, 1) > 0) {
  }
  ctx->cancel();
  // Waits for the tunnel's coroutine to finish, so `io` and `ctx` are still there while it winds
  // down.
  const base::Error err = ended.get();
  if (err) std::fprintf(stderr, "client: %s\n", base::message(err).c_str());
  return err ? 1 : 0;
}

// Resident memory of a process in KiB, from /proc.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  // Reads the first word of a line and, unless it is the wanted one, discards the rest of it, so
  // the next word read is again a label. A process that has no such line, or is gone, gives 0.
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    std::getline(status, key);
  }
  return 0;
}

// Samples a process's resident memory while it lives; keeps the highest.
class RssSampler {
 public:
  explicit RssSampler(pid_t pid) : pid_(pid), thread_([this] { loop(); }) {}
  ~RssSampler() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  long peakKiB() const { return peak_; }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    while (!done_) {
      peak_ = std::max(peak_.load(), residentKiB(pid_));
      // The wait releases the lock, which lets the destructor set `done_` and wake the thread at
      // once instead of after the full pause. A peak shorter than the 10 ms between samples can be
      // missed.
      cv_.wait_for(lock, 10ms);
    }
  }
  pid_t pid_;
  // Atomic because peakKiB() reads it without the lock while the thread is still sampling.
  std::atomic<long> peak_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  // Declared last because members are initialised in this order: the thread uses all the others as
  // soon as it starts.
  std::thread thread_;
};

}  // namespace

// With an argument ("download" or "small") only that part runs, and only through the tunnel:
// a quiet run to profile.
int main(int argc, char** argv) {
  // An argument other than the two names runs both parts, still through the tunnel alone.
  const std::string only = argc > 1 ? argv[1] : "";
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return 1;
  // The client's process starts before any thread does.
  const pid_t child = ::fork();
  if (child < 0) return 1;
  // The child has to close its copy of the writing end first, or its own read would never see the
  // pipe close.
  if (child == 0) {
    ::close(pipefd[1]);
    return clientMain(pipefd[0]);
  }
  ::close(pipefd[0]);
  ::signal(SIGPIPE, SIG_IGN);

  // The whole run is bounded: a watchdog ends it if something hangs.
  std::thread([child] {
    std::this_thread::sleep_for(kWholeRunLimit);
    std::fprintf(stderr, "bench_tunnel: time limit reached\n");
    ::kill(child, SIGKILL);
    // Leaves without running destructors, since those join threads and could hang on whatever is
    // stuck.
    std::_Exit(2);
  }).detach();

  base::IoThread serviceIo;
  auto serviceAcceptor = std::make_shared<tcp::acceptor>(
      serviceIo.context(), tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
  const unsigned short servicePort = serviceAcceptor->local_endpoint().port();
  base::spawn(serviceIo.context().get_executor(), serve(serviceAcceptor));

  // Visitors connect to the second relay, which forwards to the first, which forwards to the
  // service: three TCP connections in a row.
  Relay nearService(servicePort);
  Relay nearVisitor(nearService.port());

  // The devserver on a thread of its own, as if it were a process of its own.
  base::IoThread serverIo;
  devserver::Options so;
  so.tokens = {{kToken, {kName}, {}}};
  auto started = devserver::Server::start(serverIo.context().get_executor(), so);
  if (!started) {
    std::fprintf(stderr, "devserver: %s\n", base::message(started.error()).c_str());
    return 1;
  }
  auto server = *started;
  // The format clientMain parses: the server's URL, one space, the target and a newline.
  const std::string config =
      server->serverURL() + " 127.0.0.1:" + std::to_string(servicePort) + "\n";
  if (::write(pipefd[1], config.data(), config.size()) != static_cast<ssize_t>(config.size())) {
    return 1;
  }
  base::runOn(serverIo.context(), [&]() -> asio::awaitable<void> {
    // Online once the tunnel holds its name: its session is listed before it is admitted.
    std::function<bool()> online = [&] {
      const auto all = server->tunnels();
      return std::any_of(all.begin(), all.end(), [](const auto& t) { return t.name == kName; });
    };
    auto wait = server->waitUntil(std::move(online));
    co_await std::move(wait);
  }());
  // Taken once the tunnel is online but before the first round, so no visitor traffic has raised
  // it yet.
  const long idleKiB = residentKiB(child);

  // The order matters: index 0 is the base of the ratios, index 2 is the one whose client memory
  // is sampled, and the last is the one run when an argument is given.
  const Way ways[] = {
      {"direct", servicePort, "localhost"},
      {"two relays", nearVisitor.port(), "localhost"},
      {"tunnel", server->port(), std::string(kName) + "." + server->root()},
  };
  constexpr std::size_t kWays = std::size(ways);
  double bestMBps[kWays] = {};
  SmallResult bestSmall[kWays] = {};
  long peakKiB = 0;

  base::IoThread visitorsIo;
  const std::size_t firstWay = only.empty() ? 0 : kWays - 1;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = firstWay; i < kWays && only != "small"; ++i) {
      const double mbps = base::runOn(visitorsIo.context(), download(ways[i]));
      bestMBps[i] = std::max(bestMBps[i], mbps);
    }
    for (std::size_t i = firstWay; i < kWays && only != "download"; ++i) {
      std::optional<RssSampler> sampler;
      // Sampling covers the tunnel's small requests alone, as the other ways do not pass through
      // the client. The sampler ends with this pass of the loop.
      if (i == 2) sampler.emplace(child);
      const SmallResult r = base::runOn(visitorsIo.context(), smallRequests(ways[i]));
      if (sampler) peakKiB = std::max(peakKiB, sampler->peakKiB());
      if (r.failures) std::fprintf(stderr, "%s: %zu visitors failed\n", ways[i].name, r.failures);
      // The result is taken over whole, so the percentiles shown belong to the same round as the
      // rate. The memory peak, in contrast, is the highest of all rounds.
      if (r.rps > bestSmall[i].rps) bestSmall[i] = r;
    }
  }

  std::printf("bench_tunnel: best of %d alternating rounds, 2 cores shared by every party\n",
              kRounds);
  std::printf("(a) one 1 GiB download\n");
  std::printf("  %-11s %10s %8s\n", "way", "MB/s", "ratio");
  // With an argument the first two ways were not run: their rows show 0, and so does the tunnel's
  // ratio, as there is no base to divide by.
  for (std::size_t i = 0; i < kWays; ++i) {
    std::printf("  %-11s %10.0f %8.2f\n", ways[i].name, bestMBps[i],
                bestMBps[0] > 0 ? bestMBps[i] / bestMBps[0] : 0.0);
  }
  std::printf("(b) small answers, %d keep-alive visitors, %lld ms per way and round\n", kVisitors,
              static_cast<long long>(kSmallTime.count()));
  std::printf("  %-11s %10s %8s %9s %9s\n", "way", "req/s", "ratio", "p50 ms", "p99 ms");
  for (std::size_t i = 0; i < kWays; ++i) {
    std::printf("  %-11s %10.0f %8.2f %9.3f %9.3f\n", ways[i].name, bestSmall[i].rps,
                bestSmall[0].rps > 0 ? bestSmall[i].rps / bestSmall[0].rps : 0.0,
                bestSmall[i].p50ms, bestSmall[i].p99ms);
  }
  std::printf(
      "client resident memory (its own process, VmRSS): %.1f MiB online and idle, %.1f MiB peak "
      "during (b)\n",
      static_cast<double>(idleKiB) / 1024, static_cast<double>(peakKiB) / 1024);

  ::close(pipefd[1]);
  // Closing the pipe has told the client to stop; waiting for it before the server is stopped lets
  // it leave while the server is still up.
  int status = 0;
  ::waitpid(child, &status, 0);
  server->stop();
  server.reset();
  nearVisitor.stop();
  nearService.stop();
  // The accept is pending on the service's thread and an acceptor may not be used from two threads
  // at once, so the close is posted there. The captured pointer keeps the acceptor alive until
  // then.
  asio::post(serviceIo.context(), [serviceAcceptor] { serviceAcceptor->close(); });
  return 0;
}
