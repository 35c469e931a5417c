#include "plovex/host/task_runtime.hpp"

#include <exception>
#include <string>
#include <thread>
#include <utility>

namespace plovex::host {

// Kept alive by the workers too, so a worker that outlives the pool object never touches
// freed memory.
struct WorkerPool::Shared {
  std::size_t max_workers = 1;
  std::chrono::milliseconds idle_lifetime{};
  mutable std::mutex mutex;
  std::condition_variable ready;  // a task was queued, or the pool stops
  std::condition_variable done;   // a worker ended or finished a task
  std::deque<std::function<void()>> queue;
  std::size_t workers = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

WorkerPool::WorkerPool(std::size_t max_workers, std::chrono::milliseconds idle_lifetime, ThreadStarter start_thread)
    : shared_(std::make_shared<Shared>()), start_thread_(std::move(start_thread)) {
  shared_->max_workers = max_workers == 0 ? 1 : max_workers;
  shared_->idle_lifetime = idle_lifetime;
  if (!start_thread_) {
    start_thread_ = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  }
}

WorkerPool::~WorkerPool() {
  while (!shutdown(std::chrono::seconds(3600))) {
  }
}

void WorkerPool::work(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    ++shared->idle;
    const bool got = shared->ready.wait_for(lock, shared->idle_lifetime,
                                            [&] { return shared->stopping || !shared->queue.empty(); });
    --shared->idle;
    if (!got || shared->stopping) break;
    auto task = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a task answers its own errors
    }
    task = nullptr;
    lock.lock();
  }
  --shared->workers;
  shared->done.notify_all();
}

Status WorkerPool::post(std::function<void()> task) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) return Error{"the application is shutting down"};
  shared_->queue.push_back(std::move(task));
  // Idle workers take the queue first; a new one only when they are too few and the cap allows.
  if (shared_->idle >= shared_->queue.size() || shared_->workers >= shared_->max_workers) {
    shared_->ready.notify_one();
    return ok_status();
  }
  // Started under the lock: the new worker waits for it, and the task stays the last queued.
  ++shared_->workers;
  try {
    start_thread_([shared = shared_] { work(shared); });
    return ok_status();
  } catch (const std::exception& e) {
    --shared_->workers;
    if (shared_->workers > 0) return ok_status();  // a running worker takes the task later
    // Nobody would run it: take it back, so the error answer stays true.
    shared_->queue.pop_back();
    return Error{std::string("cannot start a worker thread: ") + e.what()};
  }
}

bool WorkerPool::shutdown(std::chrono::milliseconds grace) {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->queue.clear();
  shared_->ready.notify_all();
  return shared_->done.wait_for(lock, grace, [&] { return shared_->workers == 0; });
}

std::size_t WorkerPool::workers() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->workers;
}

WorkerPool& command_workers() {
  // Never destroyed: the process may end while a command still waits on the network.
  static auto* pool = new WorkerPool(kMaxWorkers);
  return *pool;
}

Status spawn_task(std::function<void()> task) { return command_workers().post(std::move(task)); }

}  // namespace plovex::host
