# Shared helpers for the project's scripts (sourced, not run).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"

# configure_build DIR [cmake options...]: configures a Ninja build tree once, then reuses it.
configure_build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "$@" >/dev/null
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
