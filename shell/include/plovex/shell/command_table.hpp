#pragma once
// Commands as tables: each entry is a name and a body (and whatever else its table needs,
// such as whether it answers inline). A plugin or the host looks its command up by name
// instead of comparing strings one by one.

#include <initializer_list>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "plovex/shell/app_handle.hpp"
#include "plovex/shell/args.hpp"
#include "plovex/shell/command.hpp"

namespace plovex::shell {

template <class Body>
struct NamedCommand {
  std::string_view name;
  Body body;
};

// The entry named `name` in `table` (anything whose elements have a `name`), or null.
template <class Table>
[[nodiscard]] constexpr auto find_command(const Table& table, std::string_view name) -> decltype(&*std::begin(table)) {
  for (const auto& entry : table) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// A command of the application (without plugin prefix): its body reads its arguments and
// answers its result or an error text. One that answers inline runs at once on the thread
// that received it; every other one runs on a command worker. One that waits on a remote
// service may hold only some of the workers, so that the others stay free for the rest.
using CommandBody = CommandResult (*)(AppHandle& app, const CommandArgs& args);
struct AppCommand {
  std::string_view name;
  CommandBody body;
  bool answers_inline = false;
  bool remote = false;
};

// The tables joined into one, in order. A name found twice is an error: a lookup would only
// ever find the first.
[[nodiscard]] inline Result<std::vector<AppCommand>> join_commands(std::initializer_list<std::span<const AppCommand>> tables) {
  std::vector<AppCommand> joined;
  for (const auto& table : tables) {
    for (const auto& command : table) {
      if (find_command(joined, command.name) != nullptr) {
        return Error{fmt::format("the command {} is defined twice", command.name)};
      }
      joined.push_back(command);
    }
  }
  return joined;
}

}  // namespace plovex::shell
