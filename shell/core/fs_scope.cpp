/*
 * Decides which file paths fall inside a set of allow and deny patterns. Pattern texts are
 * expanded once, at construction, into lists of path components, with a leading "$NAME" replaced
 * by a directory from the variables. A query normalizes its path, splits it the same way and
 * compares the two lists one component at a time; a deny match wins over an allow match. The
 * variables are filled from the user's XDG directories, leaving out those that would reach the
 * whole home directory.
 */
#include "plovex/shell/fs_scope.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "plovex/shell/permissions.hpp"
#include "plovex/shell/xdg.hpp"

namespace plovex::shell {

namespace fs = std::filesystem;

namespace {

// The root counts as a component: "/d/a" gives "/", "d", "a". Patterns and paths must both be
// split here for their positions to line up.
std::vector<std::string> components(const fs::path& normal) {
  std::vector<std::string> out;
  for (const auto& part : normal) out.push_back(part.string());
  return out;
}

// Component-wise match: "**" takes any number of components (none included).
bool match_components(const std::vector<std::string>& pattern, std::size_t p,
                      const std::vector<std::string>& path, std::size_t i) {
  if (p == pattern.size()) return i == path.size();
  if (pattern[p] == "**") {
    for (std::size_t k = i; k <= path.size(); ++k) {
      if (match_components(pattern, p + 1, path, k)) return true;
    }
    return false;
  }
  if (i == path.size()) return false;
  // Each glob sees one component, so "*" cannot cross a "/".
  return glob_match(pattern[p], path[i]) && match_components(pattern, p + 1, path, i + 1);
}

// "$NAME/rest" -> the pattern's components over the variable's directory; nothing when the
// variable is unknown or unresolved (such a pattern matches nothing).
bool has_wildcard(const std::string& part) { return part.find_first_of("*?[") != std::string::npos; }

std::vector<std::pair<std::vector<std::string>, std::size_t>> expand(const std::string& pattern,
                                                                     const ScopeVariables& variables) {
  std::string_view text = pattern;
  fs::path base;
  if (text.starts_with('$')) {
    auto end = text.find('/');
    auto name = text.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    auto it = variables.find(name);
    if (it == variables.end() || it->second.empty() || !it->second.is_absolute()) return {};
    base = it->second;
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  } else {
    if (!text.starts_with('/')) return {};
    base = "/";
  }
  std::vector<std::pair<std::vector<std::string>, std::size_t>> out;
  // The base as written and, when it differs, with its symbolic links resolved, so a
  // directory that is itself a link still matches the resolved paths below it.
  std::vector<fs::path> bases{normalize_path(base)};
  std::error_code ec;
  auto canonical = fs::weakly_canonical(base, ec);
  if (!ec && normalize_path(canonical) != bases.front()) bases.push_back(normalize_path(canonical));
  for (const auto& b : bases) {
    auto parts = components(b);
    std::size_t literal = parts.size();
    bool wild = false;
    // Split anew for each base, because the loop below moves the strings out.
    auto rest = text.empty() ? std::vector<std::string>{} : components(fs::path(std::string(text)));
    for (auto& r : rest) {
      if (r.empty() || r == ".") continue;
      wild = wild || has_wildcard(r);
      if (!wild) ++literal;
      parts.push_back(std::move(r));
    }
    out.emplace_back(std::move(parts), literal);
  }
  return out;
}

}  // namespace

// Works on the text alone: ".." removes the name before it, even if that name is a link. "/../a"
// becomes "/a", "../a" keeps its "..", and "a/.." becomes empty.
fs::path normalize_path(const fs::path& path) {
  fs::path out = path.is_absolute() ? fs::path("/") : fs::path();
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    auto s = part.string();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!path.is_absolute()) {
        parts.push_back(s);
      }
      continue;
    }
    parts.push_back(std::move(s));
  }
  for (const auto& p : parts) out /= p;
  return out;
}

FsScope::FsScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                 const ScopeVariables& variables) {
  for (const auto& a : allow) {
    for (auto& [parts, literal] : expand(a, variables)) allow_.push_back(Pattern{std::move(parts), literal});
  }
  for (const auto& d : deny) {
    for (auto& [parts, literal] : expand(d, variables)) deny_.push_back(Pattern{std::move(parts), literal});
  }
}

bool FsScope::matches_any(const std::vector<Pattern>& patterns, const fs::path& normal) const {
  auto parts = components(normal);
  for (const auto& pattern : patterns) {
    if (match_components(pattern.parts, 0, parts, 0)) return true;
  }
  return false;
}

std::optional<FsScope::Location> FsScope::locate(const fs::path& path) const {
  if (!path.is_absolute()) return std::nullopt;
  const auto normal = normalize_path(path);
  if (matches_any(deny_, normal)) return std::nullopt;
  const auto parts = components(normal);
  for (const auto& pattern : allow_) {
    if (!match_components(pattern.parts, 0, parts, 0)) continue;
    const std::size_t literal = std::min(pattern.literal, parts.size());
    Location where;
    for (std::size_t i = 0; i < parts.size(); ++i) (i < literal ? where.base : where.below) /= parts[i];
    return where;
  }
  return std::nullopt;
}

bool FsScope::allows(const fs::path& path) const {
  if (!path.is_absolute()) return false;
  const auto normal = normalize_path(path);
  // Where the path really leads once its links are followed: both must be in scope.
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist yet, so a file about to be
  // created can be checked.
  auto real = fs::weakly_canonical(normal, ec);
  if (ec) return false;
  real = normalize_path(real);
  for (const auto& candidate : {normal, real}) {
    if (!matches_any(allow_, candidate) || matches_any(deny_, candidate)) return false;
  }
  return true;
}

// True when dir is the root, the home directory or one above it, as written or with links
// resolved: for home "/home/u", "/home" counts and "/home/u/Downloads" does not.
bool widens_to_home(const fs::path& dir, const fs::path& home) {
  const auto covers = [](const fs::path& outer, const fs::path& inner) {
    if (outer == "/") return true;
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
      if (i == inner.end() || *o != *i) return false;
    }
    return true;
  };
  const auto resolved = [](const fs::path& p) {
    std::error_code ec;
    auto real = fs::weakly_canonical(p, ec);
    return ec ? normalize_path(p) : normalize_path(real);
  };
  if (dir.empty()) return false;
  const auto d = normalize_path(dir);
  if (d == "/" || resolved(d) == "/") return true;
  if (home.empty()) return false;
  return covers(d, normalize_path(home)) || covers(resolved(d), resolved(home));
}

ScopeVariables xdg_scope_variables(std::string_view identifier) {
  ScopeVariables v;
  auto data = xdg_data_home();
  v["APPDATA"] = data.empty() ? fs::path{} : data / identifier;
  v["DOWNLOAD"] = xdg_user_dir("DOWNLOAD");
  v["AUDIO"] = xdg_user_dir("MUSIC");
  const auto home = home_dir();
  for (auto& [name, dir] : v) {
    if (widens_to_home(dir, home)) dir.clear();
  }
  return v;
}

}  // namespace plovex::shell
