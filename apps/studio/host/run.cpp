// The application's start-up: assembles the window shell with the host's states and hooks,
// builds the application context on its own thread, and runs the event loop.

#include "run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "plovex/host/app.hpp"
#include "plovex/host/log.hpp"
#include "plovex/host/task_runtime.hpp"
#include "plovex/interface/assets.hpp"
#include "plovex/shell/application.hpp"
#include "plovex/shell/startup.hpp"
#include "plovex/studio/context.hpp"

namespace plovex::host {

namespace {
constexpr std::chrono::milliseconds kWorkerGrace{2000};
}  // namespace

void run() {
  if (const auto& commands = command_table(); !commands) {
    std::fprintf(stderr, "error while building Plovex Studio: %s\n", commands.error().c_str());
    std::exit(shell::kFatalExitStatus);
  }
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
  logger(kHostLogTarget)->info("Plovex Studio {} starting", studio::kVersion);
  if (auto ran = app.value()->run(shutdown_backend_on_exit); !ran) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ran.error().c_str());
    std::exit(1);
  }
  // No command may touch the application once it is torn down: queued commands are dropped,
  // running ones get a moment to finish. One still waiting on the network then ends with the
  // process, before the teardown.
  if (!command_workers().shutdown(kWorkerGrace)) {
    logger(kHostLogTarget)->warn("commands still running at exit; ending without waiting for them");
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

}  // namespace plovex::host
