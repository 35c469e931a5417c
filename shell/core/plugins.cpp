#include <array>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "plovex/shell/args.hpp"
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

std::string normalized_text(const fs::path& p) {
  auto s = normalize_path(p).string();
  return s.empty() ? std::string(".") : s;
}

fs::path joined(const std::vector<std::string>& parts, fs::path start) {
  for (const auto& part : parts) start /= part;  // an absolute part starts over, as in a shell
  return start;
}

}  // namespace

fs::path base_directory(std::string_view name, std::string_view identifier) {
  auto below = [](const fs::path& base, std::string_view leaf) {
    return base.empty() ? fs::path{} : base / leaf;
  };
  if (name == "appData" || name == "appLocalData") return below(xdg_data_home(), identifier);
  if (name == "appConfig") return below(xdg_config_home(), identifier);
  if (name == "appCache") return below(xdg_cache_home(), identifier);
  if (name == "appLog") return below(below(xdg_data_home(), identifier), "logs");
  if (name == "data" || name == "localData") return xdg_data_home();
  if (name == "config") return xdg_config_home();
  if (name == "cache") return xdg_cache_home();
  if (name == "home") return home_dir();
  if (name == "temp") {
    std::error_code ec;
    auto t = fs::temp_directory_path(ec);
    return ec ? fs::path{} : t;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kUserDirs{{
      {"audio", "MUSIC"},
      {"desktop", "DESKTOP"},
      {"document", "DOCUMENTS"},
      {"download", "DOWNLOAD"},
      {"picture", "PICTURES"},
      {"public", "PUBLICSHARE"},
      {"template", "TEMPLATES"},
      {"video", "VIDEOS"},
  }};
  for (const auto& [key, xdg] : kUserDirs) {
    if (key == name) return xdg_user_dir(xdg);
  }
  return {};
}

CommandResult path_command(std::string_view command, const json& args, std::string_view identifier) {
  const CommandArgs read(command, args);
  if (command == "join" || command == "resolve") {
    PLOVEX_TRY(parts, read.required<std::vector<std::string>>("paths"));
    if (command == "join") return json(normalized_text(joined(parts.value(), {})));
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (ec) return Error{fmt::format("failed to read the current directory: {}", ec.message())};
    return json(normalized_text(joined(parts.value(), cwd)));
  }
  if (command == "resolve_directory") {
    PLOVEX_TRY(name, read.required<std::string>("directory"));
    PLOVEX_TRY(rest, read.optional<std::string>("path"));
    auto base = base_directory(name.value(), identifier);
    if (base.empty()) return Error{fmt::format("unknown or unavailable directory: {}", name.value())};
    return json(normalized_text(rest.value() ? base / fs::path(*rest.value()).relative_path() : base));
  }

  PLOVEX_TRY(text, read.required<std::string>("path"));
  const std::string& raw = text.value();
  if (command == "is_absolute") return json(fs::path(raw).is_absolute());
  if (command == "normalize") return json(normalized_text(raw));

  const fs::path p(trim_trailing_slashes(raw));
  if (command == "basename") {
    PLOVEX_TRY(ext, read.optional<std::string>("ext"));
    auto name = p.filename().string();
    if (name.empty() || name == "/" || name == "..") return Error{"path has no file name"};
    if (ext.value() && name.size() > ext.value()->size() && name.ends_with(*ext.value())) {
      name.resize(name.size() - ext.value()->size());
    }
    return json(name);
  }
  if (command == "dirname") {
    if (!p.has_relative_path()) return Error{"path has no parent"};
    auto parent = p.parent_path().string();
    return json(parent.empty() ? std::string(".") : parent);
  }
  if (command == "extname") {
    auto ext = p.filename().extension().string();
    if (ext.size() < 2) return Error{"path has no extension"};
    return json(ext.substr(1));
  }
  return Error{format_text(kNotSupportedText, "plugin:path|" + std::string(command))};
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
    PLOVEX_TRY(event, CommandArgs(command, args).required<std::string>("event"));
    return json(nullptr);
  }
  return Error{format_text(kNotSupportedText, "plugin:app|" + std::string(command))};
}

CommandResult shell_command(std::string_view command, const json& args, const OpenAddress& open) {
  if (command == "open") {
    PLOVEX_TRY(path, CommandArgs(command, args).required<std::string>("path"));
    const std::string& address = path.value();
    if (!shell_open_allowed(address)) return Error{fmt::format("Scoped shell IO error: {} is not allowed to open", address)};
    if (auto opened = open(address); !opened) return Error{opened.error()};
    return json(nullptr);
  }
  if (command == "execute") {
    // No program is on the list of programs the page may run.
    return Error{fmt::format("program not allowed: {}", args.value("program", std::string()))};
  }
  return Error{format_text(kNotSupportedText, "plugin:shell|" + std::string(command))};
}

CommandResult resources_command(FsPlugin& fs, std::string_view command, const json& args) {
  if (command != "close") return Error{format_text(kNotSupportedText, "plugin:resources|" + std::string(command))};
  auto rid = args.value("rid", json());
  if (!rid.is_number_unsigned() || !fs.close_resource(rid.get<std::uint64_t>())) {
    return Error{fmt::format("no open resource with id {}", rid.dump())};
  }
  return json(nullptr);
}

PluginHandler on_pool(TaskPool& pool, PluginFunction fn) {
  return [&pool, fn = std::move(fn)](PluginCall call) {
    pool.post([fn, call = std::move(call)] { call.invocation.reply.answer(fn(call)); });
  };
}

PluginHandler inline_plugin(PluginFunction fn) {
  return [fn = std::move(fn)](PluginCall call) { call.invocation.reply.answer(fn(call)); };
}

}  // namespace plovex::shell
