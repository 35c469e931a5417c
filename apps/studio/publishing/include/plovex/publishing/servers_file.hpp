#pragma once
// The registry's file, publish_servers.json in the application data directory: a pretty JSON
// array of ServerConfig objects, readable by its owner only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plovex/common/result.hpp"
#include "plovex/publishing/state.hpp"
#include "plovex/shell/app_handle.hpp"

namespace plovex::publishing {

inline constexpr std::string_view kLogTarget = "plovex_studio_lib::publishing";
inline constexpr std::string_view kServersFileName = "publish_servers.json";
// servers_file_path's error, and the reason it gives when no data directory is usable.
inline constexpr std::string_view kResolveDirFailedText = "Failed to resolve app data dir: {}";
inline constexpr std::string_view kNoDataDirText = "neither $XDG_DATA_HOME nor $HOME names a usable directory";
// The suffix of a file moved aside because it could not be read as a list of servers.
inline constexpr std::string_view kBrokenSuffix = ".broken-";

// The path of publish_servers.json, or kResolveDirFailedText. Creates and tests nothing.
[[nodiscard]] Result<std::filesystem::path> servers_file_path(const shell::AppHandle& app);
// The file's text for these servers: pretty JSON, two spaces per level, no final line break.
// Fails only for a text that is not UTF-8.
[[nodiscard]] Result<std::string> servers_file_text(const std::vector<ServerConfig>& servers);
// The servers in a file's text; the error text never quotes the content.
[[nodiscard]] Result<std::vector<ServerConfig>> read_servers_file_text(std::string_view text);

// What reading the file gave: none, its text, or why it could not be read. Only "no such
// file" means that there is none; anything but a regular file is refused without blocking on
// it.
struct ServersFileRead {
  enum class Kind { Missing, Text, Failed } kind = Kind::Missing;
  std::string content;  // the text, or why it could not be read
};
[[nodiscard]] ServersFileRead read_servers_file(const std::filesystem::path& path);

// Moves a file that could not be read as servers out of the way (kBrokenSuffix and the
// clock's milliseconds), so no save replaces it; logs where it went.
void move_aside(const std::filesystem::path& path);

// The wall clock in milliseconds since 1970 (0 before it): server ids and moved-aside names.
[[nodiscard]] std::uint64_t now_ms();

}  // namespace plovex::publishing
