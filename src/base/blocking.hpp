#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>

namespace zarnik::base {

// A few threads for work that waits on another program (a child program), never the network
// thread.
boost::asio::thread_pool& blockingPool();
// Threads that wait on a person (a folder dialog), apart from the others: dialogs left open hold
// up no other work.
boost::asio::thread_pool& dialogPool();
// A few threads for file-system work (walking a path, listing a folder, reading a piece of a
// file): each job ends on its own soon, and none waits behind a dialog. They run at a lower
// priority, so that the network thread keeps answering while they list a big folder.
boost::asio::thread_pool& diskPool();

namespace blocking_detail {

// Holds back the destruction of an execution context while a job that posts back to it runs.
class PendingJobs;
PendingJobs& beginJob(boost::asio::execution_context& ctx);
void endJob(PendingJobs& jobs);

template <typename R, typename F>
struct Initiation {
  boost::asio::thread_pool* pool;

  template <typename Handler>
  void operator()(Handler handler, F fn) const {
    namespace asio = boost::asio;
    const auto ex = asio::get_associated_executor(handler);
    auto work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
    PendingJobs& jobs =
        beginJob(asio::query(ex, asio::execution::context_as<asio::execution_context&>));
    asio::post(*pool, [h = std::move(handler), fn = std::move(fn), work = std::move(work), ex,
                       &jobs]() mutable {
      std::exception_ptr error;
      std::optional<R> result;
      try {
        result.emplace(fn());
      } catch (...) {
        error = std::current_exception();
      }
      // Everything that refers to the context moves into the posted completion before the
      // context may go away.
      asio::post(
          ex, [h = std::move(h), work = std::move(work), error,
               result = std::move(result)]() mutable { std::move(h)(error, std::move(result)); });
      endJob(jobs);
    });
  }
};

}  // namespace blocking_detail

// Runs `fn` on `pool` and resumes the caller on its own executor with the result; an exception
// from `fn` is thrown in the caller. The caller's execution context is not destroyed while
// `fn` runs, so a job may finish after its server stopped without touching freed state.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F>> runBlocking(
    F fn, boost::asio::thread_pool& pool = blockingPool()) {
  using R = std::invoke_result_t<F>;
  std::optional<R> result =
      co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                           void(std::exception_ptr, std::optional<R>)>(
          blocking_detail::Initiation<R, F>{&pool}, boost::asio::use_awaitable, std::move(fn));
  co_return std::move(*result);
}

}  // namespace zarnik::base
