#include "plovex/shell/channel.hpp"

#include "plovex/common/json_reading.hpp"
#include "plovex/shell/args.hpp"
#include "plovex/shell/command.hpp"

#include <random>
#include <set>

#include <fmt/format.h>

namespace plovex::shell {

using nlohmann::json;

namespace {
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}
}  // namespace

Result<ChannelMessage> parse_channel_message(std::string_view text, std::string_view token) {
  // Read without recursion, building only what nests at most kMaxJsonDepth deep in an
  // argument: the commands copy, compare and write their arguments recursively. The depth is
  // that of the parser's stack when a value opens: 0 for the message, 1 for "args", 2 for an
  // argument's own value.
  constexpr int kArgumentDepth = 2;
  std::string member;    // of the message, being read
  std::string argument;  // of "args", being read
  std::set<std::string> too_deep;
  const json::parser_callback_t keep = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key) {
      if (depth == 1) member = parsed.get<std::string>();
      if (depth == kArgumentDepth && member == "args") argument = parsed.get<std::string>();
      return true;
    }
    if (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start) return true;
    if (depth - kArgumentDepth < static_cast<int>(kMaxJsonDepth)) return true;
    if (member == "args") too_deep.insert(argument);
    return false;
  };
  json doc = json::parse(text, keep, /*allow_exceptions=*/false);
  if (!doc.is_object()) return Error{std::string(kMalformedMessageText)};
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) return Error{std::string(kMalformedMessageText)};
  ChannelMessage message;
  message.command = cmd->get<std::string>();
  auto args = doc.find("args");
  if (args == doc.end() || args->is_null()) {
    message.args = json::object();
  } else if (args->is_object()) {
    message.args = std::move(*args);
    for (const auto& key : too_deep) message.args[key] = too_deep_argument();
  } else {
    return Error{std::string(kMalformedMessageText)};
  }
  auto sent = doc.find("token");
  message.from_bridge = sent != doc.end() && sent->is_string() &&
                        same_secret(sent->get_ref<const std::string&>(), token);
  return message;
}

std::string new_channel_token() {
  std::random_device rd;  // the kernel's random source on Linux
  std::string out;
  for (int i = 0; i < 8; ++i) out += fmt::format("{:08x}", rd());
  return out;
}

std::string reply_json(const json& value) {
  if (auto text = json_text_of(value)) return std::move(*text);
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace plovex::shell
