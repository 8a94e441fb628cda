#include "base/blocking.hpp"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "base/thread_priority.hpp"

namespace zarnik::base {

namespace blocking_detail {

// A service of the context: its shutdown, which comes before the context's queue is torn
// down, waits for the jobs that will still post to that queue.
class PendingJobs : public boost::asio::execution_context::service {
 public:
  using key_type = PendingJobs;
  static inline boost::asio::execution_context::id id;

  explicit PendingJobs(boost::asio::execution_context& ctx) : service(ctx) {}

  void begin() {
    const std::lock_guard lock(mu_);
    ++running_;
  }

  void end() {
    const std::lock_guard lock(mu_);
    --running_;
    idle_.notify_all();  // under the lock: the waiter may destroy this object once it returns
  }

 private:
  void shutdown() override {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

PendingJobs& beginJob(boost::asio::execution_context& ctx) {
  auto& jobs = boost::asio::use_service<PendingJobs>(ctx);
  jobs.begin();
  return jobs;
}

void endJob(PendingJobs& jobs) {
  jobs.end();
}

}  // namespace blocking_detail

boost::asio::thread_pool& blockingPool() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

boost::asio::thread_pool& dialogPool() {
  static boost::asio::thread_pool pool(4);
  return pool;
}

boost::asio::thread_pool& diskPool() {
  static constexpr int kThreads = 4;
  static boost::asio::thread_pool pool(kThreads);
  // Each thread lowers its own priority; every job is held until each thread has one. Not
  // std::latch: its wait in g++ 12's library can miss the last arrival and hang the pool.
  static const bool lowered = [] {
    struct Countdown {
      std::mutex mu;
      std::condition_variable zero;
      int left = kThreads;
    };
    auto all = std::make_shared<Countdown>();
    for (int i = 0; i < kThreads; ++i) {
      boost::asio::post(pool, [all] {
        lowerThisThreadPriority();
        std::unique_lock lock(all->mu);
        if (--all->left == 0) all->zero.notify_all();
        all->zero.wait(lock, [&] { return all->left == 0; });
      });
    }
    return true;
  }();
  (void)lowered;
  return pool;
}

}  // namespace zarnik::base
