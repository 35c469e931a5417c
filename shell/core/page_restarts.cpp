#include "plovex/shell/page_restarts.hpp"

namespace plovex::shell {

bool PageRestarts::may_reload(Clock::time_point now) {
  if (last_reload_ && now - *last_reload_ < kSpacing) return false;
  last_reload_ = now;
  return true;
}

}  // namespace plovex::shell
