// Child processes: standard error read continuously into the log, kill and reap.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <string>

#include <gtest/gtest.h>

#include "plovex/host/child_process.hpp"
#include "plovex/host/log.hpp"
#include "process_support.hpp"

namespace plovex::host {
namespace {

using namespace testing;

TEST(ChildProcess, AChattyChildNeverBlocksOnItsStandardError) {
  auto& log = host_log();
  // Older entries would spoil the checks below on the last and the longest text, so the log starts
  // empty.
  log.clear();
  TempDir tmp;
  // The script touches this file only after its last write, so its appearance proves that no write
  // to standard error stayed blocked.
  const fs::path marker = tmp.path() / "finished";
  // Far more than a pipe holds: one line of 1 MiB, then many short lines, then the marker.
  const std::string script =
      "head -c 1048576 /dev/zero | tr '\\0' x >&2; echo >&2; "
      "i=0; while [ $i -lt 2000 ]; do echo \"line $i\" >&2; i=$((i+1)); done; "
      "echo 'last line' >&2; touch " + shell_quote(marker.string()) + "; exec sleep 60";
  auto child = spawn_child("/bin/sh", {"-c", script}, plovex::logger(kHostLogTarget));
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_TRUE(eventually([&] { return fs::exists(marker); })) << "the child blocked writing its standard error";
  // The child can finish writing before the reader has logged the final bytes, so this is polled
  // separately; the empty check guards back().
  EXPECT_TRUE(eventually([&] {
    auto lines = log.texts(spdlog::level::warn);
    return !lines.empty() && lines.back() == "last line";
  }));
  std::size_t longest = 0;
  // The line of 1,048,576 bytes must therefore arrive as at least 16 entries of 65,536 bytes or
  // fewer.
  for (const auto& text : log.texts(spdlog::level::warn)) longest = std::max(longest, text.size());
  EXPECT_LE(longest, 64U * 1024U) << "a line without end is logged in bounded pieces";
  const pid_t pid = child->id();
  // A killed child keeps its pid as a zombie until it is waited for, so the check below needs both
  // calls in this order.
  child->kill();
  child->wait();
  EXPECT_FALSE(process_exists(pid));
}

TEST(ChildProcess, AProgramThatCannotStartGivesTheSystemsReason) {
  struct Case {
    std::string program;
    std::string reason;
  };
  TempDir tmp;
  const fs::path plain = tmp.path() / "plain.txt";
  write_executable(plain, "");
  // No execute bit is left, so starting the file fails with a permission error, for root too.
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  const Case cases[] = {
      {(tmp.path() / "missing").string(), "No such file or directory"},
      {tmp.path().string(), "Permission denied"},
      {plain.string(), "Permission denied"},
      {"plovex-no-such-program-on-path", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto child = spawn_child(c.program, {}, plovex::logger(kHostLogTarget));
    ASSERT_FALSE(child.ok()) << c.program;
    EXPECT_EQ(child.error(), c.reason) << c.program;
  }
  EXPECT_TRUE(run_succeeds("/bin/sh", {"-c", "exit 0"}));
  EXPECT_FALSE(run_succeeds("/bin/sh", {"-c", "exit 3"}));
  // Here $$ is the shell's own pid: it dies by a signal and has no exit code, which must count as
  // failure just like code 3.
  EXPECT_FALSE(run_succeeds("/bin/sh", {"-c", "kill -9 $$"}));
  EXPECT_FALSE(run_succeeds("plovex-no-such-program-on-path", {}));
}

TEST(ChildProcess, WhoEndsTheChildIsExplicit) {
  // Reaped, or let go on purpose: the handle may go either way.
  auto reaped = spawn_child("/bin/sh", {"-c", "exec sleep 60"}, nullptr);
  ASSERT_TRUE(reaped.ok()) << reaped.error();
  EXPECT_TRUE(reaped->holds_child());
  const pid_t pid = reaped->id();
  reaped->kill();
  reaped->wait();
  EXPECT_FALSE(reaped->holds_child());
  EXPECT_FALSE(process_exists(pid));

  auto released = spawn_child("/bin/sh", {"-c", "exec sleep 60"}, nullptr);
  ASSERT_TRUE(released.ok()) << released.error();
  // From here on the test owns the child and has to end and reap it itself.
  const pid_t kept = released->release();
  EXPECT_FALSE(released->holds_child());
  EXPECT_TRUE(process_exists(kept)) << "a released child goes on running";
  ::kill(kept, SIGKILL);
  int status = 0;
  ::waitpid(kept, &status, 0);

}

// Ended and reaped: no such process, and no child of ours left to wait for (not a zombie).
bool gone_and_reaped(pid_t pid) {
  int status = 0;
  // The order matters: errno is read only after waitpid has failed, and WNOHANG keeps the call
  // from blocking on a child that is still ours.
  return !process_exists(pid) && ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ChildProcess, AHandleDroppedWithItsChildEndsAndReapsIt) {
  struct Case {
    const char* how;
    std::function<pid_t()> drop;  // answers the pid of the child whose handle went
  };
  // A gtest ASSERT cannot be used in a lambda that returns a value, so a failed start is thrown
  // and fails the test that way.
  const auto start = [] {
    auto child = spawn_child("/bin/sh", {"-c", "exec sleep 60"}, nullptr);
    if (!child.ok()) throw std::runtime_error(child.error());
    return std::move(child).value();
  };
  const Case cases[] = {
      {"destroyed", [&] {
         auto child = start();
         return child.id();
       }},
      {"destroyed with a standard error drain", [&] {
         auto child = spawn_child("/bin/sh", {"-c", "echo started >&2; exec sleep 60"}, plovex::logger(kHostLogTarget));
         if (!child.ok()) throw std::runtime_error(child.error());
         return child->id();
       }},
      {"overwritten", [&] {
         auto first = start();
         const pid_t pid = first.id();
         auto second = start();
         const pid_t kept = second.id();
         // Move assignment has to end the child that first held before it takes over the second
         // one; the pid returned is that of the replaced child.
         first = std::move(second);
         if (first.id() != kept || !first.holds_child()) throw std::runtime_error("the new child is not held");
         first.kill();
         first.wait();
         return pid;
       }},
  };
  for (const auto& c : cases) {
    // Nothing is polled after the drop, so the handle must have killed and reaped its child by the
    // time it is gone.
    const pid_t pid = c.drop();
    EXPECT_TRUE(gone_and_reaped(pid)) << "a handle " << c.how << " while its child lives left it running";
  }
}

}  // namespace
}  // namespace plovex::host
