#pragma once
// The host's hooks on the application: managed states, set-up, the exit handler and the
// command dispatcher. The window shell calls these; none of them touches GTK.

#include <vector>

#include "plovex/common/result.hpp"
#include "plovex/shell/app_handle.hpp"
#include "plovex/shell/command.hpp"
#include "plovex/shell/command_table.hpp"
#include "plovex/shell/run_event.hpp"

namespace plovex::host {

// Registers BackendConfig ("http://localhost:8000"), PublishingState (no servers) and
// BackendProcess (no child), in this order.
void register_managed_states(shell::AppHandle& app);

// The set-up hook: adopts or starts the engine, then loads the publishing registry.
// Never fails.
void setup_app(shell::AppHandle& app);

// The run-event callback: on the exit event, kills and reaps the engine child this run
// started. Every other event is ignored.
void shutdown_backend_on_exit(shell::AppHandle& app, shell::RunEvent event);

// Every command the dispatcher knows, the host's and the publishing module's joined; an error
// when a name is defined twice (start-up then refuses to run).
[[nodiscard]] const Result<std::vector<shell::AppCommand>>& command_table();

// The application's command handler: false for a name that is not a host command;
// otherwise the reply is answered exactly once, at once or from a worker thread.
bool dispatch_command(shell::AppHandle& app, shell::Invocation invocation);

}  // namespace plovex::host
