#pragma once
// The host's log: one logger per target text (the module path the events belong to),
// written to standard error.

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace plovex::host {

inline constexpr std::string_view kHostLogTarget = "plovex_studio_lib";

// The logger for a target, created with the standard-error sink on first use.
[[nodiscard]] std::shared_ptr<spdlog::logger> logger_for(std::string_view target);

}  // namespace plovex::host
