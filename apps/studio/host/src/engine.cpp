#include "plovex/host/engine.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "plovex/host/log.hpp"
#include "plovex/shell/xdg.hpp"

namespace plovex::host {

namespace fs = std::filesystem;

const std::vector<std::string>& engine_launch_args() {
  static const std::vector<std::string> args{"-m",        "uvicorn", "plovex_music.server:app",
                                             "--host",    "127.0.0.1", "--port",
                                             "8000",      "--log-level", "warning"};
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

std::optional<std::string> find_interpreter(const EngineSearch& search) {
  for (const auto& candidate : interpreter_candidates(search)) {
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate.native();
  }
  if (run_succeeds("python3", {"-c", "import plovex_music"})) return std::string("python3");
  return std::nullopt;
}

bool engine_port_answers() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kEnginePort);
  ::inet_pton(AF_INET, std::string(kEngineHost).c_str(), &addr.sin_addr);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

std::optional<ChildProcess> spawn_backend(const EngineSearch& search) {
  auto log = logger_for(kHostLogTarget);
  if (engine_port_answers()) {
    log->info(kBackendAlreadyRunning);
    return std::nullopt;
  }
  auto interpreter = find_interpreter(search);
  if (!interpreter) {
    log->warn(kNoPythonFound);
    return std::nullopt;
  }
  // The log shows the path as text; the launch uses the path itself, so an interpreter
  // under a folder whose name is not UTF-8 still starts.
  log->info(fmt::runtime(kStartingBackend), utf8_lossy(*interpreter));
  auto child = spawn_child(*interpreter, engine_launch_args(), log);
  if (!child) {
    log->error(fmt::runtime(kBackendFailed), child.error());
    return std::nullopt;
  }
  log->info(fmt::runtime(kBackendStarted), child->id());
  return std::move(child).value();
}

std::optional<ChildProcess> spawn_backend() { return spawn_backend(default_engine_search()); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // Take the longest valid prefix; an invalid one becomes one replacement character.
    std::size_t good = 1;
    if (len > 0) {
      while (good < len && i + good < n) {
        unsigned char b = p[i + good];
        unsigned char min = good == 1 ? lo : 0x80, max = good == 1 ? hi : 0xBF;
        if (b < min || b > max) break;
        ++good;
      }
    }
    if (len > 0 && good == len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += good;
    }
  }
  return out;
}

}  // namespace plovex::host
