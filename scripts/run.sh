#!/usr/bin/env bash
# Installs what building and running needs (not the tests' packages), builds the interface and
# the application, and starts it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "The application needs a graphical session (DISPLAY or WAYLAND_DISPLAY), and neither is set:" \
    "this will install and build it, and then it stops."
fi
bash "$ROOT/scripts/install-deps.sh" run
use_node
configure_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVEX_TESTS=OFF
build build/release plovex-studio
exec "$ROOT/build/release/apps/studio/plovex-studio"
