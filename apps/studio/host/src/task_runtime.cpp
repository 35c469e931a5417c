#include "plovex/host/task_runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace plovex::host {

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleLifetime = 30s;

// Shared by the workers, which keep it alive: a worker still running when the process
// ends never touches a destroyed queue.
struct Pool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;
};

void work(const std::shared_ptr<Pool>& pool) {
  std::unique_lock lock(pool->mutex);
  for (;;) {
    ++pool->idle;
    bool got = pool->ready.wait_for(lock, kIdleLifetime, [&] { return !pool->queue.empty(); });
    --pool->idle;
    if (!got) return;
    auto task = std::move(pool->queue.front());
    pool->queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a task answers its own errors
    }
    task = nullptr;
    lock.lock();
  }
}

std::shared_ptr<Pool> pool() {
  static const auto instance = std::make_shared<Pool>();
  return instance;
}

}  // namespace

void spawn_task(std::function<void()> task) {
  auto shared = pool();
  std::unique_lock lock(shared->mutex);
  shared->queue.push_back(std::move(task));
  if (shared->idle >= shared->queue.size()) {
    shared->ready.notify_one();
    return;
  }
  lock.unlock();
  std::thread([shared] { work(shared); }).detach();
}

}  // namespace plovex::host
