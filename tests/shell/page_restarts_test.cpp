// A window whose page process ended loads its start page again, at most once a minute.

#include <gtest/gtest.h>

#include <chrono>

#include "plovex/shell/page_restarts.hpp"

namespace plovex::shell {
namespace {

using namespace std::chrono_literals;

TEST(PageRestarts, ReloadsAtMostOnceAMinute) {
  const auto start = PageRestarts::Clock::time_point{} + 1h;
  struct {
    std::chrono::milliseconds at;  // after the start
    bool reloads;
  } ends[] = {
      {0ms, true},        // the first end: loaded again
      {1ms, false},       // at once again: left alone
      {59'999ms, false},  // still within the minute of that reload
      {60'000ms, true},   // a minute after it
      {60'001ms, false},
      {200'000ms, true},  // long after
  };
  PageRestarts restarts;
  for (const auto& end : ends) {
    EXPECT_EQ(restarts.may_reload(start + end.at), end.reloads) << end.at.count() << " ms";
  }
}

}  // namespace
}  // namespace plovex::shell
