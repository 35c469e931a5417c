# C++: one build of everything, warnings as errors, under AddressSanitizer +
# UndefinedBehaviorSanitizer: the C++ tests run in it, and the end-to-end suites drive its
# application (built with WebDriver automation), so the real window runs sanitized too.
cpp_build() {
  configure_ci_app && build build/ci-app
}
cpp_tests() {
  # A test without a limit of its own has 300 s. Most of the tests' time is waiting (on
  # sockets, child processes, a server that never answers), so twice as many run at once as
  # there are cores.
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/ci-app --output-on-failure --timeout 300 -j "$((JOBS * 2))"
}
stage "c++: build of the application and the tests (asan+ubsan)" cpp_build
stage "c++: tests (asan+ubsan)" cpp_tests
