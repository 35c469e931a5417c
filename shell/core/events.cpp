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
Result<std::string> event_name(const json& args, std::string_view command) {
  auto name = arg_string(args, "event", command);
  if (!name) return Error{name.error()};
  if (!is_valid_event_name(name.value())) {
    return Error{fmt::format("invalid event name {}: only letters, digits, -, /, : and _", json(name.value()).dump())};
  }
  return name;
}
}  // namespace

CommandResult EventBus::listen(const std::string& window, const json& args) {
  auto name = event_name(args, "listen");
  if (!name) return Error{name.error()};
  auto handler = arg_u64(args, "handler", "listen");
  if (!handler) return Error{handler.error()};
  std::lock_guard lock(mutex_);
  auto id = next_id_++;
  listeners_.emplace(id, Listener{window, name.value(), handler.value()});
  return json(id);
}

CommandResult EventBus::unlisten(const json& args) {
  auto name = event_name(args, "unlisten");
  if (!name) return Error{name.error()};
  auto id = arg_u64(args, "eventId", "unlisten");
  if (!id) return Error{id.error()};
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id.value());
  if (it != listeners_.end() && it->second.event == name.value()) listeners_.erase(it);
  return json(nullptr);
}

Result<std::vector<EventDelivery>> EventBus::emit(const json& args, std::string_view command) {
  auto name = event_name(args, command);
  if (!name) return Error{name.error()};
  std::optional<std::string> target;
  if (command == "emit_to") {
    auto t = arg_string(args, "target", command);
    if (!t) return Error{t.error()};
    target = t.value();
  }
  json payload = args.contains("payload") ? args["payload"] : json(nullptr);
  std::vector<EventDelivery> out;
  std::lock_guard lock(mutex_);
  for (const auto& [id, l] : listeners_) {
    if (l.event != name.value() || (target && l.window != *target)) continue;
    out.push_back({l.window, l.handler, json{{"event", l.event}, {"id", id}, {"payload", payload}}});
  }
  return out;
}

void EventBus::forget_window(const std::string& window) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.window == window; });
}

}  // namespace plovex::shell
