#pragma once
// What the shell's command channel hands to the application: one named command with its
// JSON arguments, and a reply that answers the page exactly once, from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "plovex/common/result.hpp"

namespace plovex::shell {

class AppHandle;

using CommandResult = Result<nlohmann::json>;

// Copyable; every copy answers the same call. The first answer wins, later ones are ignored.
// The sink is called on whatever thread answers: the channel posts it to the main loop itself.
class Reply {
 public:
  using Sink = std::function<void(CommandResult)>;

  Reply() = default;
  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(nlohmann::json value) const { answer(CommandResult(std::move(value))); }
  void reject(std::string message) const { answer(CommandResult(Error{std::move(message)})); }

  void answer(CommandResult result) const {
    if (!state_) return;
    Sink sink;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->answered) return;
      state_->answered = true;
      sink = std::move(state_->sink);
    }
    if (sink) sink(std::move(result));
  }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    std::mutex mutex;
    bool answered = false;
    Sink sink;
  };
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string name;     // the command name, as the page sent it
  nlohmann::json args;  // the arguments object (an empty object when the page sent none)
  Reply reply;
};

// The application's command handler: answers false when it does not know the name
// (the channel then answers "Command {} not found" itself); otherwise it owns the reply.
using CommandHandler = std::function<bool(AppHandle& app, Invocation invocation)>;

}  // namespace plovex::shell
