/*
 * Gives the program one shared logger, created on first use, which writes coloured lines to
 * stderr.
 */
#include "plovex/shell/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace plovex::shell {

spdlog::logger& shell_log() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    // spdlog throws when a name is registered twice, so an existing logger is reused.
    auto existing = spdlog::get("plovex_shell");
    if (existing) return existing;
    auto created = spdlog::stderr_color_mt("plovex_shell");
    created->set_pattern("[%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n] %v");
    return created;
  }();
  return *logger;
}

}  // namespace plovex::shell
