#pragma once
// The file-system scope of the page: which absolute paths its file commands may touch.
// Patterns name a base directory by variable ("$APPDATA", "$DOWNLOAD/**"); "*" matches
// within one path component, "**" any number of components. Paths are normalised before
// they are matched, so ".." cannot leave a scope, and symbolic links are followed, so a
// link inside a scope cannot lead outside it.

#include <filesystem>
#include <map>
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

 private:
  using Pattern = std::vector<std::string>;  // path components, "/" first
  [[nodiscard]] bool matches_any(const std::vector<Pattern>& patterns,
                                 const std::filesystem::path& normal) const;
  std::vector<Pattern> allow_;
  std::vector<Pattern> deny_;
};

// "/a/./b/../c/" -> "/a/c": "." and ".." resolved by text, repeated and trailing "/" removed.
// ".." at the root stays at the root.
[[nodiscard]] std::filesystem::path normalize_path(const std::filesystem::path& path);

// The page's scope variables from the XDG directories: APPDATA (the data directory joined
// with the identifier), DOWNLOAD, AUDIO, and the other user directories.
[[nodiscard]] ScopeVariables xdg_scope_variables(std::string_view identifier);

}  // namespace plovex::shell
