// The command channel's input from the page: the message reader (and its depth limit), the
// access check, the file scope and the open rule, with their promises checked on every input.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plovex/common/json_reading.hpp"
#include "plovex/shell/args.hpp"
#include "plovex/shell/channel.hpp"
#include "plovex/shell/fs_scope.hpp"
#include "plovex/shell/permissions.hpp"
#include "plovex/shell/plugins.hpp"

using namespace plovex::shell;

namespace {

const Permissions& permissions() {
  static const Permissions p = [] {
    Permissions x;
    x.allowed["plugin:fs|read_file"] = {Grant{true, {"main"}}};
    x.allowed["plugin:window|title"] = {Grant{true, {"ma*"}}};
    return x;
  }();
  return p;
}

// The scope's bases do not exist, so no link can lead anywhere: what is allowed must lie
// below a base by its text alone.
const FsScope& scope() {
  static const FsScope s({"$DOWNLOAD", "$DOWNLOAD/**", "$AUDIO/*.wav"}, {"$DOWNLOAD/private/**"},
                         {{"DOWNLOAD", "/nonexistent-plovex/dl"}, {"AUDIO", "/nonexistent-plovex/music"}});
  return s;
}

bool below(const std::string& path, std::string_view base) {
  return path == base || (path.starts_with(base) && path[base.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto message = parse_channel_message(text, "secret"); message.ok()) {
    if (!message->args.is_object()) std::abort();
    // No argument nests deeper than the record reader reads: such an argument is left as the
    // value that refuses to be read.
    for (const auto& [key, value] : message->args.items()) {
      if (is_too_deep_argument(value)) continue;
      std::size_t depth = 0;
      for (const auto& token : plovex::json_tokens::tokenize(value)) {
        using plovex::json_tokens::Kind;
        if (token.kind == Kind::BeginObject || token.kind == Kind::BeginArray) ++depth;
        if (token.kind == Kind::EndObject || token.kind == Kind::EndArray) --depth;
        if (depth > plovex::kMaxJsonDepth) std::abort();
      }
    }
    (void)reply_json(message->args);
    auto access = check_plugin_access(permissions(), message->command, Caller{"main", true});
    if (access.ok() && message->command != "plugin:fs|read_file" && message->command != "plugin:window|title") {
      std::abort();
    }
  }

  if (!glob_match(text, text)) std::abort();

  if (text.find('\0') == std::string_view::npos) {
    const std::string path = "/nonexistent-plovex/" + std::string(text);
    if (scope().allows(path)) {
      const auto normal = normalize_path(path).string();
      const bool in_download = below(normal, "/nonexistent-plovex/dl") && !below(normal, "/nonexistent-plovex/dl/private");
      const bool in_audio = below(normal, "/nonexistent-plovex/music") && normal.ends_with(".wav");
      if (!in_download && !in_audio) std::abort();
    }
  }

  if (shell_open_allowed(text) && !text.starts_with("http://") && !text.starts_with("https://") &&
      !text.starts_with("mailto:") && !text.starts_with("tel:")) {
    std::abort();
  }
  return 0;
}
