# Shared helpers for the project's scripts (sourced, not run).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"

# configure_build DIR [cmake options...]: configures a Ninja build tree once, then reuses it.
configure_build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "$@" >/dev/null
}

# The test command's first tree, build/ci-app: Debug, warnings as errors, AddressSanitizer +
# UndefinedBehaviorSanitizer, the application with WebDriver automation, and the tests. It
# builds the interface once for the whole run: the other trees and the browser suite take it
# from there (INTERFACE_FROM, INTERFACE_BUILD).
INTERFACE_FROM="$ROOT/build/ci-app/apps/studio/interface"
INTERFACE_BUILD="$INTERFACE_FROM/interface-build"
configure_ci_app() {
  configure_build build/ci-app -DCMAKE_BUILD_TYPE=Debug -DPLOVEX_WERROR=ON -DPLOVEX_SANITIZE=ON \
    -DPLOVEX_AUTOMATION=ON -DPLOVEX_TESTS=ON
}
# The interface's build and file table in build/ci-app, made when missing or out of date.
interface_once() {
  configure_ci_app && build build/ci-app interface_table
}

# build DIR [targets...]
build() {
  local dir="$1"; shift
  if [ "$#" -gt 0 ]; then
    cmake --build "$ROOT/$dir" -j "$JOBS" --target "$@"
  else
    cmake --build "$ROOT/$dir" -j "$JOBS"
  fi
}
