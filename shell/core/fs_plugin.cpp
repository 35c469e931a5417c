#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "plovex/shell/args.hpp"
#include "plovex/shell/atomic_file.hpp"
#include "plovex/shell/plugins.hpp"

namespace plovex::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

Error io_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return Error{fmt::format("failed to {} {}: {}", what, path.string(), ec.message())};
}

Error io_error(std::string_view what, const fs::path& path, int err) {
  return io_error(what, path, std::error_code(err, std::generic_category()));
}

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Opens `below` under the directory `dir`, resolving every component (links included) inside
// it: a link that leads outside fails with EXDEV.
int open_beneath(int dir, const fs::path& below, int flags, mode_t mode = 0) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* rel = below.empty() ? "." : below.c_str();
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir, rel, &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  return static_cast<int>(fd);
}

// A regular file's whole content, read from an open descriptor.
Result<std::string> read_all(int fd, const fs::path& path) {
  std::string out;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return io_error("read", path, errno);
    if (got == 0) return out;
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

Status write_all(int fd, std::string_view data, const fs::path& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return io_error("write", path, errno);
    done += static_cast<std::size_t>(wrote);
  }
  return ok_status();
}

constexpr std::string_view kNotRegularFile = "failed to {} {}: not a regular file";

}  // namespace

struct FsPlugin::LineReader {
  explicit LineReader(FILE* f) : file(f) {}
  ~LineReader() {
    if (file != nullptr) std::fclose(file);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  std::mutex mutex;
  FILE* file;
};

// A path of the page: its normal form, and where it lies in the scope.
struct FsPlugin::Target {
  fs::path path;
  FsScope::Location where;
};

FsPlugin::FsPlugin(FsScope scope) : scope_(std::move(scope)) {}

Result<FsPlugin::Target> FsPlugin::scoped_path(const json& args, std::string_view command) const {
  auto text = arg_string(args, "path", command);
  if (!text) return Error{text.error()};
  fs::path path(text.value());
  auto where = scope_.locate(path);
  if (!where) return Error{format_text(kForbiddenPathText, text.value())};
  return Target{normalize_path(path), std::move(*where)};
}

namespace {

// Opens the target with `flags`; every link on the way must stay below the scope's base. The
// descriptor, or -1 with errno set (EXDEV: a link leads out of the scope).
int open_target(const FsScope::Location& where, int flags, mode_t mode = 0) {
  const int base = ::open(where.base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return -1;
  const int fd = where.below.empty() ? ::openat(base, ".", flags | O_CLOEXEC, mode)
                                     : open_beneath(base, where.below, flags, mode);
  const int err = errno;
  ::close(base);
  errno = err;
  return fd;
}

}  // namespace

CommandResult FsPlugin::call(std::string_view command, const json& args) {
  static constexpr std::array<std::string_view, 8> kCommands{
      "exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "write_text_file"};
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) {
    return Error{format_text(kNotSupportedText, "plugin:fs|" + std::string(command))};
  }
  if (command == "read_text_file_lines_next") {
    auto rid = arg_u64(args, "rid", command);
    if (!rid) return Error{rid.error()};
    std::shared_ptr<LineReader> reader;
    {
      std::lock_guard lock(mutex_);
      auto it = readers_.find(rid.value());
      if (it == readers_.end()) return Error{fmt::format("no open file with id {}", rid.value())};
      reader = it->second;
    }
    std::string line;
    bool got = false;
    {
      std::lock_guard lock(reader->mutex);
      char* data = nullptr;
      std::size_t capacity = 0;
      const ssize_t length = ::getline(&data, &capacity, reader->file);
      if (length >= 0) {
        got = true;
        line.assign(data, static_cast<std::size_t>(length));
        if (!line.empty() && line.back() == '\n') line.pop_back();
      }
      std::free(data);  // NOLINT(cppcoreguidelines-no-malloc): getline's buffer
    }
    if (got) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return json{{"line", line}, {"done", false}};
    }
    close_resource(rid.value());
    return json{{"line", nullptr}, {"done", true}};
  }

  auto target = scoped_path(args, command);
  if (!target) return Error{target.error()};
  const fs::path& p = target.value().path;
  const FsScope::Location& where = target.value().where;
  const std::string shown = arg_string(args, "path", command).value();
  // The errors of an open: a link out of the scope is refused like a path outside it.
  const auto open_failed = [&](std::string_view what, int err) -> Error {
    if (err == EXDEV) return Error{format_text(kForbiddenPathText, shown)};
    return io_error(what, p, err);
  };
  // Opens a file to read: never blocks on a FIFO or a device, and takes regular files only.
  const auto open_regular = [&](int flags, mode_t mode, std::string_view what) -> Result<Fd> {
    Fd fd(open_target(where, flags | O_NONBLOCK | O_NOCTTY, mode));
    // ENXIO: a FIFO without a reader, opened to write.
    if (fd.get() < 0 && errno == ENXIO) return Error{fmt::format(fmt::runtime(kNotRegularFile), what, p.string())};
    if (fd.get() < 0) return open_failed(what, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return io_error(what, p, errno);
    if (S_ISDIR(info.st_mode)) return io_error(what, p, EISDIR);
    if (!S_ISREG(info.st_mode)) return Error{fmt::format(fmt::runtime(kNotRegularFile), what, p.string())};
    // Regular files ignore O_NONBLOCK; clear it all the same.
    (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
  };

  if (command == "exists") {
    Fd opened(open_target(where, O_PATH));
    if (opened.get() >= 0) return json(true);
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return json(false);
    return open_failed("check", err);
  }
  if (command == "mkdir") {
    auto recursive = arg_optional_bool(args, "recursive", command);
    if (!recursive) return Error{recursive.error()};
    std::error_code ec;
    if (where.below.empty()) {
      // The scope's base itself, a directory the user configured.
      if (recursive.value().value_or(false)) {
        fs::create_directories(p, ec);
      } else if (!fs::create_directory(p, ec) && !ec) {
        ec = std::make_error_code(std::errc::file_exists);
      }
      if (ec) return io_error("create directory", p, ec);
      return json(nullptr);
    }
    if (recursive.value().value_or(false)) {
      fs::create_directories(where.base, ec);
      if (ec) return io_error("create directory", p, ec);
    }
    // Each folder is made inside the one before it, opened below the base.
    const bool parents = recursive.value().value_or(false);
    const std::vector<fs::path> parts(where.below.begin(), where.below.end());
    fs::path made;
    for (std::size_t i = parents ? 0 : parts.size() - 1; i < parts.size(); ++i) {
      if (!parents) made = where.below.parent_path();
      Fd dir(open_target(FsScope::Location{where.base, made}, O_PATH | O_DIRECTORY));
      if (dir.get() < 0) return open_failed("create directory", errno);
      if (::mkdirat(dir.get(), parts[i].c_str(), 0777) != 0 && (errno != EEXIST || !parents)) {
        return open_failed("create directory", errno);
      }
      made /= parts[i];
    }
    if (parents) {
      // An existing entry on the way must be a folder (or a link to one inside the scope).
      Fd made_dir(open_target(where, O_PATH | O_DIRECTORY));
      if (made_dir.get() < 0) return open_failed("create directory", errno);
    }
    return json(nullptr);
  }
  if (command == "read_dir") {
    Fd opened(open_target(where, O_RDONLY | O_DIRECTORY));
    if (opened.get() < 0) return open_failed("read directory", errno);
    DIR* dir = ::fdopendir(opened.get());
    if (dir == nullptr) return io_error("read directory", p, errno);
    (void)opened.release();  // the stream owns it now
    const int dir_fd = ::dirfd(dir);
    json entries = json::array();
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      bool is_link = false;
      bool is_dir = false;
      bool is_file = false;
      if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        is_link = S_ISLNK(info.st_mode);
        is_dir = S_ISDIR(info.st_mode);
        is_file = S_ISREG(info.st_mode);
        if (is_link) {
          // What a link leads to counts only while it stays inside this folder.
          Fd to(open_beneath(dir_fd, name, O_PATH));
          if (to.get() >= 0 && ::fstat(to.get(), &info) == 0) {
            is_dir = S_ISDIR(info.st_mode);
            is_file = S_ISREG(info.st_mode);
          }
        }
      }
      entries.push_back({{"name", name}, {"isDirectory", is_dir}, {"isFile", is_file}, {"isSymlink", is_link}});
    }
    ::closedir(dir);
    return entries;
  }
  if (command == "read_file" || command == "read_text_file") {
    auto file = open_regular(O_RDONLY, 0, "read");
    if (!file) return Error{file.error()};
    auto bytes = read_all(file.value().get(), p);
    if (!bytes) return Error{bytes.error()};
    if (command == "read_text_file") return json(std::move(bytes).value());
    json out = json::array();
    for (unsigned char c : bytes.value()) out.push_back(c);
    return out;
  }
  if (command == "read_text_file_lines") {
    auto file = open_regular(O_RDONLY, 0, "read");
    if (!file) return Error{file.error()};
    FILE* stream = ::fdopen(file.value().get(), "rb");
    if (stream == nullptr) return io_error("read", p, errno);
    (void)file.value().release();
    auto reader = std::make_shared<LineReader>(stream);
    std::lock_guard lock(mutex_);
    auto rid = next_rid_++;
    readers_.emplace(rid, std::move(reader));
    return json(rid);
  }
  // What is left is write_text_file.
  auto data = arg_string(args, "data", command);
  if (!data) return Error{data.error()};
  auto append = arg_optional_bool(args, "append", command);
  if (!append) return Error{append.error()};
  auto create = arg_optional_bool(args, "create", command);
  if (!create) return Error{create.error()};
  const bool may_create = create.value().value_or(true);
  if (append.value().value_or(false)) {
    auto file = open_regular(O_WRONLY | O_APPEND | (may_create ? O_CREAT : 0), 0666, "write");
    if (!file) return Error{file.error()};
    if (auto wrote = write_all(file.value().get(), data.value(), p); !wrote) return Error{wrote.error()};
    return json(nullptr);
  }
  if (where.below.empty()) return io_error("write", p, EISDIR);
  // Replaced whole, in the folder that holds it, opened below the base.
  Fd dir(open_target(FsScope::Location{where.base, where.below.parent_path()}, O_RDONLY | O_DIRECTORY));
  if (dir.get() < 0) return open_failed("write", errno);
  const std::string name = where.below.filename().string();
  if (!may_create) {
    struct stat info {};
    if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return io_error("write", p, errno);
  }
  if (const int failure = write_file_atomically(dir.get(), name, data.value()); failure != 0) {
    if (failure == ELOOP) {
      return Error{fmt::format("failed to write {}: it is a symbolic link, which is not replaced", p.string())};
    }
    if (failure == EINVAL) return Error{fmt::format(fmt::runtime(kNotRegularFile), "write", p.string())};
    return io_error("write", p, failure);
  }
  return json(nullptr);
}

bool FsPlugin::close_resource(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  return readers_.erase(rid) > 0;
}

}  // namespace plovex::shell
