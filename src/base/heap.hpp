#pragma once

#include <boost/asio/io_context.hpp>

namespace zarnik::base {

// Keeps giving the heap's free memory back to the system while `io` runs. The allocator keeps
// what a burst of visitors freed resident (in the middle of its arenas, where it never shrinks
// on its own), so the program would stay at its peak size long after the burst ended.
void keepHeapTrimmed(boost::asio::io_context& io);

}  // namespace zarnik::base
