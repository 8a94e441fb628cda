#pragma once

// Discovery of local web servers: which ports of a fixed list accept a connection now.
#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <vector>

namespace zarnik::agent {

// The ports tried, in the order in which they are reported.
inline constexpr std::array<int, 20> kLocalPortList = {3000, 3001, 3002, 3020, 4000, 4200, 4321,
                                                       5000, 5173, 5174, 8000, 8001, 8069, 8075,
                                                       8080, 8081, 8088, 8090, 8888, 9000};

// The ports of the list that accept a TCP connection on 127.0.0.1, in the list's order. All
// are tried at once, each for at most 300 ms, so a call takes about that long at most. Runs on
// the network thread.
boost::asio::awaitable<std::vector<int>> localPorts();

// The same probe over any ports and time limit.
boost::asio::awaitable<std::vector<int>> probePorts(std::vector<int> ports,
                                                    std::chrono::milliseconds limit);

}  // namespace zarnik::agent
