#pragma once
// The file-system scope of the page: which absolute paths its file commands may touch.
// Patterns name a base directory by variable ("$APPDATA", "$DOWNLOAD/**"); "*" matches
// within one path component, "**" any number of components. Paths are normalised before
// they are matched, so ".." cannot leave a scope. Symbolic links are followed by `allows`;
// the file plugin opens what `locate` names below its base, so that no link, not even one
// made after the check, can lead outside it.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::shell {

// Variable name (without "$") -> directory. An empty directory means "cannot be resolved":
// patterns that use it match nothing.
using ScopeVariables = std::map<std::string, std::filesystem::path, std::less<>>;

class FsScope {
 public:
  FsScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
          const ScopeVariables& variables);

  // True when the path is absolute, falls under an allow pattern and under no deny pattern.
  [[nodiscard]] bool allows(const std::filesystem::path& path) const;

  // Where an allowed path lies: the literal directory its pattern starts from (the scope's
  // base, e.g. the download directory) and the rest of the path below it (empty for the base
  // itself). None when the path's text matches no allow pattern or a deny pattern; links are
  // not looked at here.
  struct Location {
    std::filesystem::path base;
    std::filesystem::path below;
  };
  [[nodiscard]] std::optional<Location> locate(const std::filesystem::path& path) const;

 private:
  struct Pattern {
    std::vector<std::string> parts;  // path components, "/" first
    std::size_t literal = 0;         // how many of them, from the start, hold no wildcard
  };
  [[nodiscard]] bool matches_any(const std::vector<Pattern>& patterns,
                                 const std::filesystem::path& normal) const;
  std::vector<Pattern> allow_;
  std::vector<Pattern> deny_;
};

// "/a/./b/../c/" -> "/a/c": "." and ".." resolved by text, repeated and trailing "/" removed.
// ".." at the root stays at the root.
[[nodiscard]] std::filesystem::path normalize_path(const std::filesystem::path& path);

// The page's scope variables from the XDG directories: APPDATA (the data directory joined
// with the identifier), DOWNLOAD and AUDIO. A directory that would widen the grant ("/", the
// home directory or a parent of either, as "$HOME/" in user-dirs.dirs) counts as not set.
[[nodiscard]] ScopeVariables xdg_scope_variables(std::string_view identifier);

// True when `dir` is "/", `home`, or a parent of it (by text and with links resolved).
[[nodiscard]] bool widens_to_home(const std::filesystem::path& dir, const std::filesystem::path& home);

}  // namespace plovex::shell
