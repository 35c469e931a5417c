#pragma once
// A small fixed pool of worker threads for the plugins' work that must not run on the main
// thread (the file and path plugins).
//
// Why this pool and the host's command workers (plovex/host/task_runtime.hpp) are two: the
// plugins' work is short, local file work, while a host command may wait on the network for
// hours (a publish upload). Kept apart, a hung upload never delays a file read, and the two
// end differently: this pool finishes what is queued when the window goes (a write the page
// was promised), the host's drops its queue and gives running commands two seconds. The shell
// knows nothing of the host, so the host's pool cannot live here either.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plovex::shell {

class TaskPool {
 public:
  explicit TaskPool(unsigned threads);
  ~TaskPool();  // finishes the queued tasks, then joins
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace plovex::shell
