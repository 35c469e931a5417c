// Child processes: standard error read continuously into the log, kill and reap.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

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
  log.clear();
  TempDir tmp;
  const fs::path marker = tmp.path() / "finished";
  // Far more than a pipe holds: one line of 1 MiB, then many short lines, then the marker.
  const std::string script =
      "head -c 1048576 /dev/zero | tr '\\0' x >&2; echo >&2; "
      "i=0; while [ $i -lt 2000 ]; do echo \"line $i\" >&2; i=$((i+1)); done; "
      "echo 'last line' >&2; touch " + shell_quote(marker.string()) + "; exec sleep 60";
  auto child = spawn_child("/bin/sh", {"-c", script}, plovex::logger(kHostLogTarget));
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_TRUE(eventually([&] { return fs::exists(marker); })) << "the child blocked writing its standard error";
  EXPECT_TRUE(eventually([&] {
    auto lines = log.texts(spdlog::level::warn);
    return !lines.empty() && lines.back() == "last line";
  }));
  std::size_t longest = 0;
  for (const auto& text : log.texts(spdlog::level::warn)) longest = std::max(longest, text.size());
  EXPECT_LE(longest, 64U * 1024U) << "a line without end is logged in bounded pieces";
  const pid_t pid = child->id();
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
  const pid_t kept = released->release();
  EXPECT_FALSE(released->holds_child());
  EXPECT_TRUE(process_exists(kept)) << "a released child goes on running";
  ::kill(kept, SIGKILL);
  int status = 0;
  ::waitpid(kept, &status, 0);

#if defined(NDEBUG)
  GTEST_SKIP() << "the checks of a dropped or overwritten handle are debug-build assertions";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child lives on in the dying test process's place; a short one, so none lingers.
  EXPECT_DEATH(
      {
        auto dropped = spawn_child("/bin/sh", {"-c", "exec sleep 2"}, nullptr);
        if (!dropped.ok()) std::abort();
      },
      "handle dropped while its child lives");
  EXPECT_DEATH(
      {
        auto first = spawn_child("/bin/sh", {"-c", "exec sleep 2"}, nullptr);
        auto second = spawn_child("/bin/sh", {"-c", "exec sleep 2"}, nullptr);
        if (!first.ok() || !second.ok()) std::abort();
        first.value() = std::move(second).value();
      },
      "handle overwritten while its child lives");
#endif
}

}  // namespace
}  // namespace plovex::host
