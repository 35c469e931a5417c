#pragma once
// A Python fixture of tests/fixtures run as a child process for the life of one object: it
// is started with its standard output on a pipe, its first line (where it says what port it
// listens on) is read, and it is ended with `stop_signal` and reaped.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace plovex::test_support {

class FixtureProcess {
 public:
  // `argv[0]` is the program, found on the search path when it has no slash.
  FixtureProcess(std::vector<std::string> argv, int stop_signal) : stop_signal_(stop_signal) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
    FILE* out = ::fdopen(fds[0], "r");
    for (int c = std::fgetc(out); c != EOF && c != '\n'; c = std::fgetc(out)) first_line_.push_back(static_cast<char>(c));
    std::fclose(out);
    if (first_line_.empty()) {
      stop();
      throw std::runtime_error(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " did not start");
    }
  }
  ~FixtureProcess() { stop(); }
  FixtureProcess(const FixtureProcess&) = delete;
  FixtureProcess& operator=(const FixtureProcess&) = delete;

  [[nodiscard]] const std::string& first_line() const { return first_line_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, stop_signal_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  int stop_signal_;
  pid_t pid_ = -1;
  std::string first_line_;
};

}  // namespace plovex::test_support
