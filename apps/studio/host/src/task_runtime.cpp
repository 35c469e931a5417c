#include "plovex/host/task_runtime.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>

namespace plovex::host {

// Kept alive by the workers too, so a worker that outlives the pool object never touches
// freed memory.
struct WorkerPool::Shared {
  struct Queued {
    std::function<void()> task;
    Lane lane = Lane::Any;
  };
  std::size_t max_workers = 1;
  std::size_t max_bounded = 1;
  std::chrono::milliseconds idle_lifetime{};
  mutable std::mutex mutex;
  std::condition_variable ready;  // a task was queued, a bounded task ended, or the pool stops
  std::condition_variable done;   // a worker ended or finished a task
  std::deque<Queued> queue;
  std::size_t workers = 0;
  std::size_t idle = 0;
  std::size_t bounded_running = 0;
  bool stopping = false;

  // The first queued task a worker may take now, or the queue's end.
  std::deque<Queued>::iterator next_runnable() {
    if (bounded_running < max_bounded) return queue.begin();
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (it->lane == Lane::Any) return it;
    }
    return queue.end();
  }
  // How many queued tasks workers could take now.
  [[nodiscard]] std::size_t runnable() const {
    std::size_t any = 0;
    std::size_t bounded = 0;
    for (const auto& q : queue) ++(q.lane == Lane::Any ? any : bounded);
    return any + std::min(bounded, max_bounded - bounded_running);
  }
};

WorkerPool::WorkerPool(std::size_t max_workers, std::chrono::milliseconds idle_lifetime, ThreadStarter start_thread,
                       std::size_t max_bounded)
    : shared_(std::make_shared<Shared>()), start_thread_(std::move(start_thread)) {
  shared_->max_workers = max_workers == 0 ? 1 : max_workers;
  shared_->max_bounded = max_bounded == 0 ? shared_->max_workers : std::min(max_bounded, shared_->max_workers);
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
    const bool got = shared->ready.wait_for(lock, shared->idle_lifetime, [&] {
      return shared->stopping || shared->next_runnable() != shared->queue.end();
    });
    --shared->idle;
    if (!got || shared->stopping) break;
    const auto next = shared->next_runnable();
    auto task = std::move(next->task);
    const Lane lane = next->lane;
    shared->queue.erase(next);
    if (lane == Lane::Bounded) ++shared->bounded_running;
    lock.unlock();
    try {
      task();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a task answers its own errors
    }
    task = nullptr;
    lock.lock();
    if (lane == Lane::Bounded) {
      --shared->bounded_running;
      // A bounded task that waited for its lane may run now, on an idle worker too.
      if (shared->idle > 0) shared->ready.notify_one();
    }
  }
  --shared->workers;
  shared->done.notify_all();
}

Status WorkerPool::post(std::function<void()> task, Lane lane) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) return Error{"the application is shutting down"};
  shared_->queue.push_back({std::move(task), lane});
  // Idle workers take the queue first; a new one only when they are too few for what may run
  // now and the cap allows.
  if (shared_->idle >= shared_->runnable() || shared_->workers >= shared_->max_workers) {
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
  static auto* pool = new WorkerPool(kMaxWorkers, std::chrono::seconds(30), {}, kMaxRemoteWorkers);
  return *pool;
}

Status spawn_task(std::function<void()> task, Lane lane) { return command_workers().post(std::move(task), lane); }

}  // namespace plovex::host
