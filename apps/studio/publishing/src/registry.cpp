#include "plovex/publishing/registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "plovex/host/log.hpp"

namespace plovex::publishing {
namespace {

namespace fs = std::filesystem;

auto log() { return host::logger_for(kLogTarget); }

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
    log()->warn(fmt::runtime(kMoveAsideFailedLog), path.string(), ec.message());
  } else {
    log()->warn(fmt::runtime(kMovedAsideLog), target.string());
  }
}

// The whole file, or none when it is missing or cannot be read.
std::optional<std::string> read_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { (void)close_now(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const noexcept { return fd_; }
  int close_now() {
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Writes `content` to `path` whole or not at all: a temporary file beside it, created with
// mode 0600, written, flushed to disk and renamed over the old file. Answers errno on failure.
int write_atomically(const fs::path& path, std::string_view content) {
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  Descriptor file(mkostemp(temp.data(), O_CLOEXEC));  // created with mode 0600
  if (file.get() < 0) return errno;
  int failure = 0;
  if (fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) failure = errno;
  std::size_t done = 0;
  while (failure == 0 && done < content.size()) {
    const ssize_t wrote = ::write(file.get(), content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      failure = errno;
    } else {
      done += static_cast<std::size_t>(wrote);
    }
  }
  if (failure == 0 && fsync(file.get()) != 0) failure = errno;
  if (file.close_now() != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
    return failure;
  }
  // Make the rename itself durable; the file is complete either way.
  Descriptor dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)fsync(dir.get());
  return 0;
}

}  // namespace

Result<fs::path> servers_file_path(const shell::AppHandle& app) {
  fs::path dir = app.app_data_dir();
  if (dir.empty()) return Error{fmt::format(fmt::runtime(kResolveDirFailedText), kNoDataDirText)};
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
  auto tokens = online::json_tokens::tokenize(text);
  if (!tokens) return Error{without_content(tokens.error())};
  online::json_tokens::Cursor in(tokens.value(), online::json_tokens::Source::Text);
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
  auto text = read_file(path.value());
  if (!text) return;
  auto servers = read_servers_file_text(*text);
  if (!servers) {
    log()->warn(fmt::runtime(kParseFailedLog), path.value().string(), servers.error());
    move_aside(path.value());
    return;
  }
  auto loaded = app.state<Registry>().with([&](PublishingState& state) {
    for (auto& config : servers.value()) state.servers.push_back(make_entry(std::move(config)));
    log()->info(fmt::runtime(kLoadedLog), state.servers.size());
  });
  if (!loaded) log()->warn(fmt::runtime(kLockFailedLog), loaded.error());
}

namespace {

Status write_registry(shell::AppHandle& app) {
  auto configs =
      app.state<Registry>().with([](PublishingState& state) { return collect_server_configs(state.servers); });
  if (!configs) {
    log()->warn(fmt::runtime(kSaveLockFailedLog), configs.error());
    return Error{configs.error()};
  }
  auto path = servers_file_path(app);
  if (!path) {
    log()->warn(fmt::runtime(kResolvePathFailedLog), path.error());
    return Error{path.error()};
  }
  std::error_code ignored;
  fs::create_directories(path.value().parent_path(), ignored);  // a failure shows in the write
  auto text = servers_file_text(configs.value());
  if (!text) {
    log()->warn(fmt::runtime(kSerializeFailedLog), text.error());
    return Error{text.error()};
  }
  if (const int failure = write_atomically(path.value(), text.value()); failure != 0) {
    log()->warn(fmt::runtime(kWriteFailedLog), path.value().string(), system_text(failure));
    return Error{fmt::format("cannot write {}: {}", path.value().string(), system_text(failure))};
  }
  return ok_status();
}

}  // namespace

Status save_servers_to_disk(shell::AppHandle& app, const std::function<void(PublishingState&)>& undo) {
  std::lock_guard saving(save_mutex());
  Status saved = write_registry(app);
  if (!saved && undo) (void)app.state<Registry>().with(undo);
  return saved;
}

Result<online::PlovexOnlineClient> get_client_clone(Registry& registry, const std::optional<std::string>& server_id) {
  auto chosen = registry.with([&](PublishingState& state) -> Result<online::PlovexOnlineClient> {
    const auto& servers = state.servers;
    if (server_id) {
      const auto found = std::find_if(servers.begin(), servers.end(),
                                      [&](const ServerEntry& e) { return e.config.id == *server_id; });
      if (found == servers.end()) return Error{fmt::format(fmt::runtime(kServerNotFoundText), *server_id)};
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
