/*
 * Runs an io_context on a thread of its own and starts coroutines whose escaped exceptions go to
 * stderr.
 */
#include "base/io_thread.hpp"

#include <cstdio>

namespace zarnik::base {

// The work guard must exist before the thread starts, or run() could return at once for lack of
// work.
IoThread::IoThread() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}

IoThread::~IoThread() {
  work_.reset();
  io_.stop();
  thread_.join();
}

void spawn(const asio::any_io_executor& ex, asio::awaitable<void> task) {
  asio::co_spawn(ex, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "zarnik: task failed: %s\n", ex.what());
    } catch (...) {
      std::fprintf(stderr, "zarnik: task failed\n");
    }
  });
}

}  // namespace zarnik::base
