/*
 * Builds the application context from constants compiled into the program.
 * `build_application_context` first checks the version and the development URL, then gathers the
 * window settings, icon pixels, interface files and permissions into one value. The permissions
 * come from a table of plugin commands that is expanded into one key per command. `shell_context`
 * later copies out the part that the window shell needs.
 */
#include "plovex/studio/context.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

// Defined in another translation unit. The pixel array must hold at least width * height * 4
// bytes, because the context builder copies that many without a further check.
extern const int plovex_window_icon_width;
extern const int plovex_window_icon_height;
extern const std::uint8_t plovex_window_icon_rgba[];

namespace plovex::studio {

namespace {

constexpr std::string_view kDevUrl = "http://localhost:1420/";
constexpr std::string_view kFrontendDist = "../build";

// Both fields are views, so they must point at text that outlives the table; the string literals
// used below last for the whole program.
struct PluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The grants of window "main", by plugin. Every one is local and matches the label "main".
const std::vector<PluginCommands>& granted_commands() {
  static const std::vector<PluginCommands> table{
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
               "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                  "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                  "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                  "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                  "primary_monitor", "scale_factor", "theme", "title"}},
      {"dialog", {"open", "save"}},
      {"fs", {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
              "read_text_file_lines_next", "write_text_file", "scope-app-index", "scope-app-recursive"}},
      {"shell", {"execute", "open"}},
  };
  return table;
}

// Accepts plain decimal digits only. "0" passes, "01" fails on its leading zero, "7a" fails
// because parsing stops before the end, and a number too large for 64 bits fails through `ec`.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Checks the dot-separated parts of a pre-release or build text: each needs at least one
// character, all of them letters, digits or '-'. "rc.1" passes, "rc..1" does not.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // The bound includes `text.size()` so that a trailing dot is caught: for "rc." the second round
  // starts at 3, the size, and finds an empty part.
  while (start <= text.size()) {
    auto dot = text.find('.', start);
    auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

// Cuts the optional tails off the end first, then reads the three numbers from what is left.
// "1.2.3-rc.1+b-7" gives build "b-7", then pre-release "rc.1", then 1, 2 and 3.
Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  auto invalid = [&] { return Error{fmt::format("invalid semantic version: \"{}\"", text)}; };
  SemanticVersion v;
  // The build part must go before the search for '-', because it may contain one: in "1.0.0+a-b"
  // the dash belongs to the build, not to a pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build)) return invalid();
    text = text.substr(0, plus);
  }
  // The first dash starts the pre-release, so later ones stay inside it: "1.0.0-x-y" gives "x-y".
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre_release)) return invalid();
    text = text.substr(0, dash);
  }
  std::array<std::uint64_t*, 3> parts{&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto dot = text.find('.');
    bool last = i + 1 == parts.size();
    if (last != (dot == std::string_view::npos)) return invalid();
    if (!parse_number(text.substr(0, dot), *parts[i])) return invalid();
    text = last ? std::string_view{} : text.substr(dot + 1);
  }
  return v;
}

// A check of shape, not a full URL parser: the port's digits and the path's escapes are not looked
// at.
bool is_valid_url(std::string_view text) {
  auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  // The separator was found past position 0, so there is a first character to read.
  if (!std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  auto rest = text.substr(colon + 3);
  auto host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host.front() == ':') return false;
  for (char c : text) {
    // Refuses spaces, control characters and DEL anywhere in the text. The cast keeps bytes from
    // 0x80 up out of this test, since a signed `char` would make them negative.
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return false;
  }
  return true;
}

InterfacePermissions interface_permissions() {
  InterfacePermissions p;
  for (const auto& [plugin, commands] : granted_commands()) {
    for (auto command : commands) {
      // Keys look like "plugin:fs|read_file". Each table entry adds one grant, so a command listed
      // twice would get two grants under the same key.
      p.allowed[fmt::format("plugin:{}|{}", plugin, command)].push_back(shell::Grant{true, {"main"}});
    }
  }
  p.global_scopes["fs"].allow = {"$APPDATA", "$APPDATA/**", "$DOWNLOAD", "$DOWNLOAD/**", "$AUDIO", "$AUDIO/**"};
  return p;
}

ApplicationContext build_application_context(interface::InterfaceAssets assets) {
  // Checked before anything is built, so a bad constant ends in an exception rather than a
  // half-filled context. The parsed form goes into `package`, while `config` keeps the text.
  auto version = SemanticVersion::parse(kVersion);
  if (!version) throw std::runtime_error(version.error());
  if (!is_valid_url(kDevUrl)) throw std::runtime_error(fmt::format("invalid development URL: {}", kDevUrl));

  shell::WindowConfig main;
  // Must stay equal to the label in the grants from `interface_permissions`, which are given to
  // "main" alone.
  main.label = "main";
  main.url = "index.html";
  main.title = std::string(kWindowTitle);
  main.width = 1200;
  main.height = 800;
  main.min_width = 900;
  main.min_height = 600;

  // Four bytes per pixel: a 32 by 32 icon takes 4096. Casting the width first makes the whole
  // product `std::size_t` rather than `int`.
  const auto icon_bytes = static_cast<std::size_t>(plovex_window_icon_width) * plovex_window_icon_height * 4;
  return ApplicationContext{
      .config = {.product_name = std::string(kProductName),
                 .version = std::string(kVersion),
                 .identifier = std::string(kIdentifier),
                 .windows = {main},
                 .content_security_policy = std::nullopt,
                 .extra_headers = {},
                 .global_script_api = false,
                 .asset_protocol = false,
                 .freeze_prototype = false,
                 .dev_url = std::string(kDevUrl),
                 .frontend_dist = std::string(kFrontendDist),
                 .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png"}},
      .package = {.name = std::string(kProductName),
                  .version = version.value(),
                  .authors = "Corvenholt",
                  .description = "Plovex Studio \u2013 AI music creation desktop app",
                  .package_name = "plovex-studio"},
      .icon = {plovex_window_icon_width, plovex_window_icon_height,
               std::vector<std::uint8_t>(plovex_window_icon_rgba, plovex_window_icon_rgba + icon_bytes)},
      .assets = assets,
      .permissions = interface_permissions(),
  };
}

// The result holds copies, including the permissions behind their shared pointer and the `assets`
// captured by the lookup function, so it does not refer back to this context. The lookup
// decompresses the file anew on each call and gives no value for an unknown key.
shell::ShellContext ApplicationContext::shell_context() const {
  return shell::ShellContext{
      .product_name = config.product_name,
      .version = config.version,
      .identifier = config.identifier,
      .windows = config.windows,
      .icon = icon,
      .permissions = std::make_shared<const shell::Permissions>(permissions),
      .assets = [files = assets](std::string_view key) { return files.get(key); },
  };
}

}  // namespace plovex::studio
