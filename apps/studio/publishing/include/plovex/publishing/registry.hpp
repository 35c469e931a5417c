#pragma once
// The registry's operations: loading it at set-up, saving it after a change, choosing a
// server's client. The file itself is servers_file.hpp's.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plovex/common/result.hpp"
#include "plovex/publishing/servers_file.hpp"
#include "plovex/publishing/state.hpp"
#include "plovex/shell/app_handle.hpp"

namespace plovex::publishing {

// Answers of the commands.
inline constexpr std::string_view kNoServersText = "No publishing servers configured";
inline constexpr std::string_view kServerNotFoundText = "Server not found: {}";
inline constexpr std::string_view kSaveFailedText = "Failed to save publish servers: {}";

inline constexpr std::string_view kUnreadableText = "{} could not be read ({}); it is not overwritten until it can be read";

// Writes the registry to its file (atomically, mode 0600) and answers the reason when it
// could not; every failure is also logged. Saves never interleave, and a save always writes
// the registry as it is when the save starts. While the file found at start-up cannot be
// read, it is never overwritten: the save is refused (or, once it reads again, its servers
// join the registry first).
Status save_servers_to_disk(shell::AppHandle& app);

// Makes a change of the registry and saves it as one step: `change` runs under the registry
// lock after every earlier save has ended, and after the servers of a file that could not be
// read at start-up have joined (while it still cannot be read, nothing changes), and answers
// whether it changed anything (only then is the file saved); when the save fails, `undo` runs before any later save may start. So no
// other save ever writes a change that is then answered as failed. The error is the lock's
// text, or kSaveFailedText with the reason.
Status change_and_save(shell::AppHandle& app, const std::function<bool(PublishingState&)>& change,
                       const std::function<void(PublishingState&)>& undo);

// The client of a server: built from its URL, with its bridge key and Keycloak id set (also
// when they are empty).
[[nodiscard]] online::PlovexOnlineClient build_client(const ServerConfig& config);
// A new entry for the config, with a serial of its own from the book.
[[nodiscard]] ServerEntry make_entry(RegistryBook& book, ServerConfig config);

// A copy of the client of the server with that id, or without an id of the first default
// server, else the first server. The lock is held only while copying.
[[nodiscard]] Result<online::PlovexOnlineClient> get_client_clone(Registry& registry,
                                                                  const std::optional<std::string>& server_id);

[[nodiscard]] std::vector<ServerConfig> collect_server_configs(const std::vector<ServerEntry>& servers);
// Drops every entry with that id; the others keep their order.
void remove_server_entries(std::vector<ServerEntry>& servers, std::string_view server_id);

}  // namespace plovex::publishing
