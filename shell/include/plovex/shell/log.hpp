#pragma once
// The shell's own log events, written to standard error under the target "plovex_shell".

#include <memory>

#include <spdlog/logger.h>

namespace plovex::shell {

[[nodiscard]] spdlog::logger& shell_log();

}  // namespace plovex::shell
