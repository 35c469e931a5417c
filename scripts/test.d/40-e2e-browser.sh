# Interface end-to-end: the built interface in Debian's Chromium against the fake engine,
# in both branches (served by the engine; desktop bridge stub with the engine elsewhere).
# The two branches run side by side, each its own Playwright run with its own fake engines
# (global-setup.ts starts them on free ports), so neither sees the other's engine state; most
# of a journey is waiting on the page, which the other run fills. Each run's output is shown
# whole when both have ended.
e2e_browser() {
  local out="$ROOT/build/e2e-browser/interface"
  (cd apps/studio/interface && PLOVEX_UI_OUT="$out" npm run --silent build >/dev/null) || return 1
  local logs="$ROOT/build/e2e-browser/logs" project pids=() status=0
  mkdir -p "$logs"
  for project in browser desktop; do
    (cd tests/e2e/browser && PLOVEX_UI_DIR="$out" npx playwright test --project="$project" \
      --output="$ROOT/build/e2e-browser/results-$project" >"$logs/$project.log" 2>&1) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  for project in browser desktop; do
    echo "--- project $project"
    cat "$logs/$project.log"
  done
  return "$status"
}
stage "interface: end-to-end in chromium (browser and desktop branches)" e2e_browser
