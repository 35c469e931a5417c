#pragma once
// What a page may call of the shell's plugins, and the check made before every plugin command.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plovex/common/result.hpp"

namespace plovex::shell {

// One grant of a plugin command. `local`: only from the application's own pages.
// `windows`: glob patterns matched against the calling window's label.
struct Grant {
  bool local = true;
  std::vector<std::string> windows;
};

struct Permissions {
  // "plugin:NAME|COMMAND" -> the grants that allow it.
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::set<std::string, std::less<>> denied;
  // Global scopes by plugin name: allowed and denied path patterns ("$APPDATA/**").
  struct Scope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
  };
  std::map<std::string, Scope, std::less<>> global_scopes;
};

// Who sent a command: the window it came from, and whether the page is one of ours.
struct Caller {
  std::string window_label;
  bool local = false;
};

inline constexpr std::string_view kNotAllowedText = "Command {} not allowed by ACL";

// "plugin:fs|read_file" -> {"fs", "read_file"}; nothing when the key has another shape.
struct PluginKey {
  std::string plugin;
  std::string command;
};
[[nodiscard]] Result<PluginKey> parse_plugin_key(std::string_view key);

// The access check of one plugin command key; the error is the refusal text with the key.
[[nodiscard]] Status check_plugin_access(const Permissions& permissions, std::string_view key,
                                         const Caller& caller);

// Glob match of a whole text: "*" any run of characters, "?" one character, the rest literal.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

// True when `url` is a page of `origin` ("plovex://localhost"): the origin itself, or the
// origin followed by "/", "?" or "#".
[[nodiscard]] bool is_own_origin(std::string_view url, std::string_view origin);

}  // namespace plovex::shell
