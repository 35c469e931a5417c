# Desktop end-to-end of the engine's life: the real application (build/ci-app) under its own
# Xvfb and a session bus of its own (as in 50-e2e-desktop.sh), with port 8000 free, starting
# a fake interpreter from its data directory and stopping it at exit, then adopting an engine
# that already listens.
e2e_engine_launch() {
  local app="$ROOT/build/ci-app/apps/studio/plovex-studio"
  [ -x "$app" ] || { echo "the application is not built: $app"; return 1; }
  (cd tests/e2e/desktop && PLOVEX_APP="$app" PLOVEX_E2E_ARTIFACTS="$ROOT/build/e2e-artifacts/engine" \
    dbus-run-session -- node --test --test-concurrency=1 engine-launch.test.mjs)
}
stage "e2e: the engine started, adopted and stopped by the real application" e2e_engine_launch
