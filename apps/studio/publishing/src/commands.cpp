// The ten publishing commands: the registry commands, publishing a track and the account
// commands. Each runs as a task of its own; none holds the registry lock across file or
// network work.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "plovex/publishing/commands.hpp"
#include "plovex/publishing/registry.hpp"

namespace plovex::publishing {
namespace {

using shell::CommandArgs;
using nlohmann::json;
using shell::AppHandle;
using shell::CommandResult;

// "server-" and the clock's milliseconds; when that id was already given out (two adds in one
// millisecond) or is in the registry, the next free millisecond. Called under the registry lock.
std::string next_server_id(RegistryBook& book, const PublishingState& state) {
  std::uint64_t ms = now_ms();
  if (book.last_issued_ms != 0 && ms <= book.last_issued_ms) ms = book.last_issued_ms + 1;
  std::string id;
  while (true) {
    id = "server-" + std::to_string(ms);
    const bool taken = std::any_of(state.servers.begin(), state.servers.end(),
                                   [&](const ServerEntry& e) { return e.config.id == id; });
    if (!taken) break;
    ++ms;
  }
  book.last_issued_ms = ms;
  return id;
}

Result<online::PlovexOnlineClient> chosen_client(AppHandle& app, const std::optional<std::string>& server_id) {
  return get_client_clone(app.state<Registry>(), server_id);
}

// The outcome of a client operation as the command's answer.
template <class T, class Write>
CommandResult answer(online::ApiResult<T> outcome, Write write) {
  if (!outcome) return Error{outcome.error().display()};
  return write(outcome.value());
}

template <class T>
CommandResult answer_value(online::ApiResult<T> outcome) {
  return answer(std::move(outcome), [](const T& value) { return online::records::to_value<json>(value); });
}

// The registry's records and the publish answer keep their declaration order on the wire;
// the account commands' answers are plain values, with sorted keys.

// ---- the registry commands ----------------------------------------------------------------

CommandResult list_publish_servers(AppHandle& app, const CommandArgs& /*args*/) {
  PLOVEX_TRY(auto configs, app.state<Registry>().with([](PublishingState& s) { return collect_server_configs(s.servers); }));
  return shell::json_text_reply(online::records::to_value<nlohmann::ordered_json>(configs));
}

CommandResult add_publish_server(AppHandle& app, const CommandArgs& args) {
  PLOVEX_TRY(auto name, args.required<std::string>("name"));
  PLOVEX_TRY(auto url, args.required<std::string>("url"));
  PLOVEX_TRY(auto bridge_key, args.required<std::string>("bridgeKey"));
  PLOVEX_TRY(auto keycloak_id, args.required<std::string>("keycloakId"));
  // The entry is added and saved as one step: no other save can write it before its own save
  // has succeeded, so an add answered as failed is never on disk.
  ServerConfig added;
  std::uint64_t serial = 0;
  RegistryBook& book = app.state<RegistryBook>();
  Status saved = change_and_save(
      app,
      [&](PublishingState& state) {
        added = ServerConfig{next_server_id(book, state), name, url, bridge_key, keycloak_id, state.servers.empty(),
                             true};
        state.servers.push_back(make_entry(book, added));
        serial = state.servers.back().serial;
        return true;
      },
      [&](PublishingState& state) {
        std::erase_if(state.servers, [serial](const ServerEntry& e) { return e.serial == serial; });
      });
  if (!saved) return Error{saved.error()};
  return shell::json_text_reply(online::records::write_record<nlohmann::ordered_json>(added));
}

CommandResult remove_publish_server(AppHandle& app, const CommandArgs& args) {
  PLOVEX_TRY(auto server_id, args.required<std::string>("serverId"));
  struct Removal {
    std::vector<std::pair<std::size_t, ServerEntry>> removed;  // with their former positions
    std::optional<std::uint64_t> promoted;
  };
  Removal r;
  Status saved = change_and_save(
      app,
      [&](PublishingState& state) {
        for (std::size_t i = 0; i < state.servers.size(); ++i) {
          if (state.servers[i].config.id == server_id) r.removed.emplace_back(i, state.servers[i]);
        }
        if (r.removed.empty()) return false;  // nothing changed, nothing is saved
        remove_server_entries(state.servers, server_id);
        auto& servers = state.servers;
        const bool has_default =
            std::any_of(servers.begin(), servers.end(), [](const ServerEntry& e) { return e.config.is_default; });
        if (!has_default && !servers.empty()) {
          servers.front().config.is_default = true;
          r.promoted = servers.front().serial;
        }
        return true;
      },
      [&](PublishingState& state) {
        auto& servers = state.servers;
        for (auto& entry : servers) {
          if (r.promoted && entry.serial == *r.promoted) entry.config.is_default = false;
        }
        for (auto& [position, entry] : r.removed) {
          servers.insert(servers.begin() + static_cast<std::ptrdiff_t>(std::min(position, servers.size())), entry);
        }
      });
  if (!saved) return Error{saved.error()};
  if (r.removed.empty()) return Error{fmt::format(kServerNotFoundText, server_id)};
  return json(nullptr);
}

// ---- publishing a track ---------------------------------------------------------------------

CommandResult publish_track(AppHandle& app, const CommandArgs& args) {
  PLOVEX_TRY(auto metadata, args.required_with("metadata", [](const json& value) {
    return online::read_record_value<online::PublishRequest>(value);
  }));
  PLOVEX_TRY(auto audio_path, args.required<std::string>("audioPath"));
  PLOVEX_TRY(auto stream_path, args.optional<std::string>("streamPath"));
  PLOVEX_TRY(auto artwork_path, args.optional<std::string>("artworkPath"));
  PLOVEX_TRY(auto server_id, args.optional<std::string>("serverId"));
  // The server is chosen before any file is read.
  PLOVEX_TRY(auto client, chosen_client(app, server_id));
  online::PublishFiles files;
  files.audio_path = audio_path;
  files.stream_path = stream_path;
  files.artwork_path = artwork_path;
  return answer(client.publish_track(metadata, files),
                [](const online::PublishResponse& response) {
                  return shell::json_text_reply(online::records::write_record<nlohmann::ordered_json>(response));
                });
}

// ---- the account commands -------------------------------------------------------------------

CommandResult get_catalogue(AppHandle& app, const CommandArgs& args) {
  PLOVEX_TRY(auto page, args.optional<std::uint64_t>("page"));
  PLOVEX_TRY(auto limit, args.optional<std::uint64_t>("limit"));
  PLOVEX_TRY(auto status, args.optional<std::string>("status"));
  PLOVEX_TRY(auto search, args.optional<std::string>("search"));
  PLOVEX_TRY(auto server_id, args.optional<std::string>("serverId"));
  PLOVEX_TRY(auto client, chosen_client(app, server_id));
  return answer_value(client.get_catalogue(page, limit, status, search));
}

CommandResult get_catalog_summary(AppHandle& app, const CommandArgs& args) {
  PLOVEX_TRY(auto server_id, args.optional<std::string>("serverId"));
  PLOVEX_TRY(auto client, chosen_client(app, server_id));
  return answer_value(client.get_catalog_summary());
}

CommandResult get_sales_summary(AppHandle& app, const CommandArgs& args) {
  PLOVEX_TRY(auto period, args.optional<std::string>("period"));
  PLOVEX_TRY(auto server_id, args.optional<std::string>("serverId"));
  PLOVEX_TRY(auto client, chosen_client(app, server_id));
  return answer_value(client.get_sales_summary(period));
}

CommandResult get_earnings_summary(AppHandle& app, const CommandArgs& args) {
  PLOVEX_TRY(auto server_id, args.optional<std::string>("serverId"));
  PLOVEX_TRY(auto client, chosen_client(app, server_id));
  return answer_value(client.get_earnings_summary());
}

CommandResult list_artist_profiles(AppHandle& app, const CommandArgs& args) {
  PLOVEX_TRY(auto server_id, args.optional<std::string>("serverId"));
  PLOVEX_TRY(auto client, chosen_client(app, server_id));
  return answer_value(client.list_artist_profiles());
}

CommandResult unpublish_track(AppHandle& app, const CommandArgs& args) {
  PLOVEX_TRY(auto track_id, args.required<std::string>("trackId"));
  PLOVEX_TRY(auto server_id, args.optional<std::string>("serverId"));
  PLOVEX_TRY(auto client, chosen_client(app, server_id));
  return answer(client.unpublish_track(track_id), [](const Unit&) { return json(nullptr); });
}

constexpr std::array kCommands{
    shell::AppCommand{"list_publish_servers", &list_publish_servers},
    shell::AppCommand{"add_publish_server", &add_publish_server},
    shell::AppCommand{"remove_publish_server", &remove_publish_server},
    shell::AppCommand{.name = "publish_track", .body = &publish_track, .remote = true},
    shell::AppCommand{.name = "unpublish_track", .body = &unpublish_track, .remote = true},
    shell::AppCommand{.name = "get_catalogue", .body = &get_catalogue, .remote = true},
    shell::AppCommand{.name = "get_catalog_summary", .body = &get_catalog_summary, .remote = true},
    shell::AppCommand{.name = "get_sales_summary", .body = &get_sales_summary, .remote = true},
    shell::AppCommand{.name = "get_earnings_summary", .body = &get_earnings_summary, .remote = true},
    shell::AppCommand{.name = "list_artist_profiles", .body = &list_artist_profiles, .remote = true},
};

}  // namespace

std::span<const shell::AppCommand> publishing_commands() { return kCommands; }

}  // namespace plovex::publishing
