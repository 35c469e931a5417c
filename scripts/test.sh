#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite.
# Each stage's output is shown as it runs; a summary line closes the run.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ROOT"

passed=0; failed=0; failed_names=()
# CPU seconds (user + system) of this shell's ended children, for the stage lines: processes
# left to init (a browser's helper processes, for one) are not counted.
children_cpu() {
  local f
  read -ra f < /proc/$$/stat
  echo $(( (f[15] + f[16]) / $(getconf CLK_TCK) ))
}
stage() {
  local name="$1"; shift
  echo
  echo "=== $name"
  local start=$SECONDS cpu
  cpu=$(children_cpu)
  if "$@"; then
    passed=$((passed + 1)); echo "=== $name: ok ($((SECONDS - start)) s, CPU $(( $(children_cpu) - cpu )) s)"
  else
    failed=$((failed + 1)); failed_names+=("$name")
    echo "=== $name: FAILED ($((SECONDS - start)) s, CPU $(( $(children_cpu) - cpu )) s)"
  fi
}

bash scripts/install-deps.sh || { echo "installing dependencies failed"; exit 1; }
use_node

for s in scripts/test.d/*.sh; do
  # shellcheck source=/dev/null
  source "$s"
done

echo
if [ "$failed" -gt 0 ]; then echo "failed stages: ${failed_names[*]}"; fi
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
