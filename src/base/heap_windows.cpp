#include "base/heap.hpp"

namespace zarnik::base {

// The Windows heap decommits large free blocks by itself; there is nothing to trim.
void keepHeapTrimmed(boost::asio::io_context&) {}

}  // namespace zarnik::base
