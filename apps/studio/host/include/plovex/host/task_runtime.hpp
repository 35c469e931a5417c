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

class WorkerPool {
 public:
  // Starts one thread running `body`; throws when no thread can be created.
  using ThreadStarter = std::function<void(std::function<void()> body)>;

  explicit WorkerPool(std::size_t max_workers, std::chrono::milliseconds idle_lifetime = std::chrono::seconds(30),
                      ThreadStarter start_thread = {});
  ~WorkerPool();  // shuts down, waiting as long as the running tasks take
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task. An error means that the task was not queued and will never run: the
  // pool is shut down, or no worker exists and none could be started.
  Status post(std::function<void()> task);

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

// The application's pool of command workers.
WorkerPool& command_workers();

// Runs `task` on a command worker. An exception escaping the task is swallowed. An error
// means that the task will never run.
Status spawn_task(std::function<void()> task);

}  // namespace plovex::host
