#pragma once
// Test support for the engine launch: the host log captured, environment variables set for
// one test, fake interpreters, and the fake engine fixture run as a child process (the
// shared pieces live in tests/support).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fixture_process.hpp"
#include "log_capture.hpp"
#include "plovex/host/engine.hpp"
#include "plovex/host/log.hpp"
#include "temp_dir.hpp"

namespace plovex::host::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::CapturedLog;
using test_support::TempDir;

// The one capture of the host's and the publishing registry's log events, attached (in one
// sequence) before the first test starts a thread.
inline CapturedLog& host_log() {
  static test_support::LogCapture capture({kHostLogTarget, "plovex_studio_lib::publishing"});
  return capture.log();
}

// Sets (or, with none, removes) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void write_executable(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

inline fs::path fake_engine_script() { return fs::path(PLOVEX_SOURCE_DIR) / "tests" / "fixtures" / "fake_engine.py"; }

// A fake Python interpreter: records its own path, its pid and its arguments (one a line)
// under `record`, then becomes the fake engine on 127.0.0.1:8000. Asked to import the
// engine package, it answers `importable`.
inline void write_fake_interpreter(const fs::path& path, const fs::path& record, bool importable = true) {
  std::string script = "#!/bin/sh\n";
  script += "if [ \"$1\" = -c ]; then echo \"$2\" >> " + shell_quote((record / "probes").string()) + "; exit " +
            (importable ? "0" : "1") + "; fi\n";
  script += "echo \"$0\" > " + shell_quote((record / "interpreter").string()) + "\n";
  script += "echo $$ > " + shell_quote((record / "pid").string()) + "\n";
  script += "printf '%s\\n' \"$@\" > " + shell_quote((record / "args").string()) + "\n";
  script += "echo 'engine says hello on stderr' >&2\n";
  script += "exec /usr/bin/python3 " + shell_quote(fake_engine_script().string()) + " --port 8000 >/dev/null\n";
  write_executable(path, script);
}

// True when `pid` is a live (or unreaped) process of ours.
inline bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// Waits until `ready` holds or `limit` passes.
template <class F>
bool eventually(F ready, std::chrono::milliseconds limit = 15s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

// The fake engine fixture, started on `port` (0: a free one) and ended with the scope.
class FakeEngine {
 public:
  explicit FakeEngine(int port = 0)
      : process_({"python3", fake_engine_script().string(), "--port", std::to_string(port)}, SIGKILL) {
    const std::string& text = process_.first_line();
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("the fake engine did not start: " + text);
    port_ = std::stoi(text.substr(colon + 1));
  }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] pid_t pid() const { return process_.pid(); }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void stop() { process_.stop(); }

 private:
  test_support::FixtureProcess process_;
  int port_ = 0;
};

}  // namespace plovex::host::testing
