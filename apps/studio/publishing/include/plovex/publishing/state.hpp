#pragma once
// The registry of publishing servers, a managed state of the application.

#include <string>
#include <vector>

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
};

// One registered server.
struct ServerEntry {
  ServerConfig config;
};

struct PublishingState {
  std::vector<ServerEntry> servers;
};

}  // namespace plovex::publishing
