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
#include "plovex/common/files.hpp"
#include "plovex/publishing/servers_file.hpp"

namespace plovex::publishing {
namespace {

namespace fs = std::filesystem;

// Log lines. None of them quotes the file's content: it holds the bridge keys.
constexpr std::string_view kParseFailedLog = "Failed to parse {}: {}";
constexpr std::string_view kLockFailedLog = "Failed to lock PublishingState: {}";
constexpr std::string_view kLoadedLog = "Loaded {} publish server(s) from disk";
constexpr std::string_view kSaveLockFailedLog = "Failed to lock PublishingState for save: {}";
constexpr std::string_view kResolvePathFailedLog = "Cannot resolve servers file path: {}";
constexpr std::string_view kSerializeFailedLog = "Failed to serialize publish servers: {}";
constexpr std::string_view kWriteFailedLog = "Failed to write publish servers to {}: {}";
constexpr std::string_view kLeftTemporaryLog = "Removed {}, left behind by a save that did not finish";
constexpr std::string_view kReadFailedLog = "Failed to read {}: {}; it is left as it is, and no change is saved until it can be read";

}  // namespace

online::PlovexOnlineClient build_client(const ServerConfig& config) {
  return online::PlovexOnlineClient(config.url).with_bridge_key(config.bridge_key).with_keycloak_id(config.keycloak_id);
}

ServerEntry make_entry(RegistryBook& book, ServerConfig config) {
  auto client = build_client(config);
  return ServerEntry{std::move(config), std::move(client), book.next_serial++};
}

void load_servers_from_disk(shell::AppHandle& app) {
  auto path = servers_file_path(app);
  if (!path) return;
  RegistryBook& book = app.state<RegistryBook>();
  // A save ended half-way (the process was killed) leaves its temporary file, which holds the
  // whole list with the bridge keys.
  for (const auto& left : remove_left_temporaries(path.value().parent_path(), path.value().filename().string())) {
    logger(kLogTarget)->info(kLeftTemporaryLog, (path.value().parent_path() / left).string());
  }
  const ServersFileRead file = read_servers_file(path.value());
  if (file.kind == ServersFileRead::Kind::Missing) return;
  if (file.kind == ServersFileRead::Kind::Failed) {
    logger(kLogTarget)->warn(kReadFailedLog, path.value().string(), file.content);
    std::lock_guard saving(book.save_mutex);
    book.unreadable_file = file.content;
    return;
  }
  auto servers = read_servers_file_text(file.content);
  if (!servers) {
    logger(kLogTarget)->warn(kParseFailedLog, path.value().string(), servers.error());
    move_aside(path.value());
    return;
  }
  auto loaded = app.state<Registry>().with([&](PublishingState& state) {
    for (auto& config : servers.value()) state.servers.push_back(make_entry(book, std::move(config)));
    logger(kLogTarget)->info(kLoadedLog, state.servers.size());
  });
  if (!loaded) logger(kLogTarget)->warn(kLockFailedLog, loaded.error());
}

namespace {

// A registry file that could not be read at start-up: read again now. While it still cannot
// be read, the save is refused; once it can, its servers join the registry first, in their
// order, as the start-up would have loaded them. Called with the book's save_mutex held.
Status take_in_unreadable_file(shell::AppHandle& app, RegistryBook& book, const fs::path& path) {
  if (!book.unreadable_file) return ok_status();
  const ServersFileRead file = read_servers_file(path);
  if (file.kind == ServersFileRead::Kind::Failed) {
    const std::string reason = fmt::format(kUnreadableText, path.string(), file.content);
    logger(kLogTarget)->warn("{}", reason);
    return Error{reason};
  }
  std::vector<ServerConfig> found;
  if (file.kind == ServersFileRead::Kind::Text) {
    auto servers = read_servers_file_text(file.content);
    if (servers) {
      found = std::move(servers).value();
    } else {
      logger(kLogTarget)->warn(kParseFailedLog, path.string(), servers.error());
      move_aside(path);
    }
  }
  Status taken = app.state<Registry>().with([&](PublishingState& state) {
    std::vector<ServerEntry> entries;
    for (auto& config : found) entries.push_back(make_entry(book, std::move(config)));
    state.servers.insert(state.servers.begin(), std::make_move_iterator(entries.begin()),
                         std::make_move_iterator(entries.end()));
  });
  if (taken) book.unreadable_file.reset();
  return taken;
}

// Writes the registry as it is now. Called with the book's save_mutex held.
Status write_registry(shell::AppHandle& app, RegistryBook& book) {
  auto path = servers_file_path(app);
  if (path) {
    if (Status taken = take_in_unreadable_file(app, book, path.value()); !taken) return taken;
  }
  auto configs =
      app.state<Registry>().with([](PublishingState& state) { return collect_server_configs(state.servers); });
  if (!configs) {
    logger(kLogTarget)->warn(kSaveLockFailedLog, configs.error());
    return Error{configs.error()};
  }
  if (!path) {
    logger(kLogTarget)->warn(kResolvePathFailedLog, path.error());
    return Error{path.error()};
  }
  std::error_code ignored;
  fs::create_directories(path.value().parent_path(), ignored);  // a failure shows in the write
  auto text = servers_file_text(configs.value());
  if (!text) {
    logger(kLogTarget)->warn(kSerializeFailedLog, text.error());
    return Error{text.error()};
  }
  if (const int failure = write_file_atomically(path.value(), text.value(), S_IRUSR | S_IWUSR); failure != 0) {
    logger(kLogTarget)->warn(kWriteFailedLog, path.value().string(), std::system_category().message(failure));
    return Error{fmt::format("cannot write {}: {}", path.value().string(), std::system_category().message(failure))};
  }
  return ok_status();
}

}  // namespace

Status save_servers_to_disk(shell::AppHandle& app) {
  RegistryBook& book = app.state<RegistryBook>();
  std::lock_guard saving(book.save_mutex);
  return write_registry(app, book);
}

Status change_and_save(shell::AppHandle& app, const std::function<bool(PublishingState&)>& change,
                       const std::function<void(PublishingState&)>& undo) {
  RegistryBook& book = app.state<RegistryBook>();
  std::lock_guard saving(book.save_mutex);
  // The change sees the registry with the servers of a file that could not be read before (an
  // add decides "default" from it), and is refused while the file still cannot be read.
  if (book.unreadable_file) {
    if (auto path = servers_file_path(app); path) {
      if (Status taken = take_in_unreadable_file(app, book, path.value()); !taken) {
        return Error{fmt::format(kSaveFailedText, taken.error())};
      }
    }
  }
  PLOVEX_TRY(const bool changed, app.state<Registry>().with(change));
  if (!changed) return ok_status();
  Status saved = write_registry(app, book);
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
