# Desktop end-to-end: the real application (build/ci-app, built with WebDriver automation by
# the C++ stage) under its own Xvfb, driven by WebKitWebDriver, with the fake engine on
# 127.0.0.1:8000, and a D-Bus session bus of its own for the run (dbus-run-session), as a
# desktop session has. Screenshots and the application's log land in build/e2e-artifacts/.
# Each test has its limit (tests/e2e/desktop/harness.mjs), each file its own (package.json), and
# the whole suite E2E_DESKTOP_LIMIT seconds; a file ended at a limit notes in hang.log which test
# and which wait it was in.
E2E_DESKTOP_LIMIT="${E2E_DESKTOP_LIMIT:-1500}"
e2e_desktop() {
  local app="${PLOVEX_APP:-$ROOT/build/ci-app/apps/studio/plovex-studio}"
  local artifacts="$ROOT/build/e2e-artifacts"
  [ -x "$app" ] || { echo "the application is not built: $app"; return 1; }
  mkdir -p "$artifacts"
  background python3 tests/fixtures/fake_engine.py --host 127.0.0.1 --port 8000 >"$artifacts/fake-engine.log" 2>&1
  local rc=0 i
  for i in $(seq 100); do
    python3 -c 'import socket; socket.create_connection(("127.0.0.1", 8000), 0.2).close()' 2>/dev/null && break
    sleep 0.1
  done
  rm -f "$artifacts/hang.log"
  (cd tests/e2e/desktop && PLOVEX_APP="$app" PLOVEX_E2E_ARTIFACTS="$artifacts" \
    limited "$E2E_DESKTOP_LIMIT" dbus-run-session -- npm test --silent) || rc=$?
  if [ -s "$artifacts/hang.log" ]; then echo "--- ended at a limit:"; cat "$artifacts/hang.log"; fi
  end_background
  return $rc
}
stage "e2e: the real window under WebDriver" e2e_desktop
