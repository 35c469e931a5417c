// Plovex Studio: the desktop application's entry point.

#include "host/run.hpp"

int main() {
  plovex::host::run();
  return 0;
}
