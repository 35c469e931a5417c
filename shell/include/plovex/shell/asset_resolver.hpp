#pragma once
// Serving the embedded interface under the private scheme: one request URI in, one
// response out. Pure logic, no GTK or WebKit types, so it is tested and fuzzed directly.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plovex::shell {

struct AssetResponse {
  int status = 200;
  // Headers in the order they are sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string mime_type;
};

// Looks a table key ("/index.html") up and answers the file's bytes, or nothing.
using AssetLookup = std::function<std::optional<std::string>(std::string_view key)>;

class AssetResolver {
 public:
  // origin: the page's origin, "SCHEME://localhost".
  AssetResolver(std::string origin, AssetLookup lookup);

  [[nodiscard]] AssetResponse resolve(std::string_view uri) const;
  [[nodiscard]] const std::string& origin() const noexcept { return origin_; }

 private:
  std::string origin_;
  AssetLookup lookup_;
};

// Percent-decodes text as UTF-8; every invalid sequence becomes U+FFFD.
[[nodiscard]] std::string percent_decode_lossy(std::string_view text);

// The MIME type of a served file, from the requested path and the bytes served for it.
[[nodiscard]] std::string mime_type_for(std::string_view requested_path, std::string_view bytes);

// The type by the text after the last "." of the path.
[[nodiscard]] std::string_view mime_type_by_extension(std::string_view path);

}  // namespace plovex::shell
