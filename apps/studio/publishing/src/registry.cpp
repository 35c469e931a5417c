#include "plovex/publishing/registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "plovex/common/log.hpp"
#include "plovex/common/fd.hpp"
#include "plovex/common/files.hpp"

namespace plovex::publishing {
namespace {

namespace fs = std::filesystem;

auto log() { return logger(kLogTarget); }

// Log lines. None of them quotes the file's content: it holds the bridge keys.
constexpr std::string_view kParseFailedLog = "Failed to parse {}: {}";
constexpr std::string_view kMovedAsideLog = "Kept the unreadable servers file as {}";
constexpr std::string_view kMoveAsideFailedLog = "Could not move {} aside: {}";
constexpr std::string_view kLockFailedLog = "Failed to lock PublishingState: {}";
constexpr std::string_view kLoadedLog = "Loaded {} publish server(s) from disk";
constexpr std::string_view kSaveLockFailedLog = "Failed to lock PublishingState for save: {}";
constexpr std::string_view kResolvePathFailedLog = "Cannot resolve servers file path: {}";
constexpr std::string_view kSerializeFailedLog = "Failed to serialize publish servers: {}";
constexpr std::string_view kWriteFailedLog = "Failed to write publish servers to {}: {}";
constexpr std::string_view kReadFailedLog = "Failed to read {}: {}; it is left as it is, and no change is saved until it can be read";

std::string system_text(int code) { return std::system_category().message(code); }

// Saves run one at a time: each copies the registry after the previous one has written, so
// the file always ends with the latest registry and never with a mixture of two writes.
std::mutex& save_mutex() {
  static std::mutex mutex;
  return mutex;
}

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

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Moves a file that could not be read as servers out of the way, so no save replaces it.
void move_aside(const fs::path& path) {
  const std::string stem = path.string() + std::string(kBrokenSuffix) + std::to_string(now_ms());
  fs::path target = stem;
  std::error_code ec;
  for (int n = 1; fs::exists(fs::symlink_status(target, ec)); ++n) target = stem + "-" + std::to_string(n);
  fs::rename(path, target, ec);
  if (ec) {
    log()->warn(kMoveAsideFailedLog, path.string(), ec.message());
  } else {
    log()->warn(kMovedAsideLog, target.string());
  }
}

// What reading the registry file gave.
struct FileRead {
  enum class Kind { Missing, Text, Failed } kind = Kind::Missing;
  std::string content;  // the text, or why it could not be read
};

// Only "no such file" means that there is no registry file. Anything but a regular file is
// refused without blocking on it.
FileRead read_file(const fs::path& path) {
  const auto failed = [](int err) { return FileRead{FileRead::Kind::Failed, system_text(err)}; };
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? FileRead{} : failed(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed(errno);
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  if (!S_ISREG(info.st_mode)) return FileRead{FileRead::Kind::Failed, "not a regular file"};
  FileRead read{FileRead::Kind::Text, {}};
  if (const int err = read_whole(fd.get(), read.content); err != 0) return failed(err);
  return read;
}

}  // namespace

Result<fs::path> servers_file_path(const shell::AppHandle& app) {
  fs::path dir = app.app_data_dir();
  if (dir.empty()) return Error{fmt::format(kResolveDirFailedText, kNoDataDirText)};
  return dir / kServersFileName;
}

Result<std::string> servers_file_text(const std::vector<ServerConfig>& servers) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& server : servers) {
    list.push_back(online::record_detail::write_record<nlohmann::ordered_json>(server));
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
  if (Status read = online::record_detail::read_value(in, servers); !read) {
    return Error{without_content(read.error())};
  }
  return servers;
}

online::PlovexOnlineClient build_client(const ServerConfig& config) {
  return online::PlovexOnlineClient(config.url).with_bridge_key(config.bridge_key).with_keycloak_id(config.keycloak_id);
}

ServerEntry make_entry(ServerConfig config) {
  static std::atomic<std::uint64_t> next_serial{1};
  auto client = build_client(config);
  return ServerEntry{std::move(config), std::move(client), next_serial++};
}

void load_servers_from_disk(shell::AppHandle& app) {
  auto path = servers_file_path(app);
  if (!path) return;
  const FileRead file = read_file(path.value());
  if (file.kind == FileRead::Kind::Missing) return;
  if (file.kind == FileRead::Kind::Failed) {
    log()->warn(kReadFailedLog, path.value().string(), file.content);
    auto noted = app.state<Registry>().with([&](PublishingState& state) { state.unreadable_file = file.content; });
    if (!noted) log()->warn(kLockFailedLog, noted.error());
    return;
  }
  auto servers = read_servers_file_text(file.content);
  if (!servers) {
    log()->warn(kParseFailedLog, path.value().string(), servers.error());
    move_aside(path.value());
    return;
  }
  auto loaded = app.state<Registry>().with([&](PublishingState& state) {
    for (auto& config : servers.value()) state.servers.push_back(make_entry(std::move(config)));
    log()->info(kLoadedLog, state.servers.size());
  });
  if (!loaded) log()->warn(kLockFailedLog, loaded.error());
}

namespace {

// A registry file that could not be read at start-up: read again now. While it still cannot
// be read, the save is refused; once it can, its servers join the registry first, in their
// order, as the start-up would have loaded them.
Status take_in_unreadable_file(shell::AppHandle& app, const fs::path& path) {
  auto pending = app.state<Registry>().with([](PublishingState& state) { return state.unreadable_file; });
  if (!pending) return Error{pending.error()};
  if (!pending.value()) return ok_status();
  const FileRead file = read_file(path);
  if (file.kind == FileRead::Kind::Failed) {
    const std::string reason = fmt::format(kUnreadableText, path.string(), file.content);
    log()->warn("{}", reason);
    return Error{reason};
  }
  std::vector<ServerConfig> found;
  if (file.kind == FileRead::Kind::Text) {
    auto servers = read_servers_file_text(file.content);
    if (servers) {
      found = std::move(servers).value();
    } else {
      log()->warn(kParseFailedLog, path.string(), servers.error());
      move_aside(path);
    }
  }
  return app.state<Registry>().with([&](PublishingState& state) {
    std::vector<ServerEntry> entries;
    for (auto& config : found) entries.push_back(make_entry(std::move(config)));
    state.servers.insert(state.servers.begin(), std::make_move_iterator(entries.begin()),
                         std::make_move_iterator(entries.end()));
    state.unreadable_file.reset();
  });
}

Status write_registry(shell::AppHandle& app) {
  auto path = servers_file_path(app);
  if (path) {
    if (Status taken = take_in_unreadable_file(app, path.value()); !taken) return taken;
  }
  auto configs =
      app.state<Registry>().with([](PublishingState& state) { return collect_server_configs(state.servers); });
  if (!configs) {
    log()->warn(kSaveLockFailedLog, configs.error());
    return Error{configs.error()};
  }
  if (!path) {
    log()->warn(kResolvePathFailedLog, path.error());
    return Error{path.error()};
  }
  std::error_code ignored;
  fs::create_directories(path.value().parent_path(), ignored);  // a failure shows in the write
  auto text = servers_file_text(configs.value());
  if (!text) {
    log()->warn(kSerializeFailedLog, text.error());
    return Error{text.error()};
  }
  if (const int failure = write_file_atomically(path.value(), text.value(), S_IRUSR | S_IWUSR); failure != 0) {
    log()->warn(kWriteFailedLog, path.value().string(), system_text(failure));
    return Error{fmt::format("cannot write {}: {}", path.value().string(), system_text(failure))};
  }
  return ok_status();
}

}  // namespace

Status save_servers_to_disk(shell::AppHandle& app) {
  std::lock_guard saving(save_mutex());
  return write_registry(app);
}

Status change_and_save(shell::AppHandle& app, const std::function<bool(PublishingState&)>& change,
                       const std::function<void(PublishingState&)>& undo) {
  std::lock_guard saving(save_mutex());
  auto changed = app.state<Registry>().with(change);
  if (!changed) return Error{changed.error()};
  if (!changed.value()) return ok_status();
  Status saved = write_registry(app);
  if (saved) return saved;
  (void)app.state<Registry>().with(undo);
  return Error{fmt::format(kSaveFailedText, saved.error())};
}

Result<online::PlovexOnlineClient> get_client_clone(Registry& registry, const std::optional<std::string>& server_id) {
  auto chosen = registry.with([&](PublishingState& state) -> Result<online::PlovexOnlineClient> {
    const auto& servers = state.servers;
    if (server_id) {
      const auto found = std::find_if(servers.begin(), servers.end(),
                                      [&](const ServerEntry& e) { return e.config.id == *server_id; });
      if (found == servers.end()) return Error{fmt::format(kServerNotFoundText, *server_id)};
      return found->client;
    }
    if (servers.empty()) return Error{std::string(kNoServersText)};
    const auto first_default =
        std::find_if(servers.begin(), servers.end(), [](const ServerEntry& e) { return e.config.is_default; });
    return first_default == servers.end() ? servers.front().client : first_default->client;
  });
  if (!chosen) return Error{chosen.error()};
  return std::move(chosen).value();
}

std::vector<ServerConfig> collect_server_configs(const std::vector<ServerEntry>& servers) {
  std::vector<ServerConfig> configs;
  configs.reserve(servers.size());
  for (const auto& entry : servers) configs.push_back(entry.config);
  return configs;
}

void remove_server_entries(std::vector<ServerEntry>& servers, std::string_view server_id) {
  std::erase_if(servers, [&](const ServerEntry& e) { return e.config.id == server_id; });
}

}  // namespace plovex::publishing
