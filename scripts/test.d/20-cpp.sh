# C++: the application built with warnings as errors (and WebDriver automation, for the
# end-to-end suites), and the C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer.
cpp_app() {
  configure_build build/ci-app -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVEX_WERROR=ON \
    -DPLOVEX_AUTOMATION=ON -DPLOVEX_TESTS=OFF && build build/ci-app
}
cpp_tests() {
  configure_build build/ci-asan -DCMAKE_BUILD_TYPE=Debug -DPLOVEX_WERROR=ON -DPLOVEX_SANITIZE=ON \
    -DPLOVEX_GUI=OFF -DPLOVEX_TESTS=ON && build build/ci-asan &&
    ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/ci-asan --output-on-failure -j "$JOBS"
}
stage "c++: application build" cpp_app
stage "c++: tests (asan+ubsan)" cpp_tests
