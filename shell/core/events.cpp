/*
 * Keeps the event listeners of the windows and works out who receives an emitted event. A listener
 * is stored under a fresh id, which the caller needs again, with the same event name, to remove
 * it. Emitting sends nothing itself: it returns one delivery per matching listener for the caller
 * to pass on. The mutex guards the listeners and the id counter; arguments are read before it is
 * taken.
 */
#include "plovex/shell/events.hpp"

#include <cctype>

#include <fmt/format.h>

#include "plovex/shell/args.hpp"

namespace plovex::shell {

using nlohmann::json;

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

namespace {
Result<std::string> event_name(const CommandArgs& args) {
  PLOVEX_TRY(auto name, args.required<std::string>("event"));
  if (!is_valid_event_name(name)) {
    // Dumping the name as JSON shows quotes and control characters escaped in the error.
    return Error{fmt::format("invalid event name {}: only letters, digits, -, /, : and _", json(name).dump())};
  }
  return name;
}
}  // namespace

CommandResult EventBus::listen(const std::string& window, const json& args) {
  const CommandArgs read("listen", args);
  PLOVEX_TRY(auto name, event_name(read));
  PLOVEX_TRY(auto handler, read.required<std::uint64_t>("handler"));
  std::lock_guard lock(mutex_);
  auto id = next_id_++;
  listeners_.emplace(id, Listener{window, name, handler});
  return json(id);
}

CommandResult EventBus::unlisten(const json& args) {
  const CommandArgs read("unlisten", args);
  PLOVEX_TRY(auto name, event_name(read));
  PLOVEX_TRY(auto id, read.required<std::uint64_t>("eventId"));
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id);
  // An unknown id, or one registered for another event, removes nothing and still answers null.
  if (it != listeners_.end() && it->second.event == name) listeners_.erase(it);
  return json(nullptr);
}

Result<std::vector<EventDelivery>> EventBus::emit(const json& args, std::string_view command) {
  const CommandArgs read(command, args);
  PLOVEX_TRY(auto name, event_name(read));
  std::optional<std::string> target;
  // Only here is a target required; under another command name it is ignored and every window's
  // listeners can match.
  if (command == "emit_to") {
    PLOVEX_TRY(target, read.required<std::string>("target"));
  }
  PLOVEX_TRY(auto payload, read.optional<json>("payload"));
  std::vector<EventDelivery> out;
  std::lock_guard lock(mutex_);
  for (const auto& [id, l] : listeners_) {
    if (l.event != name || (target && l.window != *target)) continue;
    out.push_back({l.window, l.handler, json{{"event", l.event}, {"id", id}, {"payload", payload.value_or(nullptr)}}});
  }
  return out;
}

void EventBus::forget_window(const std::string& window) {
  std::lock_guard lock(mutex_);
  // Otherwise emit would go on producing deliveries for this window's handlers.
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.window == window; });
}

}  // namespace plovex::shell
