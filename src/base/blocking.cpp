#include "base/blocking.hpp"

namespace zarnik::base {

boost::asio::thread_pool& blockingPool() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

}  // namespace zarnik::base
