// Building the context on its own thread: the large stack, and the fatal exits.

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "plovex/shell/startup.hpp"

namespace plovex::shell {
namespace {

TEST(ContextThread, RunsOnAnotherThreadWithAnEightMebibyteStack) {
  struct Seen {
    pthread_t thread;
    std::size_t stack;
  };
  auto seen = build_on_context_thread<Seen>([] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    // A deep frame that would overflow a small default stack.
    volatile char big[6 * 1024 * 1024];
    big[0] = 1;
    big[sizeof(big) - 1] = big[0];
    return Seen{pthread_self(), size};
  });
  EXPECT_FALSE(pthread_equal(seen.thread, pthread_self()));
  EXPECT_GE(seen.stack, kContextStackSize);
}

TEST(ContextThreadDeathTest, AFailureWhileBuildingEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_on_context_thread<int>([]() -> int { throw std::runtime_error("no version"); }),
              ::testing::ExitedWithCode(101),
              "^the generated application context panicked during creation: no version\n$");
}

TEST(ContextThreadDeathTest, AThreadThatCannotBeCreatedEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A stack size the system refuses.
  EXPECT_EXIT(run_on_context_thread([] {}, 1), ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: Invalid argument\n$");
}

}  // namespace
}  // namespace plovex::shell
