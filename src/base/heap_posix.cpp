#include <malloc.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <fstream>

#include "base/await.hpp"
#include "base/heap.hpp"
#include "base/io_thread.hpp"

namespace zarnik::base {

namespace {

namespace asio = boost::asio;

constexpr std::size_t kTrimAbove = 2 << 20;
constexpr auto kInterval = std::chrono::seconds(2);

// Resident bytes that the heap does not hold for a caller: freed memory the allocator keeps,
// plus the code, stacks and the like, which stay about the same.
std::size_t residentWaste() {
  std::size_t size = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  const struct mallinfo2 m = mallinfo2();
  const std::size_t held = resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t inUse = m.uordblks + m.hblkhd;
  return held > inUse ? held - inUse : 0;
}

// Trims when the waste grew by a burst's worth since the last trim. Measured against what the
// last trim left, not against zero, so a heap that cannot shrink further is not walked again
// every interval.
asio::awaitable<void> trimLoop() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::size_t base = residentWaste();
  while (true) {
    timer.expires_after(kInterval);
    auto [ec] = co_await timer.async_wait(kTuple);
    if (ec) co_return;
    const std::size_t waste = residentWaste();
    if (waste > base + kTrimAbove) {
      malloc_trim(0);
      base = residentWaste();
    } else {
      base = std::min(base, waste);
    }
  }
}

}  // namespace

void keepHeapTrimmed(asio::io_context& io) {
  spawn(io.get_executor(), trimLoop());
}

}  // namespace zarnik::base
