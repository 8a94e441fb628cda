/*
 * Checks that a gate admits a peer only while a record exists of a connection dialed from that
 * address to the gate's own server. The order counts: a record made while no gate stands for its
 * server is not picked up by a later one.
 */
#include <gtest/gtest.h>

#include "base/http/loopback_gate.hpp"

namespace zarnik::base {
namespace {

tcp::endpoint loopback(unsigned short port) {
  return {boost::asio::ip::make_address("127.0.0.1"), port};
}

TEST(LoopbackGate, AdmitsOnlyOpenConnectionsDialedToItsServer) {
  const LoopbackGate gate(loopback(5000));
  DialRecord dialed(loopback(40001), loopback(5000));
  DialRecord elsewhere(loopback(40002), loopback(6000));
  EXPECT_TRUE(gate.admits(loopback(40001)));
  EXPECT_FALSE(gate.admits(loopback(40002)));
  EXPECT_FALSE(gate.admits(loopback(40003)));

  // The move carries the entry along, so releasing the old object must not remove it.
  DialRecord moved = std::move(dialed);
  dialed.release();  // NOLINT(bugprone-use-after-move): a moved-from record holds nothing
  EXPECT_TRUE(gate.admits(loopback(40001)));
  moved.release();
  EXPECT_FALSE(gate.admits(loopback(40001)));
}

TEST(LoopbackGate, ConnectionsMadeBeforeTheGateOrAfterItWentAreNotRecorded) {
  const DialRecord early(loopback(40010), loopback(5001));
  {
    const LoopbackGate gate(loopback(5001));
    EXPECT_FALSE(gate.admits(loopback(40010)));
  }
  const DialRecord late(loopback(40011), loopback(5001));
  const LoopbackGate again(loopback(5001));
  EXPECT_FALSE(again.admits(loopback(40011)));
}

}  // namespace
}  // namespace zarnik::base
