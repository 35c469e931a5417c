/*
 * Answers the page's calls to the path, app, shell and resources plugins. Each command function
 * takes a command name and JSON arguments and gives back a JSON value or an error; a name it does
 * not know gives the not-supported error with the full plugin key. Path commands go through a
 * table and share helpers that join and normalize paths as text. The last two functions turn a
 * plain function into a handler that sends the reply, from a task pool or on the calling thread.
 */
#include <array>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "plovex/shell/args.hpp"
#include "plovex/shell/command_table.hpp"
#include "plovex/shell/plugins.hpp"
#include "plovex/shell/xdg.hpp"

namespace plovex::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// "/a/b/" -> "/a/b"; "/" stays.
std::string trim_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// normalize_path() turns "a/.." into an empty path, which is shown as ".".
std::string normalized_text(const fs::path& p) {
  auto s = normalize_path(p).string();
  return s.empty() ? std::string(".") : s;
}

// "a", "/b", "c" from "/w" give "/b/c"; no parts give the start unchanged.
fs::path joined(const std::vector<std::string>& parts, fs::path start) {
  for (const auto& part : parts) start /= part;  // an absolute part starts over, as in a shell
  return start;
}

// An empty base stays empty, so a missing directory does not turn into the relative path of the
// leaf.
fs::path below(const fs::path& base, std::string_view leaf) { return base.empty() ? fs::path{} : base / leaf; }

// A failed lookup becomes an empty path, the same sign of an unavailable directory that
// path_resolve_directory() tests for.
fs::path temp_directory() {
  std::error_code ec;
  auto t = fs::temp_directory_path(ec);
  return ec ? fs::path{} : t;
}

// A named base directory: how it is found, given the application's identifier.
struct NamedDirectory {
  std::string_view name;
  fs::path (*resolve)(std::string_view identifier);
};

// The size must equal the number of rows: a larger one would leave entries with a null resolve, a
// smaller one does not compile.
constexpr std::array<NamedDirectory, 19> kDirectories{{
    {"appData", [](std::string_view id) { return below(xdg_data_home(), id); }},
    {"appLocalData", [](std::string_view id) { return below(xdg_data_home(), id); }},
    {"appConfig", [](std::string_view id) { return below(xdg_config_home(), id); }},
    {"appCache", [](std::string_view id) { return below(xdg_cache_home(), id); }},
    {"appLog", [](std::string_view id) { return below(below(xdg_data_home(), id), "logs"); }},
    {"data", [](std::string_view) { return xdg_data_home(); }},
    {"localData", [](std::string_view) { return xdg_data_home(); }},
    {"config", [](std::string_view) { return xdg_config_home(); }},
    {"cache", [](std::string_view) { return xdg_cache_home(); }},
    {"home", [](std::string_view) { return home_dir(); }},
    {"temp", [](std::string_view) { return temp_directory(); }},
    {"audio", [](std::string_view) { return xdg_user_dir("MUSIC"); }},
    {"desktop", [](std::string_view) { return xdg_user_dir("DESKTOP"); }},
    {"document", [](std::string_view) { return xdg_user_dir("DOCUMENTS"); }},
    {"download", [](std::string_view) { return xdg_user_dir("DOWNLOAD"); }},
    {"picture", [](std::string_view) { return xdg_user_dir("PICTURES"); }},
    {"public", [](std::string_view) { return xdg_user_dir("PUBLICSHARE"); }},
    {"template", [](std::string_view) { return xdg_user_dir("TEMPLATES"); }},
    {"video", [](std::string_view) { return xdg_user_dir("VIDEOS"); }},
}};

// The path plugin's commands, each looked up by name in path_command().

// The `path` argument without its trailing slashes, for the commands that take it apart.
Result<fs::path> trimmed_path(const CommandArgs& read) {
  // Without the trim, "/a/b/" would have an empty filename() and "/a/b" as its parent.
  PLOVEX_TRY(std::string raw, read.required<std::string>("path"));
  return fs::path(trim_trailing_slashes(std::move(raw)));
}

CommandResult path_basename(const CommandArgs& read, std::string_view /*identifier*/) {
  PLOVEX_TRY(const fs::path p, trimmed_path(read));
  PLOVEX_TRY(auto ext, read.optional<std::string>("ext"));
  auto name = p.filename().string();
  if (name.empty() || name == "/" || name == "..") return Error{"path has no file name"};
  // The name must be longer than ext, so ".txt" is not cut to nothing. ext is a plain suffix:
  // "a.txt" without ".txt" is "a", without "txt" it is "a.".
  if (ext && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
  return json(name);
}

CommandResult path_dirname(const CommandArgs& read, std::string_view /*identifier*/) {
  PLOVEX_TRY(const fs::path p, trimmed_path(read));
  // Both "/" and an empty path stop here. "/a" has the parent "/", and "a" has an empty one,
  // answered as ".".
  if (!p.has_relative_path()) return Error{"path has no parent"};
  auto parent = p.parent_path().string();
  return json(parent.empty() ? std::string(".") : parent);
}

CommandResult path_extname(const CommandArgs& read, std::string_view /*identifier*/) {
  PLOVEX_TRY(const fs::path p, trimmed_path(read));
  auto ext = p.filename().extension().string();
  // Refuses a missing extension and a lone dot: ".bashrc" has none by the library's rule, and "a."
  // has just ".". "a.tar.gz" gives "gz".
  if (ext.size() < 2) return Error{"path has no extension"};
  return json(ext.substr(1));
}

CommandResult path_is_absolute(const CommandArgs& read, std::string_view /*identifier*/) {
  PLOVEX_TRY(const std::string raw, read.required<std::string>("path"));
  return json(fs::path(raw).is_absolute());
}

CommandResult path_normalize(const CommandArgs& read, std::string_view /*identifier*/) {
  PLOVEX_TRY(const std::string raw, read.required<std::string>("path"));
  return json(normalized_text(raw));
}

CommandResult path_join(const CommandArgs& read, std::string_view /*identifier*/) {
  PLOVEX_TRY(const auto parts, read.required<std::vector<std::string>>("paths"));
  return json(normalized_text(joined(parts, {})));
}

CommandResult path_resolve(const CommandArgs& read, std::string_view /*identifier*/) {
  PLOVEX_TRY(const auto parts, read.required<std::vector<std::string>>("paths"));
  std::error_code ec;
  // Relative parts start from the process's working directory, so an empty list answers with that
  // directory itself.
  auto cwd = fs::current_path(ec);
  if (ec) return Error{fmt::format("failed to read the current directory: {}", ec.message())};
  return json(normalized_text(joined(parts, cwd)));
}

CommandResult path_resolve_directory(const CommandArgs& read, std::string_view identifier) {
  PLOVEX_TRY(const std::string name, read.required<std::string>("directory"));
  PLOVEX_TRY(auto rest, read.optional<std::string>("path"));
  auto base = base_directory(name, identifier);
  if (base.empty()) return Error{fmt::format("unknown or unavailable directory: {}", name)};
  // operator/ would discard the base for an absolute right side, so the root is taken off first:
  // "/d" with "/x" gives "/d/x".
  return json(normalized_text(rest ? base / fs::path(*rest).relative_path() : base));
}

}  // namespace

// Empty means either an unknown name or a directory that could not be found; callers can't tell
// the two apart.
fs::path base_directory(std::string_view name, std::string_view identifier) {
  const auto* entry = find_command(kDirectories, name);
  return entry == nullptr ? fs::path{} : entry->resolve(identifier);
}

CommandResult path_command(std::string_view command, const json& args, std::string_view identifier) {
  using Body = CommandResult (*)(const CommandArgs&, std::string_view identifier);
  static constexpr std::array<NamedCommand<Body>, 8> kCommands{{
      {"basename", &path_basename},
      {"dirname", &path_dirname},
      {"extname", &path_extname},
      {"is_absolute", &path_is_absolute},
      {"join", &path_join},
      {"normalize", &path_normalize},
      {"resolve", &path_resolve},
      {"resolve_directory", &path_resolve_directory},
  }};
  const auto* entry = find_command(kCommands, command);
  if (entry == nullptr) return Error{format_text(kNotSupportedText, "plugin:path|" + std::string(command))};
  return entry->body(CommandArgs(command, args), identifier);
}

CommandResult app_command(std::string_view command, const json& args, const AppInfo& info) {
  if (command == "name") return json(info.name);
  if (command == "version") return json(info.version);
  if (command == "identifier") return json(info.identifier);
  if (command == "shell_version") return json(std::string(kShellVersion));
  // Not installed from a package format the program knows.
  if (command == "bundle_type") return json(nullptr);
  // Listeners of the application's life-cycle events, which a desktop window never raises.
  if (command == "register_listener" || command == "remove_listener") {
    // The event is read only to check it: a call without one fails, and the value itself is not
    // used.
    PLOVEX_TRY([[maybe_unused]] const std::string event, CommandArgs(command, args).required<std::string>("event"));
    return json(nullptr);
  }
  return Error{format_text(kNotSupportedText, "plugin:app|" + std::string(command))};
}

CommandResult shell_command(std::string_view command, const json& args, const OpenAddress& open) {
  if (command == "open") {
    PLOVEX_TRY(const std::string address, CommandArgs(command, args).required<std::string>("path"));
    // Checked before open() is reached, so a refused address is not handed to it.
    if (!shell_open_allowed(address)) return Error{fmt::format("Scoped shell IO error: {} is not allowed to open", address)};
    PLOVEX_TRY_STATUS(open(address));
    return json(nullptr);
  }
  if (command == "execute") {
    // No program is on the list of programs the page may run.
    PLOVEX_TRY(const std::string program, CommandArgs(command, args).required<std::string>("program"));
    return Error{fmt::format("program not allowed: {}", program)};
  }
  return Error{format_text(kNotSupportedText, "plugin:shell|" + std::string(command))};
}

CommandResult resources_command(FsPlugin& fs, std::string_view command, const json& args) {
  if (command != "close") return Error{format_text(kNotSupportedText, "plugin:resources|" + std::string(command))};
  PLOVEX_TRY(const std::uint64_t rid, CommandArgs(command, args).required<std::uint64_t>("rid"));
  if (!fs.close_resource(rid)) return Error{fmt::format("no open resource with id {}", rid)};
  return json(nullptr);
}

// The handler keeps a reference to the pool, so the pool must outlive it. If the pool has several
// threads, fn may run on more than one at once, so state it shares needs its own guard.
PluginHandler on_pool(TaskPool& pool, PluginFunction fn) {
  return [&pool, fn = std::move(fn)](PluginCall call) {
    // fn is copied, since the handler may be called again; the call is moved in so that it lives
    // until the task runs.
    pool.post([fn, call = std::move(call)] { call.invocation.reply.answer(fn(call)); });
  };
}

// The reply is sent before the handler returns, so a slow fn holds up the calling thread.
PluginHandler inline_plugin(PluginFunction fn) {
  return [fn = std::move(fn)](PluginCall call) { call.invocation.reply.answer(fn(call)); };
}

}  // namespace plovex::shell
