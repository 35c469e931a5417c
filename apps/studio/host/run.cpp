// The application's start-up: assembles the window shell with the host's states and hooks,
// builds the application context on its own thread, and runs the event loop.

#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plovex/host/app.hpp"
#include "plovex/host/log.hpp"
#include "plovex/interface/assets.hpp"
#include "plovex/shell/application.hpp"
#include "plovex/shell/startup.hpp"
#include "plovex/studio/context.hpp"

namespace plovex::host {

void run() {
  shell::AppBuilder builder{std::string(studio::kIdentifier)};
  builder.plugin(shell::Plugin::Shell).plugin(shell::Plugin::Fs).plugin(shell::Plugin::Dialog);
  register_managed_states(builder.handle());
  builder.setup(setup_app).invoke_handler(dispatch_command);

  interface::InterfaceAssets assets = interface::InterfaceAssets::embedded();
  auto context = shell::build_on_context_thread<studio::ApplicationContext>(
      [&assets] { return studio::build_application_context(std::move(assets)); });

  auto app = builder.build(context.shell_context());
  if (!app) {
    std::fprintf(stderr, "error while building Plovex Studio: %s\n", app.error().c_str());
    std::exit(shell::kFatalExitStatus);
  }
  logger_for(kHostLogTarget)->info("Plovex Studio {} starting", studio::kVersion);
  app.value()->run(shutdown_backend_on_exit);
}

}  // namespace plovex::host
