// The command channel's input from the page: the message reader, the access check, the file
// scope and the open rule, with their promises checked on every input.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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
