#include "agent/local_ports.hpp"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <gtest/gtest.h>

#include "base/io_thread.hpp"

namespace zarnik::agent {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// A socket on `address` with a port chosen by the system, listening or only holding the port.
tcp::acceptor bound(asio::io_context& io, std::string_view address, unsigned short port = 0,
                    bool listening = true) {
  const auto addr = asio::ip::make_address(std::string(address));
  tcp::acceptor a(io, addr.is_v6() ? tcp::v6() : tcp::v4());
  if (addr.is_v6()) a.set_option(asio::ip::v6_only(true));
  a.bind({addr, port});
  if (listening) a.listen();
  return a;
}

TEST(LocalPorts, FindsListenersOnIPv4LoopbackOnlyInTheGivenOrder) {
  base::IoThread io;
  asio::io_context sockets;
  auto loopback = bound(sockets, "127.0.0.1");
  auto anyV4 = bound(sockets, "0.0.0.0");
  // Nothing answers on 127.0.0.1 at these two ports: each is held without listening there.
  tcp::acceptor v6only(sockets);
  try {
    v6only = bound(sockets, "::1");
  } catch (const boost::system::system_error&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  const unsigned short v6Port = v6only.local_endpoint().port();
  tcp::acceptor v6Guard(sockets);
  try {
    v6Guard = bound(sockets, "127.0.0.1", v6Port, false);
  } catch (const boost::system::system_error&) {
    GTEST_SKIP() << "the IPv4 side of the IPv6 port is taken";
  }
  auto closed = bound(sockets, "127.0.0.1", 0, false);

  const int a = anyV4.local_endpoint().port();
  const int b = loopback.local_endpoint().port();
  const std::vector<int> ports = {a, v6Port, closed.local_endpoint().port(), b};
  const auto found = base::runOn(io.context(), probePorts(ports, 300ms));
  EXPECT_EQ(found, (std::vector<int>{a, b}));

  const auto none = base::runOn(io.context(), probePorts({v6Port}, 300ms));
  EXPECT_TRUE(none.empty());
}

// A listener whose queue is full drops new attempts, so the probe ends by its time limit.
TEST(LocalPorts, GivesUpOnAPortThatDoesNotAnswer) {
  base::IoThread io;
  asio::io_context sockets;
  tcp::acceptor full(sockets, tcp::v4());
  full.bind({asio::ip::make_address("127.0.0.1"), 0});
  full.listen(0);
  tcp::socket waiting(sockets);
  waiting.connect(full.local_endpoint());
  const int port = full.local_endpoint().port();
  const auto found = base::runOn(io.context(), probePorts({port, port}, 50ms));
  EXPECT_TRUE(found.empty());
}

TEST(LocalPorts, ReportsOnlyPortsOfTheFixedListInItsOrder) {
  EXPECT_EQ(kLocalPortList.size(), 20u);
  EXPECT_TRUE(std::is_sorted(kLocalPortList.begin(), kLocalPortList.end()));
  base::IoThread io;
  const auto found = base::runOn(io.context(), localPorts());
  // Whatever this machine runs, the answer is an ordered part of the list.
  auto next = kLocalPortList.begin();
  for (const int p : found) {
    next = std::find(next, kLocalPortList.end(), p);
    ASSERT_NE(next, kLocalPortList.end()) << p;
    ++next;
  }
}

}  // namespace
}  // namespace zarnik::agent
