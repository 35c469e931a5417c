/*
 * Hands out one stderr logger per target name, created on first request and found in spdlog's
 * registry afterwards.
 */
#include "plovex/host/log.hpp"

#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace plovex::host {

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  static std::mutex mutex;
  // Covers lookup and creation together, since spdlog throws when a name is registered twice.
  std::lock_guard lock(mutex);
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = spdlog::stderr_color_mt(name);
  logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n] %v");
  return logger;
}

}  // namespace plovex::host
