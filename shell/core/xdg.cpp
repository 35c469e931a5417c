#include "plovex/shell/xdg.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace plovex::shell {

// Why not GLib's g_get_user_data_dir, g_get_user_config_dir and g_get_user_special_dir: they
// read the environment once per process and keep the answer, take a relative XDG_*_HOME as it
// stands, and fall back to the password database when $HOME is unset. These rules are read
// fresh on every call, ignore relative values and give nothing without a usable $HOME, which
// the file scope's refusals (a base that is /, $HOME or a parent counts as not set) build on.
// user-dirs.dirs is parsed here for the same reason: GLib's reader sits behind its cache.

namespace {
std::filesystem::path absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return {};
  std::filesystem::path p(v);
  return p.is_absolute() ? p : std::filesystem::path{};
}

std::filesystem::path env_or_home(const char* name, const char* below_home) {
  if (auto p = absolute_env(name); !p.empty()) return p;
  if (auto home = home_dir(); !home.empty()) return home / below_home;
  return {};
}

// The folder used when user-dirs.dirs does not name one (the xdg-user-dirs defaults).
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kDefaultUserDirs{{
    {"DESKTOP", "Desktop"},
    {"DOWNLOAD", "Downloads"},
    {"TEMPLATES", "Templates"},
    {"PUBLICSHARE", "Public"},
    {"DOCUMENTS", "Documents"},
    {"MUSIC", "Music"},
    {"PICTURES", "Pictures"},
    {"VIDEOS", "Videos"},
}};
}  // namespace

std::filesystem::path xdg_data_home() { return env_or_home("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path xdg_config_home() { return env_or_home("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path xdg_cache_home() { return env_or_home("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path home_dir() { return absolute_env("HOME"); }

std::filesystem::path parse_user_dirs(std::string_view text, std::string_view name,
                                      const std::filesystem::path& home) {
  const std::string key = "XDG_" + std::string(name) + "_DIR=";
  std::filesystem::path found;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (!l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.remove_suffix(1);
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') continue;
    l = l.substr(1, l.size() - 2);
    std::string value;
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (l[i] == '\\' && i + 1 < l.size()) {
        value += l[++i];
      } else {
        value += l[i];
      }
    }
    std::filesystem::path p;
    if (std::string_view(value).starts_with("$HOME")) {
      if (home.empty()) continue;
      std::string_view tail = std::string_view(value).substr(5);
      if (!tail.empty() && tail.front() != '/') continue;
      while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
      p = tail.empty() ? home : home / tail;
    } else {
      p = value;
    }
    // The last valid line wins, as in the shell the file is written for.
    if (p.is_absolute()) found = p;
  }
  return found;
}

std::filesystem::path xdg_user_dir(std::string_view name) {
  const auto home = home_dir();
  if (auto config = xdg_config_home(); !config.empty()) {
    std::ifstream in(config / "user-dirs.dirs");
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      if (auto p = parse_user_dirs(text.str(), name, home); !p.empty()) return p;
    }
  }
  if (home.empty()) return {};
  for (const auto& [dir, folder] : kDefaultUserDirs) {
    if (dir == name) return home / folder;
  }
  return {};
}

}  // namespace plovex::shell
