#!/usr/bin/env bash
# Builds the benchmark tree and runs every benchmark once, side by side; prints the table.
#   bash bench/run.sh [runner options: --runs N, --only weight,assets,windows,waveform,pages,size,chat,
#                      --idle S, --json FILE, ...]
# The application is built with WebDriver automation (the runner reads the page through it).
# As root, the run gets a private network namespace, so the fake engine it starts on
# 127.0.0.1:8000 meets nothing else on the machine.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
cd "$ROOT"

if [ -z "${PLOVEX_BENCH_INSIDE:-}" ]; then
  # Installs and the build report on standard error: standard output is the table alone.
  bash scripts/install-deps.sh >&2
  use_node
  configure_build build/bench -DCMAKE_BUILD_TYPE=Release -DPLOVEX_AUTOMATION=ON -DPLOVEX_TESTS=OFF >&2
  build build/bench >&2
  # Start-up beside the interface of before its HTML drew the start-up view (the parent of the
  # commit that added it), built once into build/bench/baseline-ui and served by the bare window.
  added=$(git log -1 --format=%H -S plovex-startup -- apps/studio/interface/src/app.html)
  if [ -n "$added" ]; then
    baseline="$ROOT/build/bench/baseline-ui"
    if [ "$(cat "$baseline/.rev" 2>/dev/null)" != "$added^" ]; then
      src="$ROOT/build/bench/baseline-src"
      rm -rf "$src" "$baseline" && mkdir -p "$src"
      git archive "$added^" apps/studio/interface | tar -x -C "$src"
      ln -s "$ROOT/apps/studio/interface/node_modules" "$src/apps/studio/interface/node_modules"
      (cd "$src/apps/studio/interface" && PLOVEX_UI_OUT="$baseline" npm run --silent build) >&2
      echo "$added^" > "$baseline/.rev"
    fi
    set -- --baseline-ui "$baseline" "$@"
  fi
  if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
    exec env PLOVEX_BENCH_INSIDE=1 unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$ROOT/bench/run.sh" "$@"
  fi
  export PLOVEX_BENCH_INSIDE=1
fi

# Compositing under the software renderer burns a core for seconds after each load and makes
# start-up timings unsteady; every WebKit subject runs without it (recorded in the results).
export WEBKIT_DISABLE_COMPOSITING_MODE=1
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" python3 bench/runner.py --build build/bench "$@"
