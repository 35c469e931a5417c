# Interface end-to-end: the built interface in Debian's headless Chromium
# (chromium-headless-shell) against the fake engine, in both branches (served by the engine;
# desktop bridge stub with the engine elsewhere).
# One Playwright run of both projects, JOBS workers; each worker starts its own fake engines
# on free ports (the `engines` fixture of support.ts), so no two share engine state. The
# interface is the one build/ci-app built for this run. Each journey has its limit and the run
# its own (playwright.config.ts); E2E_BROWSER_LIMIT seconds end a run that hangs past them.
E2E_BROWSER_LIMIT="${E2E_BROWSER_LIMIT:-3900}"
e2e_browser() {
  interface_once || return 1
  (cd tests/e2e/browser && PLOVEX_UI_DIR="$INTERFACE_BUILD" limited "$E2E_BROWSER_LIMIT" \
    npx playwright test --workers="$JOBS" --output="$ROOT/build/e2e-browser/results")
}
stage "interface: end-to-end in chromium (browser and desktop branches)" e2e_browser
