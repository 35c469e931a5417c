#pragma once
// The registry of publishing servers, a managed state of the application.

#include <array>
#include <cstdint>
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
  // Why the registry file could not be read at start-up, when it exists but could not be read:
  // no save may replace it until it can.
  std::optional<std::string> unreadable_file;
};

// The managed state: the registry behind its lock.
using Registry = Guarded<PublishingState>;

}  // namespace plovex::publishing

namespace plovex::online {

// All seven keys are required when a ServerConfig is read; written in this order.
template <>
struct RecordSchema<publishing::ServerConfig> {
  using R = publishing::ServerConfig;
  static constexpr std::string_view name = "ServerConfig";
  static constexpr std::array fields{
      record_detail::required<&R::id>("id"),
      record_detail::required<&R::name>("name"),
      record_detail::required<&R::url>("url"),
      record_detail::required<&R::bridge_key>("bridgeKey"),
      record_detail::required<&R::keycloak_id>("keycloakId"),
      record_detail::required<&R::is_default>("isDefault"),
      record_detail::required<&R::healthy>("healthy"),
  };
};

}  // namespace plovex::online
