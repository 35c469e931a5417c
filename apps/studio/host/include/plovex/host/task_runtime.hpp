#pragma once
// The worker threads that run the asynchronous commands: at most a fixed number of them
// (kMaxWorkers), started on demand. A task that finds every worker busy waits in a queue, in
// order; it is never dropped. Idle workers end after a while. The plugins' short file work has
// a pool of its own in the shell (plovex/shell/task_pool.hpp says why the two stay apart).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "plovex/common/result.hpp"

namespace plovex::host {

// The most commands that run at once; later ones wait for a free worker.
inline constexpr std::size_t kMaxWorkers = 16;
// The most of them that may wait on a remote service (the online platform) at once: the other
// workers stay free for the commands that answer from local state or the local engine.
inline constexpr std::size_t kMaxRemoteWorkers = 12;

// Which tasks a worker may take: any task runs as soon as a worker is free, a bounded one only
// while fewer than the pool's bound of bounded tasks run; queued tasks are taken in order,
// bounded ones over their bound skipped until one of them ends.
enum class Lane { Any, Bounded };

class WorkerPool {
 public:
  // Starts one thread running `body`; throws when no thread can be created.
  using ThreadStarter = std::function<void(std::function<void()> body)>;

  // At most `max_workers` threads, of which at most `max_bounded` (by default all) run bounded
  // tasks at once.
  explicit WorkerPool(std::size_t max_workers, std::chrono::milliseconds idle_lifetime = std::chrono::seconds(30),
                      ThreadStarter start_thread = {}, std::size_t max_bounded = 0);
  ~WorkerPool();  // shuts down, waiting as long as the running tasks take
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task. An error means that the task was not queued and will never run: the
  // pool is shut down, or no worker exists and none could be started.
  Status post(std::function<void()> task, Lane lane = Lane::Any);

  // Refuses new tasks, drops the queued ones and waits up to `grace` for the running ones.
  // True when no task runs any more.
  bool shutdown(std::chrono::milliseconds grace);

  // Threads currently started (running a task or idle).
  [[nodiscard]] std::size_t workers() const;

 private:
  struct Shared;
  static void work(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> shared_;
  ThreadStarter start_thread_;
};

// The application's pool of command workers (kMaxWorkers, kMaxRemoteWorkers of them bounded).
WorkerPool& command_workers();

// Runs `task` on a command worker (in the bounded lane when it waits on a remote service). An
// exception escaping the task is swallowed. An error means that the task will never run.
Status spawn_task(std::function<void()> task, Lane lane = Lane::Any);

}  // namespace plovex::host
