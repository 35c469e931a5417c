#pragma once
// Test support for the engine launch: the host log captured, environment variables set for
// one test, fake interpreters, and the fake engine fixture run as a child process.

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

#include <spdlog/sinks/base_sink.h>

#include "plovex/host/engine.hpp"
#include "plovex/host/log.hpp"

extern char** environ;

namespace plovex::host::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every event of the host's log target, kept for inspection.
class CapturedLog : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Event {
    spdlog::level::level_enum level;
    std::string text;
  };

  // The one capture, attached to the host's and the publishing registry's loggers (in one
  // sequence) before the first test starts a thread.
  static CapturedLog& instance() {
    static const std::shared_ptr<CapturedLog> sink = [] {
      auto s = std::make_shared<CapturedLog>();
      for (auto target : {kHostLogTarget, std::string_view("plovex_studio_lib::publishing")}) {
        logger_for(target)->sinks().push_back(s);
      }
      return s;
    }();
    return *sink;
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // The texts of the events at `level`, in order.
  std::vector<std::string> texts(spdlog::level::level_enum level) {
    std::vector<std::string> out;
    for (auto& e : events()) {
      if (e.level == level) out.push_back(e.text);
    }
    return out;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    events_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<Event> events_;
};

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

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "plovex-host-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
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
  explicit FakeEngine(int port = 0) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string script = fake_engine_script().string();
    std::string port_text = std::to_string(port);
    std::vector<char*> argv{const_cast<char*>("python3"), script.data(), const_cast<char*>("--port"), port_text.data(),
                            nullptr};
    int err = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (err != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start the fake engine");
    }
    FILE* out = ::fdopen(fds[0], "r");
    char line[256] = {};
    bool got = std::fgets(line, sizeof line, out) != nullptr;
    std::fclose(out);
    std::string text = got ? line : "";
    auto colon = text.rfind(':');
    if (!got || colon == std::string::npos) {
      stop();
      throw std::runtime_error("the fake engine did not start: " + text);
    }
    port_ = std::stoi(text.substr(colon + 1));
  }
  ~FakeEngine() { stop(); }
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace plovex::host::testing
