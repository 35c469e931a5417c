#pragma once
// What the host's set-up hook and command dispatcher use of the publishing registry.

#include <span>

#include "plovex/shell/app_handle.hpp"
#include "plovex/shell/command_table.hpp"

namespace plovex::publishing {

// The ten publishing commands, each run on a command worker; the host joins them to its own.
[[nodiscard]] std::span<const shell::AppCommand> publishing_commands();

// Loads publish_servers.json from the application data directory into PublishingState.
// Never fails; problems are only logged.
void load_servers_from_disk(shell::AppHandle& app);

}  // namespace plovex::publishing
