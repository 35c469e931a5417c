#include <array>
#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "plovex/host/app.hpp"
#include "plovex/host/args.hpp"
#include "plovex/host/engine_commands.hpp"
#include "plovex/host/task_runtime.hpp"
#include "plovex/publishing/commands.hpp"
#include "plovex/studio/context.hpp"


namespace plovex::host {

namespace {

using Body = shell::CommandResult (*)(shell::AppHandle&, const CommandArgs&);

struct HostCommand {
  std::string_view name;
  Body body;
};

// The asynchronous host commands with bodies of their own.
constexpr std::array kHostCommands{
    HostCommand{"ping_backend", &ping_backend},
    HostCommand{"get_backend_url", &get_backend_url},
    HostCommand{"set_backend_url", &set_backend_url},
    HostCommand{"get_backend_status", &get_backend_status},
};

Body find_body(std::string_view name) {
  for (const auto& command : kHostCommands) {
    if (command.name == name) return command.body;
  }
  // The ten publishing commands have their bodies in the publishing module.
  return publishing::publishing_command(name).value_or(nullptr);
}

}  // namespace

bool dispatch_command(shell::AppHandle& app, shell::Invocation invocation) {
  const std::string& name = invocation.name;
  if (name == "greet") {
    auto who = CommandArgs(name, std::move(invocation.args)).required<std::string>("name");
    if (!who) {
      invocation.reply.reject(who.error());
    } else {
      invocation.reply.resolve(fmt::format(fmt::runtime(kGreeting), who.value()));
    }
    return true;
  }
  if (name == "get_app_version") {
    // The application's version, as its configuration gives it.
    invocation.reply.resolve(std::string(studio::kVersion));
    return true;
  }
  Body body = find_body(name);
  if (body == nullptr) return false;
  auto reply = invocation.reply;
  Status queued = spawn_task([&app, body, invocation = std::move(invocation)]() mutable {
    try {
      CommandArgs args(std::move(invocation.name), std::move(invocation.args));
      invocation.reply.answer(body(app, args));
    } catch (const std::exception& e) {
      invocation.reply.reject(e.what());
    }
  });
  // Not queued: the command will never run, so the error is the only answer.
  if (!queued) reply.reject(queued.error());
  return true;
}

}  // namespace plovex::host
