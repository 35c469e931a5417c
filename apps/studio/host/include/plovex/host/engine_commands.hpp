#pragma once
// The engine commands: the engine base URL, its status and a ping. Each takes the
// BackendConfig lock only to copy or store the URL.

#include <chrono>
#include <string_view>

#include "plovex/shell/args.hpp"
#include "plovex/shell/app_handle.hpp"
#include "plovex/shell/command.hpp"

namespace plovex::host {

inline constexpr std::string_view kUrlSchemeError = "URL must start with http:// or https://";
inline constexpr std::string_view kHealthPath = "/api/v1/studio/health";
inline constexpr std::chrono::milliseconds kStatusTimeout{5000};
inline constexpr std::chrono::milliseconds kPingTimeout{3000};

shell::CommandResult get_backend_url(shell::AppHandle& app, const shell::CommandArgs& args);
shell::CommandResult set_backend_url(shell::AppHandle& app, const shell::CommandArgs& args);
// The engine's health as a BackendStatus: connected (with the health answer), error (with
// the HTTP status) or disconnected (with the transport error). Bounded by 5 s.
shell::CommandResult get_backend_status(shell::AppHandle& app, const shell::CommandArgs& args);
// True when the engine's health answers 2xx within 3 s.
shell::CommandResult ping_backend(shell::AppHandle& app, const shell::CommandArgs& args);

}  // namespace plovex::host
