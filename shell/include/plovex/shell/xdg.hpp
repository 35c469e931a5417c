#pragma once
// The user's directories by the XDG base-directory rules.

#include <filesystem>
#include <string_view>

namespace plovex::shell {

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; empty when neither is usable.
[[nodiscard]] std::filesystem::path xdg_data_home();

// $XDG_CONFIG_HOME when absolute, else $HOME/.config; empty when neither is usable.
[[nodiscard]] std::filesystem::path xdg_config_home();

// $XDG_CACHE_HOME when absolute, else $HOME/.cache; empty when neither is usable.
[[nodiscard]] std::filesystem::path xdg_cache_home();

// The home directory ($HOME when absolute); empty otherwise.
[[nodiscard]] std::filesystem::path home_dir();

// A user directory ("DOWNLOAD", "MUSIC", "DOCUMENTS", ...) as user-dirs.dirs in the
// configuration directory sets it (XDG_DOWNLOAD_DIR="$HOME/Downloads"); when the file does
// not set it, the usual folder below the home directory. Empty when nothing is usable.
[[nodiscard]] std::filesystem::path xdg_user_dir(std::string_view name);

// The value of one XDG_<name>_DIR line of a user-dirs.dirs text, with "$HOME" expanded;
// empty when the text does not set it to an absolute path.
[[nodiscard]] std::filesystem::path parse_user_dirs(std::string_view text, std::string_view name,
                                                    const std::filesystem::path& home);

}  // namespace plovex::shell
