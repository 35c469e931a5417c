#include "plovex/shell/downloads.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace plovex::shell {

namespace fs = std::filesystem;

namespace {

// The longest file name most file systems take, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
// A longer "extension" is no extension: it is cut like the rest of the name.
constexpr std::size_t kMaxExtensionBytes = 32;

// Bidirectional controls (embeddings, overrides, isolates, marks): they can make
// "evil\u202Efdp.exe" show as "evilexe.pdf".
bool bidi_control_at(std::string_view text, std::size_t i, std::size_t& length) {
  constexpr std::array<std::string_view, 12> kControls{
      "\u200E", "\u200F", "\u061C", "\u202A", "\u202B", "\u202C",
      "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"};
  for (const auto control : kControls) {
    if (text.substr(i).starts_with(control)) {
      length = control.size();
      return true;
    }
  }
  return false;
}

// The longest prefix of `text` of at most `bytes` bytes that ends on a UTF-8 boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// stem + suffix + ext within the length limit: the stem is shortened, the rest kept.
std::string fit(std::string_view stem, std::string_view ext, std::string_view suffix = {}) {
  if (ext.size() > kMaxExtensionBytes) {
    return std::string(utf8_prefix(std::string(stem) + std::string(ext), kMaxNameBytes - suffix.size())) +
           std::string(suffix);
  }
  return std::string(utf8_prefix(stem, kMaxNameBytes - ext.size() - suffix.size())) + std::string(suffix) +
         std::string(ext);
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  auto slash = suggested.find_last_of("/\\");
  const std::string_view base = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  std::string name;
  for (std::size_t i = 0; i < base.size();) {
    std::size_t length = 0;
    if (bidi_control_at(base, i, length)) {
      i += length;
      continue;
    }
    const char c = base[i++];
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name.push_back(c);
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  // No download becomes a hidden file.
  while (!name.empty() && (name.front() == ' ' || name.front() == '.')) name.erase(name.begin());
  if (name.empty()) return "download";
  const fs::path as_path(name);
  const std::string ext = as_path.extension().string();
  return fit(std::string_view(name).substr(0, name.size() - ext.size()), ext);
}

fs::path unused_destination(const fs::path& dir, std::string_view suggested) {
  const fs::path name = safe_file_name(suggested);
  std::error_code ec;
  fs::path candidate = dir / name;
  const std::string stem = name.stem().string();
  const std::string ext = name.extension().string();
  for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = dir / fit(stem, ext, fmt::format(" ({})", n));
  }
  return candidate;
}

namespace {

bool is_partial_folder(const fs::path& folder) {
  return folder.filename().string().starts_with(kPartialDownloadPrefix) && folder.has_parent_path();
}

std::string system_text(int err) { return std::system_category().message(err); }

// What a file system answers for a way of moving that it does not offer (the flag, the call,
// or hard links at all): the next way is tried.
bool not_offered(int err) { return err == EINVAL || err == ENOSYS || err == EPERM || err == EOPNOTSUPP; }

// Moves `from` to `to` unless `to` exists: 0, or the errno of the step that failed (EEXIST
// when the name is taken).
int move_without_replacing(const fs::path& from, const fs::path& to, const MoveCalls& calls) {
  if (calls.rename_noreplace(from.c_str(), to.c_str()) == 0) return 0;
  if (!not_offered(errno)) return errno;
  // A file system without the flag: a second link fails when the name is taken.
  if (calls.link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (!not_offered(errno)) return errno;
  // Nor links (FAT, exFAT): the name is reserved by creating it, which fails when it is taken;
  // the download then replaces only that reservation of its own.
  UniqueFd reservation(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!reservation.valid()) return errno;
  struct stat reserved {};
  const bool known = ::fstat(reservation.get(), &reserved) == 0;
  reservation.close_now();
  if (calls.rename(from.c_str(), to.c_str()) == 0) return 0;
  const int err = errno;
  // Left unfilled, the reservation goes (if it is still the one made here).
  struct stat now {};
  if (known && ::lstat(to.c_str(), &now) == 0 && now.st_dev == reserved.st_dev && now.st_ino == reserved.st_ino &&
      now.st_size == 0) {
    ::unlink(to.c_str());
  }
  return err;
}

// Removes `folder` with what it holds. The web view's network process may still delete or
// write its files meanwhile: an entry gone already is no error, and one made meanwhile is
// removed on the next round.
bool remove_folder(const fs::path& folder) {
  for (int round = 0; round < 5; ++round) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code gone;
      fs::remove_all(it->path(), gone);
    }
    if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return true;
    if (errno != ENOTEMPTY && errno != EEXIST) return false;
  }
  return false;
}

// Marks a folder that keeps a whole download whose move failed: the next start leaves it.
constexpr const char* kKeptMark = ".kept";

// Locks the folder at `fd` for its download, without waiting: false when another holds it.
bool lock_folder(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace

MoveCalls system_move_calls() {
  return MoveCalls{
      [](const char* from, const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); },
      [](const char* from, const char* to) { return ::link(from, to); },
      [](const char* from, const char* to) { return ::rename(from, to); },
  };
}

Result<PartialDownload> start_partial_download(const fs::path& dir, std::string_view suggested) {
  // An instance starting meanwhile may take a new folder for abandoned until it is locked:
  // a folder removed before its lock is left for another.
  for (int attempt = 0;; ++attempt) {
    std::string folder = (dir / fmt::format("{}XXXXXX", kPartialDownloadPrefix)).string();
    if (::mkdtemp(folder.data()) == nullptr) {
      return Error{fmt::format("cannot write in {}: {}", dir.string(), system_text(errno))};
    }
    UniqueFd lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat held {};
    if (lock.valid() && lock_folder(lock.get()) && ::fstat(lock.get(), &held) == 0 && held.st_nlink > 0) {
      return PartialDownload{fs::path(folder) / safe_file_name(suggested), std::move(lock)};
    }
    const int err = lock.valid() ? EAGAIN : errno;
    if (attempt == 10) return Error{fmt::format("cannot write in {}: {}", dir.string(), system_text(err))};
  }
}

Result<fs::path> finish_partial_download(const fs::path& partial, const MoveCalls& calls) {
  const fs::path folder = partial.parent_path();
  if (!is_partial_folder(folder)) return Error{fmt::format("{} is not a download being written", partial.string())};
  const fs::path dir = folder.parent_path();
  const std::string name = partial.filename().string();
  // A name found free can be taken before the move; then the next one is tried.
  for (int attempt = 0;; ++attempt) {
    const fs::path destination = unused_destination(dir, name);
    const int err = move_without_replacing(partial, destination, calls);
    if (err == 0) {
      discard_partial_download(partial);
      return destination;
    }
    if (err != EEXIST || attempt == 100) {
      // The whole file is not thrown away: it stays where it was written, marked to be kept.
      const UniqueFd mark(::open((folder / kKeptMark).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      return Error{fmt::format("cannot save as {}: {}; the whole file is kept at {}", destination.string(),
                               system_text(err), partial.string())};
    }
  }
}

void discard_partial_download(const fs::path& partial) {
  const fs::path folder = partial.parent_path();
  if (is_partial_folder(folder)) remove_folder(folder);
}

std::size_t remove_abandoned_partial_downloads(const fs::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const fs::path& folder = entry.path();
    if (!is_partial_folder(folder) || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    UniqueFd lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock.valid() || !lock_folder(lock.get())) continue;  // a running download's
    if (fs::exists(folder / kKeptMark, ec)) continue;
    if (remove_folder(folder)) ++removed;
  }
  return removed;
}

std::optional<std::string> full_folder_reason(
    const fs::path& dir, std::uint64_t expected,
    const std::function<std::optional<std::uint64_t>(const fs::path&)>& free_bytes) {
  std::optional<std::uint64_t> available;
  if (free_bytes) {
    available = free_bytes(dir);
  } else if (struct statvfs fs_stat {}; ::statvfs(dir.c_str(), &fs_stat) == 0) {
    available = static_cast<std::uint64_t>(fs_stat.f_bavail) * fs_stat.f_frsize;
  }
  if (!available || expected == 0 || *available >= expected) return std::nullopt;
  return fmt::format("cannot save in {}: {}", dir.string(), system_text(ENOSPC));
}

}  // namespace plovex::shell
