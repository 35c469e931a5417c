# C++: the application as it ships (optimised, no sanitizers), warnings as errors. The
# sanitized build above is unoptimised, and GCC gives some warnings (maybe-uninitialized, for
# one) only when it optimises; this build keeps them checked. Nothing runs from it.
cpp_release() {
  interface_once && configure_build build/ci-release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVEX_WERROR=ON \
    -DPLOVEX_TESTS=OFF "-DPLOVEX_INTERFACE_FROM=$INTERFACE_FROM" && build build/ci-release
}
stage "c++: optimised build of the application (warnings as errors)" cpp_release
