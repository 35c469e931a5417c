#pragma once
// Calling the dispatcher as the command channel does and waiting for the page's answer.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "plovex/host/app.hpp"
#include "plovex/shell/app_handle.hpp"
#include "plovex/shell/command.hpp"
#include "plovex/shell/router.hpp"

namespace plovex::host::testing {

// An application with the host's managed states registered.
class TestApp : public shell::AppHandle {
 public:
  TestApp() : shell::AppHandle("ai.corvenholt.plovexstudio") { register_managed_states(*this); }
};

// One dispatched call: whether the name was known, and the answer once it arrives.
struct Call {
  bool known = false;
  std::future<shell::CommandResult> answer;
  // Kept here too, so an unanswered call stays pending instead of breaking the promise.
  std::shared_ptr<std::promise<shell::CommandResult>> promise;

  // The answer, or none when it did not come within `limit`.
  std::optional<shell::CommandResult> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }
};

inline Call dispatch(shell::AppHandle& app, std::string name, nlohmann::json args = nlohmann::json::object()) {
  auto promise = std::make_shared<std::promise<shell::CommandResult>>();
  Call call;
  call.answer = promise->get_future();
  call.promise = promise;
  shell::Reply reply([promise](shell::CommandResult result) { promise->set_value(std::move(result)); });
  call.known = dispatch_command(app, shell::Invocation{std::move(name), std::move(args), reply});
  return call;
}

// The same call sent through the shell's command channel router, as the page's command
// reaches the host: an unknown name is answered by the channel itself.
inline Call route(shell::AppHandle& app, std::string name, nlohmann::json args = nlohmann::json::object()) {
  static const shell::CommandRouter router(std::make_shared<const shell::Permissions>(), dispatch_command);
  auto promise = std::make_shared<std::promise<shell::CommandResult>>();
  Call call;
  call.answer = promise->get_future();
  call.promise = promise;
  shell::Reply reply([promise](shell::CommandResult result) { promise->set_value(std::move(result)); });
  router.route(app, shell::Caller{"main", true}, shell::Invocation{std::move(name), std::move(args), reply});
  call.known = true;
  return call;
}

}  // namespace plovex::host::testing
