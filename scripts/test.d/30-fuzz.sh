# Fuzzing: every libFuzzer target runs for a bounded time (FUZZ_SECONDS each), as many at
# once as there are cores for the build (JOBS), so a small machine fuzzes as long per target.
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
fuzz_one() {
  local f="$1" corpus seeds=() rc=0
  corpus="$(mktemp -d)"
  # (ended from outside, as at a Ctrl-C: once its fuzzer has ended too, its files go)
  trap 'rm -rf "$corpus" "$corpus.log"; exit 143' TERM
  [ -d "tests/fuzz/corpus/$(basename "$f")" ] && seeds=("tests/fuzz/corpus/$(basename "$f")")
  if ! "$f" -max_total_time="$FUZZ_SECONDS" "$corpus" "${seeds[@]}" 2>"$corpus.log"; then
    echo "--- $(basename "$f") FAILED"; tail -n 60 "$corpus.log"; rc=1
  fi
  rm -rf "$corpus" "$corpus.log"
  return $rc
}
fuzz_all() {
  # Optimised as libFuzzer builds usually are (-O1, line tables only): fast to build, fast to
  # run; a unity build, as the sanitized tree is (scripts/lib.sh).
  interface_once || return 1
  CC=clang CXX=clang++ configure_build build/ci-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DPLOVEX_FUZZ=ON -DPLOVEX_SANITIZE=ON -DPLOVEX_GUI=OFF -DPLOVEX_TESTS=OFF "-DPLOVEX_INTERFACE_FROM=$INTERFACE_FROM" \
    -DCMAKE_UNITY_BUILD=ON \
    && build build/ci-fuzz fuzzers || return 1
  local ok=0 f started=0 ended=0
  for f in build/ci-fuzz/tests/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    while [ $((started - ended)) -ge "$JOBS" ]; do wait -n || ok=1; ended=$((ended + 1)); done
    echo "--- $(basename "$f") for ${FUZZ_SECONDS} s"
    background fuzz_one "$f"
    started=$((started + 1))
  done
  while [ "$ended" -lt "$started" ]; do wait -n || ok=1; ended=$((ended + 1)); done
  end_background
  return $ok
}
stage "fuzz: bounded libFuzzer runs" fuzz_all
