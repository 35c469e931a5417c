#pragma once
// The plugins' rules that need no display: the file plugin within its scope, the path and
// app plugins, and the address rule of the shell plugin's open command. Each answers one
// command synchronously; the channel decides on which thread it runs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plovex/shell/args.hpp"
#include "plovex/shell/command.hpp"
#include "plovex/shell/fs_scope.hpp"
#include "plovex/shell/router.hpp"
#include "plovex/shell/task_pool.hpp"

namespace plovex::shell {

inline constexpr std::string_view kForbiddenPathText = "forbidden path: {}";

// The file plugin: exists, mkdir, read_dir, read_file, read_text_file, read_text_file_lines,
// read_text_file_lines_next, write_text_file; every path must lie in the scope. Files are
// opened below the scope's base, so no symbolic link leads out of it; only regular files are
// read or written (a FIFO or a device is refused without blocking); a replaced file keeps its
// mode and is written whole or not at all.
class FsPlugin {
 public:
  explicit FsPlugin(FsScope scope);
  [[nodiscard]] CommandResult call(std::string_view command, const nlohmann::json& args);
  // Closes an open line reader (the resources plugin's close); false when none has the id.
  bool close_resource(std::uint64_t rid);

 private:
  struct Target;
  Result<Target> scoped_path(const CommandArgs& args) const;
  Result<std::string> read_bytes(const CommandArgs& args);
  // The commands, each looked up by name in call().
  CommandResult exists(const CommandArgs& args);
  CommandResult mkdir(const CommandArgs& args);
  CommandResult read_dir(const CommandArgs& args);
  CommandResult read_file(const CommandArgs& args);
  CommandResult read_text_file(const CommandArgs& args);
  CommandResult read_text_file_lines(const CommandArgs& args);
  CommandResult read_text_file_lines_next(const CommandArgs& args);
  CommandResult write_text_file(const CommandArgs& args);
  FsScope scope_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  struct LineReader;
  std::map<std::uint64_t, std::shared_ptr<LineReader>> readers_;
};

// A named base directory of the path plugin ("appData", "download", "audio", "home", ...);
// empty when the name is unknown or the directory cannot be resolved.
[[nodiscard]] std::filesystem::path base_directory(std::string_view name, std::string_view identifier);

// The path plugin: basename, dirname, extname, is_absolute, join, normalize, resolve,
// resolve_directory.
[[nodiscard]] CommandResult path_command(std::string_view command, const nlohmann::json& args,
                                         std::string_view identifier);

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};
inline constexpr std::string_view kShellVersion = PLOVEX_VERSION;  // the project's, from CMakeLists.txt

// The app plugin: name, version, identifier, shell_version, bundle_type, register_listener,
// remove_listener.
[[nodiscard]] CommandResult app_command(std::string_view command, const nlohmann::json& args,
                                        const AppInfo& info);

// Whether the shell plugin's open command may hand this address to the desktop: mailto:,
// tel:, http:// or https:// followed by a word character and at least one more character that
// does not end a line (a word character: an ASCII letter, digit or underscore); a mailto:
// address is refused when a mail program could read a field into it but to, cc, bcc, subject,
// body and in-reply-to, or, once decoded, a line break anywhere but in the body or a NUL
// anywhere. One pass over the address (shell/core/open_rule.cpp), whatever its length.
[[nodiscard]] bool shell_open_allowed(std::string_view address);

// The shell plugin: open (`path`, an address shell_open_allowed accepts, handed to `open`, the
// desktop's default handler) and execute (no program is allowed).
using OpenAddress = std::function<Status(const std::string& address)>;
[[nodiscard]] CommandResult shell_command(std::string_view command, const nlohmann::json& args,
                                          const OpenAddress& open);

// The resources plugin: close (`rid`, a line reader of the file plugin).
[[nodiscard]] CommandResult resources_command(FsPlugin& fs, std::string_view command, const nlohmann::json& args);

// A plugin handler that runs `fn` on the pool and answers with its result.
using PluginFunction = std::function<CommandResult(const PluginCall& call)>;
[[nodiscard]] PluginHandler on_pool(TaskPool& pool, PluginFunction fn);
// A plugin handler that runs `fn` at once, on the calling thread.
[[nodiscard]] PluginHandler inline_plugin(PluginFunction fn);

}  // namespace plovex::shell
