#pragma once
// The event plugin's registry: which page listeners (by window and handler id) wait for
// which event name, and to whom an emitted event goes.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plovex/shell/command.hpp"

namespace plovex::shell {

// One delivery: call handler `handler` in window `window` with {event, id, payload}.
struct EventDelivery {
  std::string window;
  std::uint64_t handler = 0;
  nlohmann::json message;
};

class EventBus {
 public:
  // listen {event, handler}: answers the listener's id.
  CommandResult listen(const std::string& window, const nlohmann::json& args);
  // unlisten {event, eventId}: answers null (also for an id that is already gone).
  CommandResult unlisten(const nlohmann::json& args);
  // emit {event, payload?} to every window; emit_to {target, event, payload?} to one window.
  // Answers the deliveries to make (the reply of the command itself is null).
  Result<std::vector<EventDelivery>> emit(const nlohmann::json& args, std::string_view command);

  // A page that goes away (reload, navigation, window closed) takes its listeners with it.
  void forget_window(const std::string& window);

 private:
  struct Listener {
    std::string window;
    std::string event;
    std::uint64_t handler;
  };
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
};

// Event names: letters, digits, "-", "/", ":" and "_", at least one character.
[[nodiscard]] bool is_valid_event_name(std::string_view name);

}  // namespace plovex::shell
