/*
 * Runs posted tasks on a fixed set of threads that share one queue, guarded by mutex_. The
 * destructor sets stopping_, wakes the threads and joins them.
 */
#include "plovex/shell/log.hpp"
#include "plovex/shell/task_pool.hpp"

#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

namespace plovex::shell {

TaskPool::TaskPool(unsigned threads) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Checks the queue, not stopping_, so tasks still queued at shutdown run before the threads
      // leave.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // The lock is released by now, so a long task does not block post() or the other threads.
    try {
      task();
    } catch (const std::exception& e) {
      shell_log().error("a background task failed: {}", e.what());
    }
  }
}

}  // namespace plovex::shell
