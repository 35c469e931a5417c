# Fuzzing: every libFuzzer target runs for a bounded time.
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
fuzz_all() {
  CC=clang CXX=clang++ configure_build build/ci-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPLOVEX_FUZZ=ON -DPLOVEX_SANITIZE=ON -DPLOVEX_GUI=OFF -DPLOVEX_TESTS=OFF && build build/ci-fuzz || return 1
  local ok=0 f
  for f in build/ci-fuzz/tests/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    echo "--- $(basename "$f") for ${FUZZ_SECONDS} s"
    local corpus; corpus="$(mktemp -d)"
    local seeds=()
    [ -d "tests/fuzz/corpus/$(basename "$f")" ] && seeds=("tests/fuzz/corpus/$(basename "$f")")
    if ! "$f" -max_total_time="$FUZZ_SECONDS" "$corpus" "${seeds[@]}" 2>"$corpus.log"; then
      tail -n 60 "$corpus.log"; ok=1
    fi
    rm -rf "$corpus" "$corpus.log"
  done
  return $ok
}
stage "fuzz: bounded libFuzzer runs" fuzz_all
