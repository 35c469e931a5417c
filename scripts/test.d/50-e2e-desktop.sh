# Desktop end-to-end: the real application (build/ci-app, built with WebDriver automation by
# the C++ stage) under its own Xvfb, driven by WebKitWebDriver, with the fake engine on
# 127.0.0.1:8000, and a D-Bus session bus of its own for the run (dbus-run-session), as a
# desktop session has. Screenshots and the application's log land in build/e2e-artifacts/.
e2e_desktop() {
  local app="$ROOT/build/ci-app/apps/studio/plovex-studio"
  local artifacts="$ROOT/build/e2e-artifacts"
  [ -x "$app" ] || { echo "the application is not built: $app"; return 1; }
  mkdir -p "$artifacts"
  python3 tests/fixtures/fake_engine.py --host 127.0.0.1 --port 8000 >"$artifacts/fake-engine.log" 2>&1 &
  local engine=$! rc=0 i
  for i in $(seq 100); do
    python3 -c 'import socket; socket.create_connection(("127.0.0.1", 8000), 0.2).close()' 2>/dev/null && break
    sleep 0.1
  done
  (cd tests/e2e/desktop && PLOVEX_APP="$app" PLOVEX_E2E_ARTIFACTS="$artifacts" dbus-run-session -- npm test --silent) || rc=$?
  kill "$engine" 2>/dev/null
  wait "$engine" 2>/dev/null
  return $rc
}
stage "e2e: the real window under WebDriver" e2e_desktop
