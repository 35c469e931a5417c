#include "plovex/shell/xdg.hpp"

#include <cstdlib>

namespace plovex::shell {

namespace {
std::filesystem::path absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return {};
  std::filesystem::path p(v);
  return p.is_absolute() ? p : std::filesystem::path{};
}
}  // namespace

std::filesystem::path xdg_data_home() {
  if (auto p = absolute_env("XDG_DATA_HOME"); !p.empty()) return p;
  if (auto home = absolute_env("HOME"); !home.empty()) return home / ".local" / "share";
  return {};
}

}  // namespace plovex::shell
