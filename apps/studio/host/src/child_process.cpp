#include "plovex/host/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "plovex/common/fd.hpp"

extern char** environ;

namespace plovex::host {

namespace {

std::string system_text(int err) { return std::system_category().message(err); }

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C0 controls and DEL; C1 controls arrive as UTF-8 C2 80 to C2 9F.
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{{{:04x}}}", static_cast<unsigned char>(text[++i]));
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

namespace {

// posix_spawn's attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    // The child starts with no blocked signal and with SIGPIPE at its default, whatever
    // the calling thread or the window toolkit changed.
    sigset_t set;
    sigemptyset(&set);
    posix_spawnattr_setsigmask(&attr_, &set);
    sigaddset(&set, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr_, &set);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void discard(int fd) { posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0); }

  // The child starts in `folder`, in a process group of its own (so that it and everything it
  // starts can be ended together), and with no descriptor of ours beyond the standard three.
  void isolate(const std::filesystem::path& folder) {
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
    posix_spawnattr_setpgroup(&attr_, 0);
    short flags = 0;
    posix_spawnattr_getflags(&attr_, &flags);
    posix_spawnattr_setflags(&attr_, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
  }
  void close_the_rest() { posix_spawn_file_actions_addclosefrom_np(&actions_, 3); }
  void redirect(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }

  // Starts the program; answers its pid or the errno of the failure.
  Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
    if (err != 0) return Error{system_text(err)};
    return pid;
  }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
};

}  // namespace

// Reads a child's standard error on a thread of its own and logs it line by line, so the
// child can never block on a full pipe. Stops at end of file or when destroyed.
class StderrDrain {
 public:
  StderrDrain(UniqueFd pipe, std::shared_ptr<spdlog::logger> log) : pipe_(std::move(pipe)), log_(std::move(log)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      stop_read_ = UniqueFd(fds[0]);
      stop_write_ = UniqueFd(fds[1]);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~StderrDrain() {
    if (stop_write_.get() >= 0) {
      char byte = 0;
      [[maybe_unused]] auto n = ::write(stop_write_.get(), &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
  }
  StderrDrain(const StderrDrain&) = delete;
  StderrDrain& operator=(const StderrDrain&) = delete;

 private:
  static constexpr std::size_t kMaxLine = 64 * 1024;

  void run() {
    std::array<char, 4096> buffer{};
    std::string line;
    for (;;) {
      std::array<pollfd, 2> fds{pollfd{pipe_.get(), POLLIN, 0}, pollfd{stop_read_.get(), POLLIN, 0}};
      int ready = ::poll(fds.data(), stop_read_.get() >= 0 ? 2 : 1, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      if (fds[0].revents == 0) continue;
      ssize_t n = ::read(pipe_.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      line.append(buffer.data(), static_cast<std::size_t>(n));
      emit_lines(line);
    }
    if (!line.empty()) emit(line);
  }

  void emit_lines(std::string& pending) {
    std::size_t start = 0;
    for (;;) {
      auto end = pending.find('\n', start);
      if (end == std::string::npos) break;
      emit(std::string_view(pending).substr(start, end - start));
      start = end + 1;
    }
    pending.erase(0, start);
    if (pending.size() >= kMaxLine) {
      emit(pending);
      pending.clear();
    }
  }

  void emit(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!text.empty()) log_->warn("{}", escape_controls(text));
  }

  UniqueFd pipe_;
  std::shared_ptr<spdlog::logger> log_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  std::thread thread_;
};

ChildProcess::ChildProcess(pid_t pid, std::unique_ptr<StderrDrain> drain) : pid_(pid), drain_(std::move(drain)) {}
ChildProcess::~ChildProcess() { end_held_child(); }
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(std::exchange(other.reaped_, true)), drain_(std::move(other.drain_)) {}
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end_held_child();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, true);
    drain_ = std::move(other.drain_);
  }
  return *this;
}

void ChildProcess::end_held_child() noexcept {
  // Nothing else would ever end or reap it: it would run on as an orphan, and its group with it.
  kill();
  wait();
}

pid_t ChildProcess::release() noexcept {
  const pid_t pid = pid_;
  pid_ = -1;
  reaped_ = true;
  return pid;
}

void ChildProcess::kill() noexcept {
  if (pid_ <= 0 || reaped_) return;
  // The whole group: the child and whatever it started that did not leave it.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

void ChildProcess::wait() noexcept {
  if (pid_ <= 0 || reaped_) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

Result<ChildProcess> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                 std::shared_ptr<spdlog::logger> stderr_log, const std::filesystem::path& folder) {
  SpawnSetup setup;
  setup.isolate(folder);
  setup.discard(STDOUT_FILENO);
  UniqueFd read_end;
  UniqueFd write_end;
  if (stderr_log) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error{system_text(errno)};
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
    setup.redirect(write_end.get(), STDERR_FILENO);
  } else {
    setup.discard(STDERR_FILENO);
  }
  setup.close_the_rest();
  PLOVEX_TRY(auto pid, setup.spawn(program, args));
  (void)write_end.close_now();
  std::unique_ptr<StderrDrain> drain;
  if (stderr_log) drain = std::make_unique<StderrDrain>(std::move(read_end), std::move(stderr_log));
  return ChildProcess(pid, std::move(drain));
}

bool run_succeeds(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& folder) {
  SpawnSetup setup;
  setup.isolate(folder);
  setup.discard(STDOUT_FILENO);
  setup.discard(STDERR_FILENO);
  setup.close_the_rest();
  auto pid = setup.spawn(program, args);
  if (!pid) return false;
  int status = 0;
  while (::waitpid(pid.value(), &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace plovex::host
