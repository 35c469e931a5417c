#pragma once
// Finding, starting and stopping the local music engine.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plovex/host/child_process.hpp"

#include "plovex/common/utf8.hpp"

namespace plovex::host {

// The engine's fixed address; the launch and the probe use these, never BackendConfig.
inline constexpr std::string_view kEngineHost = "127.0.0.1";
inline constexpr std::uint16_t kEnginePort = 8000;


// The arguments the interpreter is started with.
[[nodiscard]] const std::vector<std::string>& engine_launch_args();

// Where the interpreter is looked for.
struct EngineSearch {
  std::filesystem::path data_home;   // the user data directory; empty: its candidate is skipped
  std::filesystem::path executable;  // the program's own path; empty: the candidates beside it are skipped
};

// The user data directory (XDG rules) and the path of the running executable.
[[nodiscard]] EngineSearch default_engine_search();

// The interpreter candidates in the order they are tried.
[[nodiscard]] std::vector<std::filesystem::path> interpreter_candidates(const EngineSearch& search);

// The interpreter to launch and the folder it starts in.
struct Interpreter {
  std::string program;  // a path, or a program name looked up on the search path
  // The environment's folder (D/plovex-studio, or R for the candidates beside the executable),
  // else the data directory, else "/"; never the folder the app was started from, which Python
  // would put first on its import path.
  std::filesystem::path folder;
};

// True when `path` (and, for a link, what it leads to) belongs to the user or to root and is
// not writable by others.
[[nodiscard]] bool trusted_entry(const std::filesystem::path& path);

// The first existing candidate (one beside the executable only when its environment folder,
// bin folder and interpreter pass trusted_entry), else "python3" when it can import the
// engine package (asked in the data directory), else none.
[[nodiscard]] std::optional<Interpreter> find_interpreter(const EngineSearch& search);

// True when something accepts a TCP connection on 127.0.0.1:8000.
[[nodiscard]] bool engine_port_answers();

// Adopts an engine already listening, or starts one; answers the child it started.
[[nodiscard]] std::optional<ChildProcess> spawn_backend(const EngineSearch& search);
[[nodiscard]] std::optional<ChildProcess> spawn_backend();

// A path as text; bytes that are not valid UTF-8 become U+FFFD.
using plovex::utf8_lossy;

}  // namespace plovex::host
