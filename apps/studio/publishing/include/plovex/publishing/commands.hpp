#pragma once
// What the host's set-up hook and command dispatcher use of the publishing registry.

#include <optional>
#include <string_view>

#include "plovex/host/args.hpp"
#include "plovex/shell/app_handle.hpp"
#include "plovex/shell/command.hpp"

namespace plovex::publishing {

// A command body: reads its arguments in order and answers its result or an error text.
// Runs on a worker thread.
using CommandBody = shell::CommandResult (*)(shell::AppHandle& app, const host::CommandArgs& args);

// The body of the publishing command with that name, or none while the command is not
// available (the dispatcher then reports the name as unknown).
[[nodiscard]] std::optional<CommandBody> publishing_command(std::string_view name);

// Loads publish_servers.json from the application data directory into PublishingState.
// Never fails; problems are only logged.
void load_servers_from_disk(shell::AppHandle& app);

}  // namespace plovex::publishing
