/*
 * Appends the identifier to the XDG data home; without a base the result is empty, not a relative
 * path.
 */
#include "plovex/shell/app_handle.hpp"

#include "plovex/shell/xdg.hpp"

namespace plovex::shell {

std::filesystem::path AppHandle::app_data_dir() const {
  auto base = xdg_data_home();
  if (base.empty()) return {};
  return base / identifier_;
}

}  // namespace plovex::shell
