#pragma once
// Whole files through descriptors: reading all of one, writing all of a text, and replacing
// a file whole or not at all (a temporary file beside it, written, flushed to disk and
// renamed over the old one, then the folder flushed too). Shared by the file plugin and the
// publishing registry's file.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovex {

// Reads from `fd` until its end into `out` (appended). Answers 0 or the errno of the failure.
[[nodiscard]] int read_whole(int fd, std::string& out);

// Writes all of `content` to `fd`. Answers 0 or the errno of the failure.
[[nodiscard]] int write_whole(int fd, std::string_view content);

// Writes `content` as the file `name` of the open directory `dir_fd`. `mode`, when given, is
// the file's permission bits, also while it is written; otherwise an existing file keeps its
// mode (and, where allowed, its owner) and a new one gets 0666 less the umask. A symbolic link
// in place of the file is refused (ELOOP), never replaced, and so is anything but a regular
// file. The temporary file lives in the same directory. Answers 0 or the errno of the failure;
// on failure the old file is as it was.
[[nodiscard]] int write_file_atomically(int dir_fd, const std::string& name, std::string_view content,
                                        std::optional<mode_t> mode = std::nullopt);

namespace detail {
// The same with the flush it uses (fsync(2) everywhere else): the temporary file's descriptor
// is flushed before the rename, the directory's after it. A seam through which a test sees
// what is flushed and when; `flush` answers as fsync(2) does.
[[nodiscard]] int write_file_atomically(int dir_fd, const std::string& name, std::string_view content,
                                        std::optional<mode_t> mode, const std::function<int(int fd)>& flush);
}  // namespace detail

// The same for a path: its directory is opened as it stands.
[[nodiscard]] int write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                        std::optional<mode_t> mode = std::nullopt);

// Removes the temporary files of replacements of `dir`/`name` that never finished (their
// writer ended half-way), never one a replacement is still writing (it holds a lock on it).
// Answers the names removed.
[[nodiscard]] std::vector<std::string> remove_left_temporaries(const std::filesystem::path& dir, const std::string& name);

}  // namespace plovex
