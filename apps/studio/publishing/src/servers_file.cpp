// publish_servers.json itself: where it is, its text, reading it without blocking, and moving
// an unreadable one aside. The registry (registry.cpp) decides when it is read and written.

#include "plovex/publishing/servers_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "plovex/common/fd.hpp"
#include "plovex/common/files.hpp"
#include "plovex/common/log.hpp"

namespace plovex::publishing {

namespace fs = std::filesystem;

namespace {

// Log lines. None of them quotes the file's content: it holds the bridge keys.
constexpr std::string_view kMovedAsideLog = "Kept the unreadable servers file as {}";
constexpr std::string_view kMoveAsideFailedLog = "Could not move {} aside: {}";

std::string system_text(int code) { return std::system_category().message(code); }

// A reading error with any quoted value left out: "invalid type: string "…", expected a
// boolean" becomes "invalid type: string, expected a boolean"; the parser's "last read" goes.
std::string without_content(std::string text) {
  if (const auto cut = text.find("; last read:"); cut != std::string::npos) text.resize(cut);
  for (std::string_view prefix : {std::string_view("invalid type: "), std::string_view("invalid value: ")}) {
    if (!text.starts_with(prefix)) continue;
    const auto expected = text.rfind(", expected ");
    if (expected == std::string::npos || expected < prefix.size()) return std::string(prefix.substr(0, prefix.size() - 2));
    const std::string_view what = std::string_view(text).substr(prefix.size(), expected - prefix.size());
    const std::string_view kind =
        what.starts_with("floating point") ? what.substr(0, 14) : what.substr(0, what.find(' '));
    return std::string(prefix) + std::string(kind) + text.substr(expected);
  }
  return text;
}

}  // namespace

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void move_aside(const fs::path& path) {
  const std::string stem = path.string() + std::string(kBrokenSuffix) + std::to_string(now_ms());
  fs::path target = stem;
  std::error_code ec;
  for (int n = 1; fs::exists(fs::symlink_status(target, ec)); ++n) target = stem + "-" + std::to_string(n);
  fs::rename(path, target, ec);
  if (ec) {
    logger(kLogTarget)->warn(kMoveAsideFailedLog, path.string(), ec.message());
  } else {
    logger(kLogTarget)->warn(kMovedAsideLog, target.string());
  }
}

ServersFileRead read_servers_file(const fs::path& path) {
  const auto failed = [](int err) { return ServersFileRead{ServersFileRead::Kind::Failed, system_text(err)}; };
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? ServersFileRead{} : failed(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed(errno);
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  if (!S_ISREG(info.st_mode)) return ServersFileRead{ServersFileRead::Kind::Failed, "not a regular file"};
  ServersFileRead read{ServersFileRead::Kind::Text, {}};
  if (const int err = read_whole(fd.get(), read.content); err != 0) return failed(err);
  return read;
}

Result<fs::path> servers_file_path(const shell::AppHandle& app) {
  fs::path dir = app.app_data_dir();
  if (dir.empty()) return Error{fmt::format(kResolveDirFailedText, kNoDataDirText)};
  return dir / kServersFileName;
}

Result<std::string> servers_file_text(const std::vector<ServerConfig>& servers) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& server : servers) {
    list.push_back(online::records::write_record<nlohmann::ordered_json>(server));
  }
  try {
    return list.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return Error{without_content(e.what())};
  }
}

Result<std::vector<ServerConfig>> read_servers_file_text(std::string_view text) {
  auto tokens = json_tokens::tokenize(text);
  if (!tokens) return Error{without_content(tokens.error())};
  json_tokens::Cursor in(tokens.value(), json_tokens::Source::Text);
  std::vector<ServerConfig> servers;
  if (Status read = online::records::read_value(in, servers); !read) {
    return Error{without_content(read.error())};
  }
  return servers;
}

}  // namespace plovex::publishing
