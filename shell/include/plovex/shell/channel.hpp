#pragma once
// The messages of the command channel as the page's bridge posts them, and the rule for who
// may send them: the top frame of an application window while it shows one of our pages.
// The bridge is injected into top frames only and carries a secret of this run; a message
// without it came from somewhere else (a sub-frame, or a page that found the raw handler).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plovex/common/result.hpp"

namespace plovex::shell {

inline constexpr std::string_view kForeignCallerText =
    "Command {} refused: only the application's own page may call it";
inline constexpr std::string_view kMalformedMessageText = "invalid command message";

struct ChannelMessage {
  std::string command;
  nlohmann::json args;  // always an object
  bool from_bridge = false;  // carried this run's secret
};

// Reads {"token": text, "cmd": text, "args": object or null}; an error for any other shape.
// Arrays and objects nested deeper than the platform records' reader reads (kMaxJsonDepth,
// counted from an argument's own value) are never built: such an argument is left as
// too_deep_argument(), which the command's reading of it refuses (plovex/shell/args.hpp).
[[nodiscard]] Result<ChannelMessage> parse_channel_message(std::string_view text,
                                                           std::string_view token);

// A fresh secret: 32 random bytes as hexadecimal text.
[[nodiscard]] std::string new_channel_token();

// The answer text of a command result, as the page's JSON reader takes it (invalid UTF-8
// in texts is replaced, never an error).
[[nodiscard]] std::string reply_json(const nlohmann::json& value);

}  // namespace plovex::shell
