#include "agent/local_ports.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "base/await.hpp"
#include "base/deadline.hpp"

namespace zarnik::agent {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Connects and closes again at once, sending nothing.
asio::awaitable<bool> answers(tcp::endpoint ep, std::chrono::milliseconds limit) {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto connected = co_await base::withDeadline(socket.async_connect(ep, base::kTuple),
                                               std::chrono::steady_clock::now() + limit);
  // Success needs both a result within the limit and no error code in it, so a refused connection
  // counts as closed. The socket closes when it goes out of scope.
  co_return connected && !std::get<0>(*connected);
}

}  // namespace

asio::awaitable<std::vector<int>> probePorts(std::vector<int> ports,
                                             std::chrono::milliseconds limit) {
  const auto ex = co_await asio::this_coro::executor;
  struct Probes {
    explicit Probes(const asio::any_io_executor& ex, std::size_t n)
        : open(n, false), left(n), done(ex, asio::steady_timer::time_point::max()) {}
    std::vector<bool> open;
    std::size_t left;
    asio::steady_timer done;  // cancelled when the last probe ends
  };
  // Shared with the handlers, so the record outlives this coroutine should it be destroyed before
  // the probes end.
  auto probes = std::make_shared<Probes>(ex, ports.size());
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const tcp::endpoint ep(loopback, static_cast<unsigned short>(ports[i]));
    asio::co_spawn(ex, answers(ep, limit), [probes, i](std::exception_ptr e, bool ok) {
      // Probes end in any order, hence the index. vector<bool> packs its entries, so handlers must
      // not run in parallel.
      probes->open[i] = !e && ok;
      // A cancel wakes only a wait already begun, which is why the loop below tests the count
      // before waiting. An empty port list skips the wait altogether.
      if (--probes->left == 0) probes->done.cancel();
    });
  }
  while (probes->left > 0) co_await probes->done.async_wait(base::kTuple);
  std::vector<int> found;
  // Walks the input order, so 3000 comes before 8080 even if 8080 answered first.
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (probes->open[i]) found.push_back(ports[i]);
  }
  co_return found;
}

asio::awaitable<std::vector<int>> localPorts() {
  std::vector<int> ports(kLocalPortList.begin(), kLocalPortList.end());
  co_return co_await probePorts(std::move(ports), std::chrono::milliseconds(300));
}

}  // namespace zarnik::agent
