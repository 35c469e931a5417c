/*
 * Decides whether a window may run a plugin command, and holds the text matchers this needs. A key
 * is refused unless it parses, is not denied, and has a grant that fits the caller's window label
 * and locality. A separate test tells whether an address belongs to a given origin.
 */
#include "plovex/shell/permissions.hpp"

#include <fmt/format.h>

namespace plovex::shell {

// "plugin:fs|read" gives "fs" and "read". Only the first bar splits, so a later one stays in the
// command.
Result<PluginKey> parse_plugin_key(std::string_view key) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return Error{"not a plugin command"};
  auto rest = key.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
    return Error{"malformed plugin command"};
  }
  return PluginKey{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

Status check_plugin_access(const Permissions& permissions, std::string_view key,
                           const Caller& caller) {
  auto refused = [&] { return Error{fmt::format(kNotAllowedText, key)}; };
  if (!parse_plugin_key(key)) return refused();
  if (permissions.denied.contains(key)) return refused();
  auto it = permissions.allowed.find(key);
  if (it == permissions.allowed.end()) return refused();
  for (const auto& grant : it->second) {
    if (grant.local && !caller.local) continue;
    for (const auto& pattern : grant.windows) {
      if (glob_match(pattern, caller.window_label)) return ok_status();
    }
  }
  return refused();
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point for the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Let the last "*" take one more character and retry: for "*b" on "abb", mark goes 0, 1, 2
      // before the end fits.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_own_origin(std::string_view url, std::string_view origin) {
  if (origin.empty() || !url.starts_with(origin)) return false;
  if (url.size() == origin.size()) return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace plovex::shell
