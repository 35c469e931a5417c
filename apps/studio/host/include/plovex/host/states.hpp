#pragma once
// The host's managed states. BackendConfig and PublishingState are registered inside a
// Guarded lock of their own; BackendProcess carries its lock in its one field.

#include <optional>
#include <string>

#include "plovex/common/guarded.hpp"
#include "plovex/host/child_process.hpp"

namespace plovex::host {

inline constexpr std::string_view kDefaultEngineUrl = "http://localhost:8000";

// The engine base URL that the engine commands use. Lives in memory only.
struct BackendConfig {
  std::string backend_url;
};

// The engine child this run started, if any. Set at most once, never cleared.
struct BackendProcess {
  Guarded<std::optional<ChildProcess>> child;
};

}  // namespace plovex::host
