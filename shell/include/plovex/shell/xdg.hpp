#pragma once
// The user's directories by the XDG base-directory rules.

#include <filesystem>

namespace plovex::shell {

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; empty when neither is usable.
[[nodiscard]] std::filesystem::path xdg_data_home();

}  // namespace plovex::shell
