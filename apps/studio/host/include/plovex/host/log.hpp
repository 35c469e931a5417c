#pragma once
// The host's log target (the module path its events belong to); the loggers themselves come
// from plovex/common/log.hpp.

#include <string_view>

#include "plovex/common/log.hpp"

namespace plovex::host {

inline constexpr std::string_view kHostLogTarget = "plovex_studio_lib";

}  // namespace plovex::host
