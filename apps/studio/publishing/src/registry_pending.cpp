// The registry file and the publishing command bodies are not built yet: no command is
// offered, and loading leaves the registry empty.
#include "plovex/publishing/commands.hpp"

namespace plovex::publishing {

std::optional<CommandBody> publishing_command(std::string_view /*name*/) { return std::nullopt; }

void load_servers_from_disk(shell::AppHandle& /*app*/) {}

}  // namespace plovex::publishing
