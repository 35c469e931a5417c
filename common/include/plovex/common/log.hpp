#pragma once
// The program's log: one logger per target text (the module the events belong to), written
// to standard error as "[time level target] message".

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace plovex {

// The logger for a target, created with the standard-error sink on first use.
[[nodiscard]] std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace plovex
