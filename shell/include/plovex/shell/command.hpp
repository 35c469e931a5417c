#pragma once
// What the shell's command channel hands to the application: one named command with its
// JSON arguments, and a reply that answers the page exactly once, from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A reply value is a plain JSON value, whose objects list their keys sorted. A record whose
// reply keeps the key order it was written in goes as its JSON text instead, carried in a
// binary value of this subtype; the channel sends that text as it stands.
inline constexpr std::uint64_t kJsonTextSubtype = 0x4A534F4E;

[[nodiscard]] inline nlohmann::json json_text_reply(const nlohmann::ordered_json& value) {
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kJsonTextSubtype);
}

// The JSON text of a reply made by json_text_reply, or none for a plain value.
[[nodiscard]] inline std::optional<std::string> json_text_of(const nlohmann::json& value) {
  if (!value.is_binary() || !value.get_binary().has_subtype() || value.get_binary().subtype() != kJsonTextSubtype) {
    return std::nullopt;
  }
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

struct Invocation {
  std::string name;     // the command name, as the page sent it
  nlohmann::json args;  // the arguments object (an empty object when the page sent none)
  Reply reply;
};

// The application's command handler: answers false when it does not know the name
// (the channel then answers "Command {} not found" itself); otherwise it owns the reply.
using CommandHandler = std::function<bool(AppHandle& app, Invocation invocation)>;

}  // namespace plovex::shell
