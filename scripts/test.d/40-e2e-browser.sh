# Interface end-to-end: the built interface in Debian's Chromium against the fake engine,
# in both branches (served by the engine; desktop bridge stub with the engine elsewhere).
e2e_browser() {
  local out="$ROOT/build/e2e-browser/interface"
  (cd apps/studio/interface && PLOVEX_UI_OUT="$out" npm run --silent build >/dev/null) || return 1
  (cd tests/e2e/browser && PLOVEX_UI_DIR="$out" npx playwright test)
}
stage "interface: end-to-end in chromium (browser and desktop branches)" e2e_browser
