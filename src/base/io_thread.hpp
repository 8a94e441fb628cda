#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <future>
#include <thread>

namespace zarnik::base {

namespace asio = boost::asio;

// The network thread: one io_context run by one thread until the object is destroyed.
class IoThread {
 public:
  IoThread();
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  asio::io_context& context() { return io_; }

 private:
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Runs a task on the executor and reports an exception that escapes it instead of losing it.
void spawn(const asio::any_io_executor& ex, asio::awaitable<void> task);

// Runs a task on the network thread and waits for its result; never call it from that thread.
template <typename T>
T runOn(asio::io_context& io, asio::awaitable<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  asio::co_spawn(io, std::move(task), [&done](std::exception_ptr e, auto... value) {
    if (e) {
      done.set_exception(e);
    } else {
      done.set_value(std::move(value)...);
    }
  });
  return result.get();
}

}  // namespace zarnik::base
