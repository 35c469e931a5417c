// A window whose page process ended loads its start page again: at once, or when the minute
// since the last reload is up.

#include <gtest/gtest.h>

#include <chrono>

#include "plovex/shell/page_restarts.hpp"

namespace plovex::shell {
namespace {

using namespace std::chrono_literals;

TEST(PageRestarts, ReloadsAtOnceOrWhenTheMinuteIsUp) {
  const auto start = PageRestarts::Clock::time_point{} + 1h;
  struct {
    std::chrono::milliseconds at;    // when the page's process ends, after the start
    std::chrono::milliseconds wait;  // how long until the start page is loaded again
  } ends[] = {
      {0ms, 0ms},             // the first end: loaded again at once
      {1ms, 59'999ms},        // at once again: a minute after that reload
      {30'000ms, 30'000ms},   // while that reload is still to come: the same one
      {59'999ms, 1ms},
      {60'000ms, 60'000ms},   // as the delayed reload is due: a minute after it
      {60'001ms, 59'999ms},   // the same one
      {150'000ms, 30'000ms},  // after that one (at 120 s): a minute after it
      {179'999ms, 1ms},
      {300'000ms, 0ms},       // long after: at once
      {360'000ms, 0ms},       // exactly a minute after
  };
  PageRestarts restarts;
  for (const auto& end : ends) {
    EXPECT_EQ(restarts.reload_after(start + end.at), end.wait) << "an end at " << end.at.count() << " ms";
  }
}

}  // namespace
}  // namespace plovex::shell
