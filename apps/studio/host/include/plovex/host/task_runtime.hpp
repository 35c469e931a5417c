#pragma once
// The worker threads that run the asynchronous commands. Every task gets a thread at once:
// an idle worker when there is one, else a new one, so a task that hangs never delays
// another. Idle workers end after a while; the runtime starts on first use.

#include <functional>

namespace plovex::host {

// Runs `task` on a worker thread. An exception escaping the task is swallowed.
void spawn_task(std::function<void()> task);

}  // namespace plovex::host
