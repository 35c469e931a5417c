#include <array>
#include <span>
#include <exception>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "plovex/host/app.hpp"
#include "plovex/host/engine_commands.hpp"
#include "plovex/host/task_runtime.hpp"
#include "plovex/publishing/commands.hpp"
#include "plovex/shell/command_table.hpp"
#include "plovex/studio/context.hpp"

namespace plovex::host {

namespace {

using shell::AppCommand;
using shell::CommandArgs;

constexpr std::string_view kGreeting = "Hello {}, welcome to Plovex Studio!";

shell::CommandResult greet(shell::AppHandle& /*app*/, const CommandArgs& args) {
  PLOVEX_TRY(auto who, args.required<std::string>("name"));
  return nlohmann::json(fmt::format(kGreeting, who));
}

// The application's version, as its configuration gives it.
shell::CommandResult get_app_version(shell::AppHandle& /*app*/, const CommandArgs& /*args*/) {
  return nlohmann::json(std::string(studio::kVersion));
}

// The host's own commands: two that answer at once on the main thread, and the engine
// commands, which run on a command worker.
constexpr std::array kHostCommands{
    AppCommand{"greet", &greet, true},
    AppCommand{"get_app_version", &get_app_version, true},
    AppCommand{"ping_backend", &ping_backend},
    AppCommand{"get_backend_url", &get_backend_url},
    AppCommand{"set_backend_url", &set_backend_url},
    AppCommand{"get_backend_status", &get_backend_status},
};

}  // namespace

const Result<std::vector<AppCommand>>& command_table() {
  static const auto joined = shell::join_commands({kHostCommands, publishing::publishing_commands()});
  return joined;
}

namespace {

// Every command the dispatcher knows: the host's and the publishing module's (none when the
// two name one command alike; start-up refuses to run then).
std::span<const AppCommand> all_commands() {
  const auto& table = command_table();
  return table ? std::span<const AppCommand>(table.value()) : std::span<const AppCommand>();
}

}  // namespace

bool dispatch_command(shell::AppHandle& app, shell::Invocation invocation) {
  const AppCommand* command = shell::find_command(all_commands(), invocation.name);
  if (command == nullptr) return false;
  if (command->answers_inline) {
    invocation.reply.answer(command->body(app, CommandArgs(invocation.name, invocation.args)));
    return true;
  }
  auto reply = invocation.reply;
  // Calls to the online platform run in the pool's bounded lane: they never hold every worker.
  Status queued = spawn_task(
      [&app, body = command->body, invocation = std::move(invocation)]() mutable {
        try {
          invocation.reply.answer(body(app, CommandArgs(invocation.name, invocation.args)));
        } catch (const std::exception& e) {
          invocation.reply.reject(e.what());
        }
      },
      command->remote ? Lane::Bounded : Lane::Any);
  // Not queued: the command will never run, so the error is the only answer.
  if (!queued) reply.reject(queued.error());
  return true;
}

}  // namespace plovex::host
