#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "plovex/shell/args.hpp"
#include "plovex/shell/plugins.hpp"

namespace plovex::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

Error io_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return Error{fmt::format("failed to {} {}: {}", what, path.string(), ec.message())};
}

Error io_error(std::string_view what, const fs::path& path) {
  return io_error(what, path, std::error_code(errno, std::generic_category()));
}

Result<std::string> read_whole(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return io_error("read", path, std::make_error_code(std::errc::is_a_directory));
  std::ifstream in(path, std::ios::binary);
  if (!in) return io_error("read", path);
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return io_error("read", path);
  return out.str();
}

// Writes the whole file through a temporary file in the same directory and a rename, so a
// reader never sees half a file and a failed write leaves the old file as it was.
Status write_atomically(const fs::path& path, std::string_view data) {
  std::random_device rd;
  auto tmp = path;
  tmp += fmt::format(".tmp-{:08x}", rd());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return io_error("write", path);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) {
      auto err = io_error("write", path);
      std::error_code ignored;
      fs::remove(tmp, ignored);
      return err;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return io_error("write", path, ec);
  }
  return ok_status();
}

}  // namespace

struct FsPlugin::LineReader {
  std::mutex mutex;
  std::ifstream in;
};

FsPlugin::FsPlugin(FsScope scope) : scope_(std::move(scope)) {}

Result<fs::path> FsPlugin::scoped_path(const json& args, std::string_view command) const {
  auto text = arg_string(args, "path", command);
  if (!text) return Error{text.error()};
  fs::path path(text.value());
  if (!scope_.allows(path)) return Error{format_text(kForbiddenPathText, text.value())};
  return normalize_path(path);
}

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
      got = static_cast<bool>(std::getline(reader->in, line));
    }
    if (got) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return json{{"line", line}, {"done", false}};
    }
    close_resource(rid.value());
    return json{{"line", nullptr}, {"done", true}};
  }

  auto path = scoped_path(args, command);
  if (!path) return Error{path.error()};
  const fs::path& p = path.value();
  std::error_code ec;

  if (command == "exists") {
    bool found = fs::exists(p, ec);
    if (ec) return io_error("check", p, ec);
    return json(found);
  }
  if (command == "mkdir") {
    auto recursive = arg_optional_bool(args, "recursive", command);
    if (!recursive) return Error{recursive.error()};
    if (recursive.value().value_or(false)) {
      fs::create_directories(p, ec);
    } else if (!fs::create_directory(p, ec) && !ec) {
      ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) return io_error("create directory", p, ec);
    return json(nullptr);
  }
  if (command == "read_dir") {
    json entries = json::array();
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e;
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(e)},
                         {"isFile", it->is_regular_file(e)},
                         {"isSymlink", it->is_symlink(e)}});
    }
    if (ec) return io_error("read directory", p, ec);
    return entries;
  }
  if (command == "read_file") {
    auto bytes = read_whole(p);
    if (!bytes) return Error{bytes.error()};
    json out = json::array();
    for (unsigned char c : bytes.value()) out.push_back(c);
    return out;
  }
  if (command == "read_text_file") {
    auto text = read_whole(p);
    if (!text) return Error{text.error()};
    return json(text.value());
  }
  if (command == "read_text_file_lines") {
    if (fs::is_directory(p, ec)) return io_error("read", p, std::make_error_code(std::errc::is_a_directory));
    auto reader = std::make_shared<LineReader>();
    reader->in.open(p, std::ios::binary);
    if (!reader->in) return io_error("read", p);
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
  const bool exists = fs::exists(p, ec);
  if (!exists && !create.value().value_or(true)) {
    return io_error("write", p, std::make_error_code(std::errc::no_such_file_or_directory));
  }
  if (append.value().value_or(false)) {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    if (!out) return io_error("write", p);
    out << data.value();
    out.flush();
    if (!out) return io_error("write", p);
    return json(nullptr);
  }
  if (auto written = write_atomically(p, data.value()); !written) return Error{written.error()};
  return json(nullptr);
}

bool FsPlugin::close_resource(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  return readers_.erase(rid) > 0;
}

}  // namespace plovex::shell
