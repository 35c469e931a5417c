#pragma once
// When the web process of a window's page ends (a crash, or the system ended it), the window
// loads its start page again, so it is never left frozen; the host's own state (the engine,
// the registry) is untouched. A page that keeps ending is not reloaded more than once a
// minute, so nothing loops: an end within the minute of the last reload is reloaded when that
// minute is up.

#include <chrono>
#include <optional>
#include <string_view>

namespace plovex::shell {

// The shell's log lines; the braces hold why the process ended (and in how many seconds the
// start page comes back).
inline constexpr std::string_view kPageProcessReloadLog = "the page's web process ended ({}); loading the start page again";
inline constexpr std::string_view kPageProcessLaterReloadLog =
    "the page's web process ended again within a minute ({}); loading the start page again in {} s";
inline constexpr std::string_view kPageProcessDueReloadLog = "a minute since the last reload: loading the start page again";

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kSpacing = std::chrono::minutes(1);

  // The page's process ended at `now`: how long to wait before the start page is loaded again
  // (zero: at once), so that reloads are at least a minute apart. The answer counts as that
  // reload, done when the wait is over; an end while a reload is still to come waits for that
  // one.
  [[nodiscard]] Clock::duration reload_after(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_reload_;
};

}  // namespace plovex::shell
