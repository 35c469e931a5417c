// The command workers: a cap on threads, a queue that loses nothing, an error answer only for
// a task that will never run, and a shutdown that leaves no task touching the application.

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plovex/host/task_runtime.hpp"
#include "process_support.hpp"

namespace plovex::host {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A gate the test opens; tasks wait on it.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  void open() { promise.set_value(); }
};

TEST(WorkerPool, ExtraTasksWaitForAFreeWorkerAndEachRunsOnce) {
  WorkerPool pool(2);
  Gate gate;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.post([&, wait = gate.future] {
      ++started;
      wait.wait();
      ++finished;
    }).ok());
  }
  ASSERT_TRUE(eventually([&] { return started == 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(started, 2) << "tasks beyond the cap must wait";
  EXPECT_EQ(pool.workers(), 2U);
  gate.open();
  ASSERT_TRUE(eventually([&] { return finished == 6; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started, 6);
  EXPECT_EQ(finished, 6);
}

TEST(WorkerPool, BoundedTasksLeaveTheRestOfTheWorkersToOtherTasks) {
  WorkerPool pool(4, 30s, {}, 2);
  Gate bounded_gate;
  Gate any_gate;
  std::atomic<int> bounded_started{0};
  std::atomic<int> any_started{0};
  std::atomic<int> finished{0};
  auto post = [&](Lane lane, int n, const Gate& gate, std::atomic<int>& started) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(pool.post([&, wait = gate.future] {
        ++started;
        wait.wait();
        ++finished;
      }, lane).ok());
    }
  };
  // Five bounded tasks: two run, three wait; then three other tasks pass them in the queue.
  post(Lane::Bounded, 5, bounded_gate, bounded_started);
  ASSERT_TRUE(eventually([&] { return bounded_started == 2; }));
  post(Lane::Any, 3, any_gate, any_started);
  ASSERT_TRUE(eventually([&] { return any_started == 2; })) << "the free workers take the other tasks";
  EXPECT_EQ(bounded_started, 2) << "no more than two bounded tasks at once";
  EXPECT_EQ(pool.workers(), 4U);
  // A bounded task that ends hands its lane to the next bounded one; the last other task waits
  // for a worker of its own.
  bounded_gate.open();
  ASSERT_TRUE(eventually([&] { return finished == 5; }));
  EXPECT_EQ(bounded_started, 5);
  any_gate.open();
  ASSERT_TRUE(eventually([&] { return finished == 8; }));
  EXPECT_EQ(any_started, 3);
}

TEST(WorkerPool, AFailedThreadStartIsAnErrorOnlyWhenTheTaskWillNeverRun) {
  std::atomic<bool> fail{true};
  WorkerPool pool(4, 30s, [&](std::function<void()> body) {
    if (fail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(body)).detach();
  });
  std::atomic<int> ran{0};
  // No worker at all: the error is the whole answer, and the task never runs later.
  EXPECT_FALSE(pool.post([&] { ran += 100; }).ok());

  fail = false;
  Gate gate;
  ASSERT_TRUE(pool.post([&, wait = gate.future] {
    wait.wait();
    ++ran;
  }).ok());
  // A worker exists: a failed start only means the task waits for it.
  fail = true;
  ASSERT_TRUE(pool.post([&] { ++ran; }).ok());
  gate.open();
  ASSERT_TRUE(eventually([&] { return ran >= 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ran, 2);
}

TEST(WorkerPool, IdleWorkersEndAndANewOneStartsForTheNextTask) {
  std::atomic<int> threads_started{0};
  WorkerPool pool(4, 200ms, [&](std::function<void()> body) {
    ++threads_started;
    std::thread(std::move(body)).detach();
  });
  Gate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.post([&, wait = gate.future] {
      wait.wait();
      ++ran;
    }).ok());
  }
  ASSERT_TRUE(eventually([&] { return pool.workers() == 3; }));
  // Busy longer than the idle lifetime: a worker running a task does not end.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(pool.workers(), 3U);
  EXPECT_EQ(ran, 0);
  gate.open();
  ASSERT_TRUE(eventually([&] { return ran == 3; }));
  EXPECT_TRUE(eventually([&] { return pool.workers() == 0; })) << "idle workers never ended";
  EXPECT_EQ(threads_started, 3);
  // With none left, the next task starts a worker of its own and runs.
  std::promise<void> done;
  ASSERT_TRUE(pool.post([&] { done.set_value(); }).ok());
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(threads_started, 4);
}

TEST(WorkerPool, ShutdownDropsQueuedTasksAndWaitsForRunningOnes) {
  WorkerPool pool(1);
  Gate gate;
  std::atomic<bool> running{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> queued_ran{false};
  ASSERT_TRUE(pool.post([&, wait = gate.future] {
    running = true;
    wait.wait();
    std::this_thread::sleep_for(50ms);
    finished = true;
  }).ok());
  ASSERT_TRUE(pool.post([&] { queued_ran = true; }).ok());
  ASSERT_TRUE(eventually([&] { return running.load(); }));

  EXPECT_FALSE(pool.shutdown(50ms)) << "a task still runs";
  gate.open();
  EXPECT_TRUE(pool.shutdown(10s));
  EXPECT_TRUE(finished) << "shutdown returned before the running task ended";
  EXPECT_FALSE(queued_ran);
  EXPECT_EQ(pool.workers(), 0U);
  EXPECT_FALSE(pool.post([] {}).ok());
}

}  // namespace
}  // namespace plovex::host
