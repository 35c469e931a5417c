#pragma once
// The command channel's routing: a page command is either a plugin command
// ("plugin:NAME|COMMAND", checked against the page's permissions, then handed to the plugin)
// or an application command (handed to the application's handler unchecked).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "plovex/shell/command.hpp"
#include "plovex/shell/permissions.hpp"

namespace plovex::shell {

inline constexpr std::string_view kCommandNotFoundText = "Command {} not found";
inline constexpr std::string_view kNotSupportedText = "Command {} not supported";

// One plugin command that passed the access check.
struct PluginCall {
  std::string command;  // "read_file"
  Caller caller;
  Invocation invocation;  // invocation.name is the full key
};

// A plugin answers through call.invocation.reply, on any thread, exactly once.
using PluginHandler = std::function<void(PluginCall call)>;

class CommandRouter {
 public:
  CommandRouter(std::shared_ptr<const Permissions> permissions, CommandHandler app_commands);

  void add_plugin(std::string name, PluginHandler handler);

  // Runs on the main thread. Every call is answered: by the plugin, the application's
  // handler, or here with the refusal or not-found text.
  void route(AppHandle& app, const Caller& caller, Invocation invocation) const;

 private:
  std::shared_ptr<const Permissions> permissions_;
  CommandHandler app_commands_;
  std::map<std::string, PluginHandler, std::less<>> plugins_;
};

// The text of a fixed message with one "{}" replaced.
[[nodiscard]] std::string format_text(fmt::format_string<std::string_view> text, std::string_view value);

// A reply that answers "Command {} not supported" for a granted command nothing implements.
void reject_not_supported(const Invocation& invocation);

}  // namespace plovex::shell
