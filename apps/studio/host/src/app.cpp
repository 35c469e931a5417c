#include "plovex/host/app.hpp"

#include <fmt/format.h>

#include "plovex/host/engine.hpp"
#include "plovex/host/log.hpp"
#include "plovex/host/states.hpp"
#include "plovex/publishing/commands.hpp"
#include "plovex/publishing/state.hpp"

namespace plovex::host {

constexpr std::string_view kEngineShuttingDownLog = "Shutting down backend (pid {})";

void register_managed_states(shell::AppHandle& app) {
  app.manage<Guarded<BackendConfig>>(BackendConfig{std::string(kDefaultEngineUrl)});
  app.manage<Guarded<publishing::PublishingState>>();
  app.manage<publishing::RegistryBook>();
  app.manage<BackendProcess>();
}

void setup_app(shell::AppHandle& app) {
  if (auto child = spawn_backend()) {
    // Set-up runs once per process, so no handle is held yet.
    (void)app.state<BackendProcess>().child.with([&](std::optional<ChildProcess>& slot) { slot = std::move(child); });
  }
  publishing::load_servers_from_disk(app);
}

void shutdown_backend_on_exit(shell::AppHandle& app, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit) return;
  // A poisoned lock leaves the engine alone.
  (void)app.state<BackendProcess>().child.with([](std::optional<ChildProcess>& child) {
    if (!child) return;
    logger(kHostLogTarget)->info(kEngineShuttingDownLog, child->id());
    child->kill();
    child->wait();
  });
}

}  // namespace plovex::host
