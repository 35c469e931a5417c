# Desktop end-to-end of the engine's life: the real application (build/ci-app) under its own
# Xvfb and a session bus of its own (as in 50-e2e-desktop.sh), with port 8000 free, starting
# a fake interpreter from its data directory and stopping it at exit, then adopting an engine
# that already listens. Limits as in 50-e2e-desktop.sh.
E2E_ENGINE_LIMIT="${E2E_ENGINE_LIMIT:-600}"
e2e_engine_launch() {
  local app="$ROOT/build/ci-app/apps/studio/plovex-studio" artifacts="$ROOT/build/e2e-artifacts/engine" rc=0
  [ -x "$app" ] || { echo "the application is not built: $app"; return 1; }
  rm -f "$artifacts/hang.log"
  (cd tests/e2e/desktop && PLOVEX_APP="$app" PLOVEX_E2E_ARTIFACTS="$artifacts" limited "$E2E_ENGINE_LIMIT" \
    dbus-run-session -- node --test --test-concurrency=1 --test-force-exit --test-timeout=480000 engine-launch.test.mjs) || rc=$?
  if [ -s "$artifacts/hang.log" ]; then echo "--- ended at a limit:"; cat "$artifacts/hang.log"; fi
  return $rc
}
stage "e2e: the engine started, adopted and stopped by the real application" e2e_engine_launch
