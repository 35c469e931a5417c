#!/usr/bin/env bash
# Installs the Debian packages and npm packages the project needs.
#   install-deps.sh run   what building and running the application needs (scripts/run.sh)
#   install-deps.sh       that, and what the tests and benchmarks need (scripts/test.sh)
# Idempotent: packages already present are skipped; apt-get runs only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

SET="${1:-test}"
case "$SET" in
  run | test) ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Building and running the application.
APT_PACKAGES=(
  # toolchain (python3 converts the window icon at build time)
  build-essential cmake ninja-build pkg-config git python3
  # host and shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libbrotli-dev
)
NPM_FOLDERS=(apps/studio/interface)
# Node.js: the machine's own Node 20 (with npm) is used when present; Debian's otherwise.
if ! command -v node >/dev/null 2>&1; then APT_PACKAGES+=(nodejs npm); fi

# The tests and benchmarks.
if [ "$SET" = test ]; then
  APT_PACKAGES+=(
    # fuzzing (clang with libFuzzer), the C++ tests
    clang libclang-rt-14-dev libgtest-dev libgmock-dev
    # the fixtures and the end-to-end suites
    openssl xvfb xauth webkit2gtk-driver imagemagick chromium procps psmisc xdotool
    # the real-window suites' own session bus (dbus-run-session)
    dbus-daemon
    # benchmarks (bench/run.sh)
    iproute2
  )
  NPM_FOLDERS+=(tests/e2e/browser tests/e2e/desktop bench)
fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages from the committed lock files (skipped when node_modules matches the lock).
for dir in "${NPM_FOLDERS[@]}"; do
  lock="$dir/package-lock.json"
  if [ -f "$lock" ]; then
    stamp="$dir/node_modules/.package-lock.json"
    if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
      echo "npm ci in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
