#pragma once
// The engine commands: the engine base URL, its status and a ping. Each takes the
// BackendConfig lock only to copy or store the URL.

#include <string_view>

#include "plovex/host/args.hpp"
#include "plovex/shell/app_handle.hpp"
#include "plovex/shell/command.hpp"

namespace plovex::host {

inline constexpr std::string_view kUrlSchemeError = "URL must start with http:// or https://";
inline constexpr std::string_view kGreeting = "Hello {}, welcome to Plovex Studio!";

shell::CommandResult get_backend_url(shell::AppHandle& app, const CommandArgs& args);
shell::CommandResult set_backend_url(shell::AppHandle& app, const CommandArgs& args);

}  // namespace plovex::host
