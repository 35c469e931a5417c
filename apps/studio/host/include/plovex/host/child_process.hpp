#pragma once
// Child processes of the host: starting a program with chosen standard streams, its
// standard error read continuously into the host log, and killing and reaping it.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "plovex/common/result.hpp"

namespace plovex::host {

class StderrDrain;

// A started child, owned by its handle until it is reaped (kill() and wait(); their errors
// are ignored, a child that already ended is no error) or let go on purpose (release(): the
// process goes on without its handle). A handle dropped or overwritten while it still holds
// its child kills and reaps it first, so no child is ever left behind by accident; one that is
// to run on is released.
class ChildProcess {
 public:
  ChildProcess(pid_t pid, std::unique_ptr<StderrDrain> drain);
  ~ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t id() const noexcept { return pid_; }
  // Sends SIGKILL unless the child was already reaped.
  void kill() noexcept;
  // Waits for the child to end and reaps it; at most once.
  void wait() noexcept;
  // Lets the child go on without this handle: nothing ends or reaps it any more (the
  // engine left running on purpose). Answers its process id.
  pid_t release() noexcept;
  // Whether the handle still answers for a child: not reaped, not released.
  [[nodiscard]] bool holds_child() const noexcept { return pid_ > 0 && !reaped_; }

 private:
  // Kills and reaps the child while the handle holds one.
  void end_held_child() noexcept;

  pid_t pid_;
  bool reaped_ = false;
  std::unique_ptr<StderrDrain> drain_;
};

// Starts `program` (looked up on the search path when it holds no "/") with `args`, with
// standard input inherited and standard output discarded, in the working folder `folder`
// (ours when empty), in a process group of its own and with no descriptor of ours but the
// standard three. Standard error goes, line by line and with control characters escaped, to
// `stderr_log` (at warning level); without a logger it is discarded. The error text is the
// system's description of why the program could not be started. kill() ends the whole group.
[[nodiscard]] Result<ChildProcess> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                               std::shared_ptr<spdlog::logger> stderr_log,
                                               const std::filesystem::path& folder = {});

// Runs `program` with `args` (standard input inherited, standard output and error
// discarded) in `folder`, like spawn_child, and waits for it. True when it ran and exited
// with status 0.
[[nodiscard]] bool run_succeeds(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& folder = {});

// A line for the log: control characters (C0, DEL, C1) written as \xNN or \u{NNNN}, and "\"
// doubled, so that no escape sequence reaches a terminal.
[[nodiscard]] std::string escape_controls(std::string_view text);

}  // namespace plovex::host
