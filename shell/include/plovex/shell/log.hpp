#pragma once
// The shell's own log events, written to standard error under the target "plovex_shell".

#include <string_view>

#include <spdlog/logger.h>

#include "plovex/common/log.hpp"

namespace plovex::shell {

inline constexpr std::string_view kShellLogTarget = "plovex_shell";

[[nodiscard]] inline spdlog::logger& shell_log() { return *logger(kShellLogTarget); }

}  // namespace plovex::shell
