#include "plovex/shell/page_restarts.hpp"

namespace plovex::shell {

PageRestarts::Clock::duration PageRestarts::reload_after(Clock::time_point now) {
  if (!last_reload_ || now - *last_reload_ >= kSpacing) {
    last_reload_ = now;
    return Clock::duration::zero();
  }
  // Within the minute of the last reload, or before one still to come: the next is due a
  // minute after the last, and one already due later stays as it is.
  if (*last_reload_ <= now) *last_reload_ += kSpacing;
  return *last_reload_ - now;
}

}  // namespace plovex::shell
