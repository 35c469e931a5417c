/*
 * Hands each invoked command to whatever answers it. A name starting with "plugin:" must pass the
 * permission check, then goes to the handler that add_plugin() registered under its plugin name;
 * other names go to the application's own handler. Refusals and standard exceptions thrown by a
 * handler end as a rejected reply.
 */
#include "plovex/shell/log.hpp"
#include "plovex/shell/router.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace plovex::shell {

std::string format_text(fmt::format_string<std::string_view> text, std::string_view value) {
  return fmt::format(text, std::string_view(value));  // the argument type the format was checked for
}

void reject_not_supported(const Invocation& invocation) {
  invocation.reply.reject(format_text(kNotSupportedText, invocation.name));
}

CommandRouter::CommandRouter(std::shared_ptr<const Permissions> permissions,
                             CommandHandler app_commands)
    : permissions_(std::move(permissions)), app_commands_(std::move(app_commands)) {}

void CommandRouter::add_plugin(std::string name, PluginHandler handler) {
  // Registering a name a second time replaces the earlier handler.
  plugins_[std::move(name)] = std::move(handler);
}

void CommandRouter::route(AppHandle& app, const Caller& caller, Invocation invocation) const {
  // Copied before dispatch, because the invocation is moved into the handler while the not-found
  // answer and the catch block still need its reply and name.
  const Reply reply = invocation.reply;
  const std::string name = invocation.name;
  try {
    if (name.starts_with("plugin:")) {
      if (auto allowed = check_plugin_access(*permissions_, name, caller); !allowed) {
        reply.reject(allowed.error());
        return;
      }
      auto key = parse_plugin_key(name);
      auto it = plugins_.find(key->plugin);
      if (it == plugins_.end()) {
        reject_not_supported(invocation);
        return;
      }
      it->second(PluginCall{key->command, caller, std::move(invocation)});
      return;
    }
    if (!app_commands_ || !app_commands_(app, std::move(invocation))) {
      reply.reject(format_text(kCommandNotFoundText, name));
    }
  } catch (const std::exception& e) {
    shell_log().error("command {} failed: {}", name, e.what());
    reply.reject(fmt::format("command {} failed: {}", name, e.what()));
  }
}

}  // namespace plovex::shell
