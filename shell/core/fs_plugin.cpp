#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "plovex/common/fd.hpp"
#include "plovex/shell/args.hpp"
#include "plovex/common/files.hpp"
#include "plovex/shell/command_table.hpp"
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

// Opens `below` under the directory `dir`, resolving every component (links included) inside
// it: a link that leads outside fails with EXDEV.
// `also` adds resolve flags (RESOLVE_NO_SYMLINKS).
int open_beneath(int dir, const fs::path& below, int flags, mode_t mode = 0, std::uint64_t also = 0) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | also;
  const char* rel = below.empty() ? "." : below.c_str();
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir, rel, &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  return static_cast<int>(fd);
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

// A path of the page: its normal form, where it lies in the scope, and the text the page sent.
struct FsPlugin::Target {
  fs::path path;
  FsScope::Location where;
  std::string shown;
};

FsPlugin::FsPlugin(FsScope scope) : scope_(std::move(scope)) {}

Result<FsPlugin::Target> FsPlugin::scoped_path(const CommandArgs& args) const {
  PLOVEX_TRY(auto text, args.required<std::string>("path"));
  fs::path path(text);
  auto where = scope_.locate(path);
  if (!where) return Error{format_text(kForbiddenPathText, text)};
  return Target{normalize_path(path), std::move(*where), text};
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows them

// The path below the base (`base`, a descriptor of `base_path`) that `below` leads to, its
// links followed one by one: a relative link as the kernel follows it, an absolute one only
// when its target lies below `base_path` (and then from the base again). Every step is opened
// below the base without following links, so nothing swapped in meanwhile leads elsewhere.
// 0 and the path in `out`, or the error: EXDEV when a link or ".." leads out of the base.
int resolve_below(int base, const fs::path& base_path, const fs::path& below, fs::path& out) {
  const std::vector<fs::path> base_parts(base_path.begin(), base_path.end());
  std::deque<fs::path> rest(below.begin(), below.end());
  std::vector<fs::path> done;  // folders below the base, none of them a link
  int links = 0;
  while (!rest.empty()) {
    fs::path part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (done.empty()) return EXDEV;
      done.pop_back();
      continue;
    }
    fs::path here;
    for (const auto& d : done) here /= d;
    UniqueFd dir(open_beneath(base, here, O_PATH | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS));
    if (dir.get() < 0) return errno;
    std::array<char, PATH_MAX> text{};
    const ssize_t length = ::readlinkat(dir.get(), part.c_str(), text.data(), text.size());
    if (length < 0) {
      if (errno != EINVAL && errno != ENOENT) return errno;
      done.push_back(std::move(part));  // not a link (or not there: the open says so)
      continue;
    }
    if (static_cast<std::size_t>(length) == text.size()) return ENAMETOOLONG;
    if (++links > kMaxLinks) return ELOOP;
    const fs::path target(std::string(text.data(), static_cast<std::size_t>(length)));
    std::vector<fs::path> next(target.begin(), target.end());
    if (target.is_absolute()) {
      if (next.size() < base_parts.size() || !std::equal(base_parts.begin(), base_parts.end(), next.begin())) {
        return EXDEV;
      }
      next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(base_parts.size()));
      done.clear();
    }
    rest.insert(rest.begin(), next.begin(), next.end());
  }
  out.clear();
  for (const auto& d : done) out /= d;
  return 0;
}

// Opens the target with `flags`; every link on the way must stay below the scope's base. The
// descriptor, or -1 with errno set (EXDEV: a link leads out of the scope). The kernel refuses
// every absolute link below a base; such links are followed by hand (resolve_below).
int open_target(const FsScope::Location& where, int flags, mode_t mode = 0) {
  UniqueFd base(::open(where.base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!base.valid()) return -1;
  int fd = where.below.empty() ? ::openat(base.get(), ".", flags | O_CLOEXEC, mode)
                               : open_beneath(base.get(), where.below, flags, mode);
  if (fd < 0 && errno == EXDEV) {
    fs::path resolved;
    if (const int failure = resolve_below(base.get(), where.base, where.below, resolved); failure != 0) {
      errno = failure;
    } else {
      fd = open_beneath(base.get(), resolved, flags, mode, RESOLVE_NO_SYMLINKS);
    }
  }
  const int err = errno;
  (void)base.close_now();  // now, so that the answer keeps the open's errno
  errno = err;
  return fd;
}

// The errors of an open: a link out of the scope is refused like a path outside it.
template <class Target>
Error open_failed(const Target& t, std::string_view what, int err) {
  if (err == EXDEV) return Error{format_text(kForbiddenPathText, t.shown)};
  return io_error(what, t.path, err);
}

// Opens a file to read: never blocks on a FIFO or a device, and takes regular files only.
template <class Target>
Result<UniqueFd> open_regular(const Target& t, int flags, mode_t mode, std::string_view what) {
  UniqueFd fd(open_target(t.where, flags | O_NONBLOCK | O_NOCTTY, mode));
  // ENXIO: a FIFO without a reader, opened to write.
  if (fd.get() < 0 && errno == ENXIO) return Error{fmt::format(kNotRegularFile, what, t.path.string())};
  if (fd.get() < 0) return open_failed(t, what, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return io_error(what, t.path, errno);
  if (S_ISDIR(info.st_mode)) return io_error(what, t.path, EISDIR);
  if (!S_ISREG(info.st_mode)) return Error{fmt::format(kNotRegularFile, what, t.path.string())};
  // Regular files ignore O_NONBLOCK; clear it all the same.
  (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

CommandResult FsPlugin::call(std::string_view command, const json& args) {
  using Body = CommandResult (FsPlugin::*)(const CommandArgs&);
  static constexpr std::array<NamedCommand<Body>, 8> kCommands{{
      {"exists", &FsPlugin::exists},
      {"mkdir", &FsPlugin::mkdir},
      {"read_dir", &FsPlugin::read_dir},
      {"read_file", &FsPlugin::read_file},
      {"read_text_file", &FsPlugin::read_text_file},
      {"read_text_file_lines", &FsPlugin::read_text_file_lines},
      {"read_text_file_lines_next", &FsPlugin::read_text_file_lines_next},
      {"write_text_file", &FsPlugin::write_text_file},
  }};
  const auto* entry = find_command(kCommands, command);
  if (entry == nullptr) return Error{format_text(kNotSupportedText, "plugin:fs|" + std::string(command))};
  return (this->*(entry->body))(CommandArgs(command, args));
}

CommandResult FsPlugin::read_text_file_lines_next(const CommandArgs& args) {
  PLOVEX_TRY(auto rid, args.required<std::uint64_t>("rid"));
  std::shared_ptr<LineReader> reader;
  {
    std::lock_guard lock(mutex_);
    auto it = readers_.find(rid);
    if (it == readers_.end()) return Error{fmt::format("no open file with id {}", rid)};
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
  close_resource(rid);
  return json{{"line", nullptr}, {"done", true}};
}

CommandResult FsPlugin::exists(const CommandArgs& args) {
  PLOVEX_TRY(auto target, scoped_path(args));
  UniqueFd opened(open_target(target.where, O_PATH));
  if (opened.get() >= 0) return json(true);
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) return json(false);
  return open_failed(target, "check", err);
}

CommandResult FsPlugin::mkdir(const CommandArgs& args) {
  PLOVEX_TRY(const Target t, scoped_path(args));
  PLOVEX_TRY(auto recursive, args.optional<bool>("recursive"));
  const fs::path& p = t.path;
  const FsScope::Location& where = t.where;
  std::error_code ec;
  if (where.below.empty()) {
    // The scope's base itself, a directory the user configured.
    if (recursive.value_or(false)) {
      fs::create_directories(p, ec);
    } else if (!fs::create_directory(p, ec) && !ec) {
      ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) return io_error("create directory", p, ec);
    return json(nullptr);
  }
  if (recursive.value_or(false)) {
    fs::create_directories(where.base, ec);
    if (ec) return io_error("create directory", p, ec);
  }
  // Each folder is made inside the one before it, opened below the base.
  const bool parents = recursive.value_or(false);
  const std::vector<fs::path> parts(where.below.begin(), where.below.end());
  fs::path made;
  for (std::size_t i = parents ? 0 : parts.size() - 1; i < parts.size(); ++i) {
    if (!parents) made = where.below.parent_path();
    UniqueFd dir(open_target(FsScope::Location{where.base, made}, O_PATH | O_DIRECTORY));
    if (dir.get() < 0) return open_failed(t, "create directory", errno);
    if (::mkdirat(dir.get(), parts[i].c_str(), 0777) != 0 && (errno != EEXIST || !parents)) {
      return open_failed(t, "create directory", errno);
    }
    made /= parts[i];
  }
  if (parents) {
    // An existing entry on the way must be a folder (or a link to one inside the scope).
    UniqueFd made_dir(open_target(where, O_PATH | O_DIRECTORY));
    if (made_dir.get() < 0) return open_failed(t, "create directory", errno);
  }
  return json(nullptr);
}

CommandResult FsPlugin::read_dir(const CommandArgs& args) {
  PLOVEX_TRY(const Target t, scoped_path(args));
  UniqueFd opened(open_target(t.where, O_RDONLY | O_DIRECTORY));
  if (opened.get() < 0) return open_failed(t, "read directory", errno);
  DIR* dir = ::fdopendir(opened.get());
  if (dir == nullptr) return io_error("read directory", t.path, errno);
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
        UniqueFd to(open_beneath(dir_fd, name, O_PATH));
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

Result<std::string> FsPlugin::read_bytes(const CommandArgs& args) {
  PLOVEX_TRY(auto target, scoped_path(args));
  PLOVEX_TRY(auto file, open_regular(target, O_RDONLY, 0, "read"));
  std::string out;
  if (const int err = read_whole(file.get(), out); err != 0) return io_error("read", target.path, err);
  return out;
}

CommandResult FsPlugin::read_file(const CommandArgs& args) {
  PLOVEX_TRY(auto bytes, read_bytes(args));
  json out = json::array();
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

CommandResult FsPlugin::read_text_file(const CommandArgs& args) {
  PLOVEX_TRY(auto text, read_bytes(args));
  return json(std::move(text));
}

CommandResult FsPlugin::read_text_file_lines(const CommandArgs& args) {
  PLOVEX_TRY(auto target, scoped_path(args));
  PLOVEX_TRY(auto file, open_regular(target, O_RDONLY, 0, "read"));
  FILE* stream = ::fdopen(file.get(), "rb");
  if (stream == nullptr) return io_error("read", target.path, errno);
  (void)file.release();
  auto reader = std::make_shared<LineReader>(stream);
  std::lock_guard lock(mutex_);
  auto rid = next_rid_++;
  readers_.emplace(rid, std::move(reader));
  return json(rid);
}

CommandResult FsPlugin::write_text_file(const CommandArgs& args) {
  PLOVEX_TRY(const Target t, scoped_path(args));
  PLOVEX_TRY(auto data, args.required<std::string>("data"));
  PLOVEX_TRY(auto append, args.optional<bool>("append"));
  PLOVEX_TRY(auto create, args.optional<bool>("create"));
  const fs::path& p = t.path;
  const bool may_create = create.value_or(true);
  if (append.value_or(false)) {
    PLOVEX_TRY(auto file, open_regular(t, O_WRONLY | O_APPEND | (may_create ? O_CREAT : 0), 0666, "write"));
    if (const int err = write_whole(file.get(), data); err != 0) return io_error("write", p, err);
    return json(nullptr);
  }
  if (t.where.below.empty()) return io_error("write", p, EISDIR);
  // Replaced whole, in the folder that holds it, opened below the base.
  UniqueFd dir(open_target(FsScope::Location{t.where.base, t.where.below.parent_path()}, O_RDONLY | O_DIRECTORY));
  if (dir.get() < 0) return open_failed(t, "write", errno);
  const std::string name = t.where.below.filename().string();
  if (!may_create) {
    struct stat info {};
    if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return io_error("write", p, errno);
  }
  if (const int failure = write_file_atomically(dir.get(), name, data); failure != 0) {
    if (failure == ELOOP) {
      return Error{fmt::format("failed to write {}: it is a symbolic link, which is not replaced", p.string())};
    }
    if (failure == EINVAL) return Error{fmt::format(kNotRegularFile, "write", p.string())};
    return io_error("write", p, failure);
  }
  return json(nullptr);
}

bool FsPlugin::close_resource(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  return readers_.erase(rid) > 0;
}

}  // namespace plovex::shell
