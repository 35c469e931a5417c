#include "plovex/common/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "plovex/common/fd.hpp"

namespace plovex {

int read_whole(int fd, std::string& out) {
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

int write_whole(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

namespace {

// The temporary file of a replacement of `name`: ".NAME.XXXXXXXX.tmp", eight hex digits.
std::string temporary_prefix(const std::string& name) {
  return fmt::format(".{}.", name.size() <= 200 ? name : std::string("plovex"));
}
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryDigits = 8;

bool is_temporary_of(std::string_view entry, const std::string& name) {
  const std::string prefix = temporary_prefix(name);
  if (entry.size() != prefix.size() + kTemporaryDigits + kTemporarySuffix.size()) return false;
  if (!entry.starts_with(prefix) || !entry.ends_with(kTemporarySuffix)) return false;
  const auto digits = entry.substr(prefix.size(), kTemporaryDigits);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

int write_file_atomically(int dir_fd, const std::string& name, std::string_view content, std::optional<mode_t> mode) {
  return detail::write_file_atomically(dir_fd, name, content, mode, ::fsync);
}

int detail::write_file_atomically(int dir_fd, const std::string& name, std::string_view content,
                                  std::optional<mode_t> mode, const std::function<int(int fd)>& flush) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return EINVAL;
  struct stat old {};
  bool exists = false;
  if (::fstatat(dir_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(old.st_mode)) return ELOOP;
    if (S_ISDIR(old.st_mode)) return EISDIR;
    if (!S_ISREG(old.st_mode)) return EINVAL;
    exists = true;
  } else if (errno != ENOENT) {
    return errno;
  }
  // A new file without a given mode is created as open() would create it (the umask applies);
  // otherwise the temporary file is private until it gets its final mode.
  const bool as_created = !mode && !exists;
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = fmt::format("{}{:08x}{}", temporary_prefix(name), random(), kTemporarySuffix);
    fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  as_created ? 0666 : 0600);
    if (fd < 0 && errno != EEXIST) return errno;
    if (fd < 0) continue;
    // Locked while it is written, so a clean-up of left-behind files passes it by. One that
    // took the lock first (between the file's creation and this lock) has removed the name:
    // then another name is taken.
    struct stat made {};
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (::fstat(fd, &made) == 0 && made.st_nlink == 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return EEXIST;
  UniqueFd file(fd);
  // The lock belongs to the open file, not to this descriptor: a second one keeps it held
  // past the close below, until the file has its final name.
  const UniqueFd locked(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  int failure = 0;
  if (mode) {
    if (::fchmod(file.get(), *mode) != 0) failure = errno;
  } else if (exists) {
    (void)::fchown(file.get(), old.st_uid, old.st_gid);  // kept where the user may
    if (::fchmod(file.get(), old.st_mode & 07777) != 0) failure = errno;
  }
  if (failure == 0) failure = write_whole(file.get(), content);
  if (failure == 0 && flush(file.get()) != 0) failure = errno;
  if (file.close_now() != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return failure;
  }
  (void)flush(dir_fd);  // makes the rename itself durable; the file is complete either way
  return 0;
}

int write_file_atomically(const std::filesystem::path& path, std::string_view content, std::optional<mode_t> mode) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return errno;
  return write_file_atomically(dir_fd.get(), path.filename().string(), content, mode);
}

std::vector<std::string> remove_left_temporaries(const std::filesystem::path& dir, const std::string& name) {
  std::vector<std::string> removed;
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return removed;
  std::vector<std::string> found;
  {
    const int listing = ::dup(dir_fd.get());
    if (listing < 0) return removed;
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
      ::close(listing);
      return removed;
    }
    while (const dirent* entry = ::readdir(entries)) {
      if (is_temporary_of(entry->d_name, name)) found.emplace_back(entry->d_name);
    }
    ::closedir(entries);
  }
  for (const auto& entry : found) {
    const UniqueFd file(
        ::openat(dir_fd.get(), entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // A save still writing it holds its lock.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlinkat(dir_fd.get(), entry.c_str(), 0) == 0) removed.push_back(entry);
  }
  return removed;
}

}  // namespace plovex
