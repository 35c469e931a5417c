#pragma once
// Where a file the page downloads is saved: the user's download directory, under the name
// the page suggests reduced to a plain file name, never over an existing file. While it is
// written it lives in a hidden folder of its own beside its destination, and it takes its name
// only once it is whole: a download that is cancelled, fails or is cut by the application's end
// leaves no partial file, and the name holds what it held before.

#include <filesystem>
#include <string>
#include <string_view>

#include "plovex/common/result.hpp"

namespace plovex::shell {

// "../x/song.wav" -> "song.wav"; names that are empty, "." or ".." become "download".
[[nodiscard]] std::string safe_file_name(std::string_view suggested);

// dir / name, or "name (1).ext", "name (2).ext", ... when that file exists.
[[nodiscard]] std::filesystem::path unused_destination(const std::filesystem::path& dir, std::string_view suggested);

// The hidden folders that hold downloads being written start with this.
inline constexpr std::string_view kPartialDownloadPrefix = ".plovex-download-";

// Where a download into `dir` is written meanwhile: a new hidden folder in `dir`, made for it
// alone (readable by the user only), with the file under its plain name inside.
[[nodiscard]] Result<std::filesystem::path> start_partial_download(const std::filesystem::path& dir,
                                                                   std::string_view suggested);

// The download written at `partial` is whole: it moves to its name in the folder's parent, or
// the next unused one ("name (1).ext") when a file took that name meanwhile (never replaced),
// and its folder goes. Answers where it landed.
[[nodiscard]] Result<std::filesystem::path> finish_partial_download(const std::filesystem::path& partial);

// The download written at `partial` ends unfinished: its folder goes with whatever is in it.
// Nothing but such a folder is ever removed.
void discard_partial_download(const std::filesystem::path& partial);

}  // namespace plovex::shell
