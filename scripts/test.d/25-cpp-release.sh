# C++: the application as it ships (optimised, no sanitizers), warnings as errors. The
# sanitized build above is unoptimised, and GCC gives some warnings (maybe-uninitialized, for
# one) only when it optimises; this build keeps them checked. Nothing runs from it, so it is
# made without the debug information, which changes no warning and, at -O2, costs a good part
# of the compile time (GCC's variable tracking).
cpp_release() {
  interface_once && configure_build build/ci-release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVEX_WERROR=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
    -DPLOVEX_TESTS=OFF "-DPLOVEX_INTERFACE_FROM=$INTERFACE_FROM" && build build/ci-release
}
stage "c++: optimised build of the application (warnings as errors)" cpp_release
