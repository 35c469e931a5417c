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
    // Set-up runs once per process, so no handle is held yet; one that were would be let go
    // without stopping its process.
    (void)app.state<BackendProcess>().child.with([&](std::optional<ChildProcess>& slot) {
      if (slot) (void)slot->release();
      slot = std::move(child);
    });
  }
  publishing::load_servers_from_disk(app);
}

void shutdown_backend_on_exit(shell::AppHandle& app, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit) return;
  auto& held = app.state<BackendProcess>().child;
  const Status stopped = held.with([](std::optional<ChildProcess>& child) {
    if (!child) return;
    logger(kHostLogTarget)->info(kEngineShuttingDownLog, child->id());
    child->kill();
    child->wait();
  });
  // A poisoned lock leaves the engine alone: it runs on without its handle.
  if (!stopped) {
    held.with_even_if_poisoned([](std::optional<ChildProcess>& child) {
      if (child) (void)child->release();
    });
  }
}

}  // namespace plovex::host
