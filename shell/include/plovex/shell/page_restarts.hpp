#pragma once
// When the web process of a window's page ends (a crash, or the system ended it), the window
// loads its start page again, so it is never left frozen; the host's own state (the engine,
// the registry) is untouched. A page that keeps ending is not reloaded more than once a
// minute, so nothing loops.

#include <chrono>
#include <optional>
#include <string_view>

namespace plovex::shell {

// The shell's log lines; the braces hold why the process ended.
inline constexpr std::string_view kPageProcessReloadLog = "the page's web process ended ({}); loading the start page again";
inline constexpr std::string_view kPageProcessNoReloadLog =
    "the page's web process ended again within a minute ({}); the page is not reloaded";

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kSpacing = std::chrono::minutes(1);

  // Whether the page may be loaded again now: not when it was loaded again less than a
  // minute ago. A yes counts as that reload.
  [[nodiscard]] bool may_reload(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_reload_;
};

}  // namespace plovex::shell
