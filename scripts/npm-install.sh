#!/usr/bin/env bash
# npm-install.sh DIR: installs DIR's npm packages from its lock file (npm ci) unless
# node_modules already holds them for this machine and this Node.js (node/modules.cjs says why
# not). So an install that failed, was cut short or ran under another Node.js is repaired by
# running again; nothing needs deleting by hand.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$1"
why="$(node "$here/node/modules.cjs" check "$dir")" && exit 0
echo "npm ci in $why"
(cd "$dir" && npm ci --no-audit --no-fund --no-update-notifier)
node "$here/node/modules.cjs" stamp "$dir" || { echo "npm ci in $dir left packages out (above)"; exit 1; }
