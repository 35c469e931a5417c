#pragma once
// The application context: configuration, package details, window icon, the interface's
// files and the page's permissions. Built once from constants at start-up; read-only after.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plovex/common/result.hpp"
#include "plovex/interface/assets.hpp"
#include "plovex/shell/context.hpp"
#include "plovex/shell/permissions.hpp"

namespace plovex::studio {

inline constexpr std::string_view kProductName = "Plovex Studio";
inline constexpr std::string_view kVersion = PLOVEX_VERSION;  // the project's, from CMakeLists.txt
inline constexpr std::string_view kIdentifier = "ai.corvenholt.plovexstudio";
inline constexpr std::string_view kWindowTitle = "Plovex Music Studio";

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  // "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with numbers without leading zeros.
  static Result<SemanticVersion> parse(std::string_view text);
};

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<shell::WindowConfig> windows;
  std::optional<std::string> content_security_policy;            // none
  std::vector<std::pair<std::string, std::string>> extra_headers;  // none
  bool global_script_api = false;  // the page gets the shell's bridge only
  bool asset_protocol = false;
  bool freeze_prototype = false;
  std::string dev_url;        // build setting
  std::string frontend_dist;  // build setting
  std::vector<std::string> bundle_icons;
};

using InterfacePermissions = shell::Permissions;

struct ApplicationContext {
  ApplicationConfig config;
  PackageDetails package;
  shell::WindowIcon icon;
  interface::InterfaceAssets assets;
  InterfacePermissions permissions;

  // What the window shell is built with.
  [[nodiscard]] shell::ShellContext shell_context() const;
};

// Fills the context from the built-in constants and takes the interface's files. Throws when
// a constant does not parse (the version as a semantic version, the development URL).
[[nodiscard]] ApplicationContext build_application_context(interface::InterfaceAssets assets);

// The page's permissions: 102 allowed command keys for window "main", and the file scope.
[[nodiscard]] InterfacePermissions interface_permissions();

// True for an absolute URL with a scheme and a host ("http://localhost:1420/").
[[nodiscard]] bool is_valid_url(std::string_view text);

}  // namespace plovex::studio
