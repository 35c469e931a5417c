/*
 * Hands out one shared stderr logger per target name, creating it on the first request and finding
 * it in spdlog's registry afterwards.
 */
#include "plovex/common/log.hpp"

#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace plovex {

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  static std::mutex mutex;
  // Keeps lookup and creation together, because registering a taken name throws.
  std::lock_guard lock(mutex);
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  try {
    auto created = spdlog::stderr_color_mt(name);
    created->set_pattern("[%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n] %v");
    return created;
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get(name);  // registered meanwhile by someone else (a test's own sink)
  }
}

}  // namespace plovex
