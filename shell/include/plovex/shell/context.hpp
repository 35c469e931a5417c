#pragma once
// What the application hands to the shell when it is built: its identity, its windows,
// the window icon, the page's permissions and the files the private scheme serves.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plovex/shell/asset_resolver.hpp"
#include "plovex/shell/permissions.hpp"

namespace plovex::shell {

// The private scheme and the page's origin.
inline constexpr std::string_view kScheme = "plovex";
inline constexpr std::string_view kOrigin = "plovex://localhost";

// One window. Sizes are logical pixels; unset limits mean none.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // relative to the page's origin
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool create = true;  // created when the loop starts
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

struct ShellContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  WindowIcon icon;
  std::shared_ptr<const Permissions> permissions;
  AssetLookup assets;
};

}  // namespace plovex::shell
