#pragma once
// The registry of publishing servers, a managed state of the application.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plovex/common/guarded.hpp"
#include "plovex/online/client.hpp"
#include "plovex/online/models.hpp"

namespace plovex::publishing {

// A publishing server as the host stores it and the page shows it.
struct ServerConfig {
  std::string id;
  std::string name;
  std::string url;
  std::string bridge_key;
  std::string keycloak_id;
  bool is_default = false;
  bool healthy = false;
  bool operator==(const ServerConfig&) const = default;
};

// One registered server: its record and the platform client built from it.
struct ServerEntry {
  ServerConfig config;
  online::PlovexOnlineClient client;
  // Tells entries apart inside this process (ids need not be unique); never stored.
  std::uint64_t serial = 0;
};

struct PublishingState {
  std::vector<ServerEntry> servers;
};

// The managed state: the registry behind its lock.
using Registry = Guarded<PublishingState>;

// What the registry keeps beside PublishingState for the life of the process, a managed state
// of its own.
struct RegistryBook {
  // Saves run one at a time: each copies the registry after the previous one has written, so
  // the file always ends with the latest registry and never with a mixture of two writes.
  std::mutex save_mutex;
  // Why the registry file could not be read at start-up, when it exists but could not be
  // read: no save may replace it until it can. Guarded by save_mutex.
  std::optional<std::string> unreadable_file;
  // The milliseconds of the last server id given out. Guarded by the registry lock.
  std::uint64_t last_issued_ms = 0;
  // The serial of the next entry.
  std::atomic<std::uint64_t> next_serial{1};
};

}  // namespace plovex::publishing

namespace plovex::online {

// All seven keys are required when a ServerConfig is read; written in this order.
template <>
struct RecordSchema<publishing::ServerConfig> {
  using R = publishing::ServerConfig;
  static constexpr std::string_view name = "ServerConfig";
  static constexpr std::array fields{
      records::required<&R::id>("id"),
      records::required<&R::name>("name"),
      records::required<&R::url>("url"),
      records::required<&R::bridge_key>("bridgeKey"),
      records::required<&R::keycloak_id>("keycloakId"),
      records::required<&R::is_default>("isDefault"),
      records::required<&R::healthy>("healthy"),
  };
};

}  // namespace plovex::online
