#include "plovex/host/engine.hpp"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "plovex/common/fd.hpp"
#include "plovex/host/log.hpp"
#include "plovex/shell/xdg.hpp"

namespace plovex::host {

namespace fs = std::filesystem;

constexpr std::string_view kEngineAlreadyRunningLog = "Backend already running on port 8000, skipping spawn";
constexpr std::string_view kNoPythonFoundLog = "Could not find Python with plovex_music installed";
constexpr std::string_view kEngineStartingLog = "Starting backend with: {} -m uvicorn plovex_music.server:app";
constexpr std::string_view kEngineStartedLog = "Backend started (pid {})";
constexpr std::string_view kEngineFailedLog = "Failed to start backend: {}";

const std::vector<std::string>& engine_launch_args() {
  static const std::vector<std::string> args{"-m",     "uvicorn",           "plovex_music.server:app",
                                             "--host", std::string(kEngineHost), "--port",
                                             std::to_string(kEnginePort), "--log-level", "warning"};
  return args;
}

EngineSearch default_engine_search() {
  EngineSearch search;
  search.data_home = shell::xdg_data_home();
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) search.executable = exe;
  return search;
}

std::vector<fs::path> interpreter_candidates(const EngineSearch& search) {
  std::vector<fs::path> candidates;
  if (!search.data_home.empty()) {
    candidates.push_back(search.data_home / "plovex-studio" / "venv" / "bin" / "python3");
  }
  // R: the executable's path without its last three components.
  fs::path root = search.executable;
  bool deep_enough = !root.empty();
  for (int i = 0; i < 3 && deep_enough; ++i) {
    if (!root.has_relative_path()) {
      deep_enough = false;
      break;
    }
    root = root.parent_path();
  }
  if (deep_enough) {
    for (const char* venv : {".venv", "venv", ".venv-studio"}) candidates.push_back(root / venv / "bin" / "python3");
  }
  return candidates;
}

bool trusted_entry(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  const auto owned = [](const struct stat& i) { return i.st_uid == ::getuid() || i.st_uid == 0; };
  if (!owned(info)) return false;
  if (S_ISLNK(info.st_mode)) {
    // A link's own bits mean nothing; what it leads to is held to the same rule.
    if (::stat(path.c_str(), &info) != 0 || !owned(info)) return false;
  }
  return (info.st_mode & S_IWOTH) == 0;
}

namespace {

// The environment folder of a candidate beside the executable: R/.venv for R/.venv/bin/python3.
bool trusted_environment(const fs::path& interpreter) {
  const fs::path bin = interpreter.parent_path();
  return trusted_entry(bin.parent_path()) && trusted_entry(bin) && trusted_entry(interpreter);
}

bool usable_folder(const fs::path& folder) {
  std::error_code ec;
  return !folder.empty() && fs::is_directory(folder, ec) && trusted_entry(folder);
}

// The data directory, else the root folder: never the folder the app was started from.
fs::path fallback_folder(const EngineSearch& search) {
  return usable_folder(search.data_home) ? search.data_home : fs::path("/");
}

}  // namespace

std::optional<Interpreter> find_interpreter(const EngineSearch& search) {
  const auto candidates = interpreter_candidates(search);
  const bool has_first = !search.data_home.empty();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& candidate = candidates[i];
    std::error_code ec;
    if (!fs::exists(candidate, ec)) continue;
    const bool beside_executable = !(has_first && i == 0);
    // Anyone could have planted an environment that is not the user's or root's.
    if (beside_executable && !trusted_environment(candidate)) continue;
    // The folder that holds the environment: D/plovex-studio, or R.
    fs::path folder = candidate.parent_path().parent_path().parent_path();
    if (!usable_folder(folder)) folder = fallback_folder(search);
    return Interpreter{candidate.native(), folder};
  }
  const fs::path folder = fallback_folder(search);
  if (run_succeeds("python3", {"-c", "import plovex_music"}, folder)) return Interpreter{"python3", folder};
  return std::nullopt;
}

bool engine_port_answers() {
  const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return false;
  const int fd = socket.get();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kEnginePort);
  ::inet_pton(AF_INET, std::string(kEngineHost).c_str(), &addr.sin_addr);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

std::optional<ChildProcess> spawn_backend(const EngineSearch& search) {
  auto log = logger(kHostLogTarget);
  if (engine_port_answers()) {
    log->info(kEngineAlreadyRunningLog);
    return std::nullopt;
  }
  auto interpreter = find_interpreter(search);
  if (!interpreter) {
    log->warn(kNoPythonFoundLog);
    return std::nullopt;
  }
  // The log shows the path as text; the launch uses the path itself, so an interpreter
  // under a folder whose name is not UTF-8 still starts.
  log->info(kEngineStartingLog, utf8_lossy(interpreter->program));
  auto child = spawn_child(interpreter->program, engine_launch_args(), log, interpreter->folder);
  if (!child) {
    log->error(kEngineFailedLog, child.error());
    return std::nullopt;
  }
  log->info(kEngineStartedLog, child->id());
  return std::move(child).value();
}

std::optional<ChildProcess> spawn_backend() { return spawn_backend(default_engine_search()); }


}  // namespace plovex::host
