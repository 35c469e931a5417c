#pragma once
// Where a file the page downloads is saved: the user's download directory, under the name
// the page suggests reduced to a plain file name, never over an existing file. While it is
// written it lives in a hidden folder of its own beside its destination, and it takes its name
// only once it is whole: a download that is cancelled, fails or is cut by the application's end
// leaves no partial file, and the name holds what it held before.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plovex/common/fd.hpp"
#include "plovex/common/result.hpp"

namespace plovex::shell {

// "../x/song.wav" -> "song.wav"; names that are empty, "." or ".." become "download".
[[nodiscard]] std::string safe_file_name(std::string_view suggested);

// dir / name, or "name (1).ext", "name (2).ext", ... when that file exists.
[[nodiscard]] std::filesystem::path unused_destination(const std::filesystem::path& dir, std::string_view suggested);

// The hidden folders that hold downloads being written start with this.
inline constexpr std::string_view kPartialDownloadPrefix = ".plovex-download-";

// A download being written: its file inside its hidden folder, and a lock on that folder held
// as long as the download runs (another instance starting meanwhile leaves the folder alone).
struct PartialDownload {
  std::filesystem::path file;
  UniqueFd lock;
};

// Where a download into `dir` is written meanwhile: a new hidden folder in `dir`, made for it
// alone (readable by the user only) and locked, with the file under its plain name inside.
[[nodiscard]] Result<PartialDownload> start_partial_download(const std::filesystem::path& dir,
                                                             std::string_view suggested);

// The system calls that move a finished download to its name; tests put failures in.
struct MoveCalls {
  // renameat2(RENAME_NOREPLACE), link(), rename(): 0, or -1 with errno set.
  std::function<int(const char* from, const char* to)> rename_noreplace;
  std::function<int(const char* from, const char* to)> link;
  std::function<int(const char* from, const char* to)> rename;
};
[[nodiscard]] MoveCalls system_move_calls();

// The download written at `partial` is whole: it moves to its name in the folder's parent, or
// the next unused one ("name (1).ext") when a file took that name meanwhile (never replaced),
// and its folder goes. Answers where it landed. A file system that can neither rename without
// replacing nor make a second link (FAT, exFAT) gets the name reserved by creating it
// exclusively, and the download renamed over that reservation. When no name can be taken, the
// whole file stays where it was written (its folder marked to be kept) and the error says where.
[[nodiscard]] Result<std::filesystem::path> finish_partial_download(const std::filesystem::path& partial,
                                                                    const MoveCalls& calls = system_move_calls());

// The download written at `partial` ends unfinished: its folder goes with whatever is in it.
// Nothing but such a folder is ever removed.
void discard_partial_download(const std::filesystem::path& partial);

// The hidden folders in `dir` that downloads cut by a kill left behind go: those no running
// instance holds, unless marked as keeping a whole file whose move failed. Answers how many went.
std::size_t remove_abandoned_partial_downloads(const std::filesystem::path& dir);

// Why a download into `dir` failed when the web view gives no reason of its own: the folder
// cannot take the `expected` bytes ("cannot save in DIR: No space left on device"), or nothing.
// `free_bytes` answers the space the user may still fill in a folder (statvfs by default).
[[nodiscard]] std::optional<std::string> full_folder_reason(
    const std::filesystem::path& dir, std::uint64_t expected,
    const std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>& free_bytes = {});

}  // namespace plovex::shell
