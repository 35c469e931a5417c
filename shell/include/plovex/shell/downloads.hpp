#pragma once
// Where a file the page downloads is saved: the user's download directory, under the name
// the page suggests reduced to a plain file name, never over an existing file.

#include <filesystem>
#include <string>
#include <string_view>

namespace plovex::shell {

// "../x/song.wav" -> "song.wav"; names that are empty, "." or ".." become "download".
[[nodiscard]] std::string safe_file_name(std::string_view suggested);

// dir / name, or "name (1).ext", "name (2).ext", ... when that file exists.
[[nodiscard]] std::filesystem::path unused_destination(const std::filesystem::path& dir, std::string_view suggested);

}  // namespace plovex::shell
