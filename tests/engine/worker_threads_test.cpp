// The fork-join helper behind the parallel steps: every index runs exactly
// once per step, the step returns only when all of them are done, and it
// keeps working after the workers have gone to sleep and in a forked child.
// A step that asks its own pool for another is refused, not left hanging.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/internal.h"

using quenby::WorkerPool;

namespace {

constexpr int32_t kMostIndices = 8;

// The pool of the steps below, kept across the tests like an engine's.
WorkerPool& test_pool() {
  static WorkerPool pool;
  return pool;
}

template <typename Work>
void run_in_parallel(int32_t count, Work& work) {
  test_pool().run(
      count, [](int32_t index, void* context) { (*static_cast<Work*>(context))(index); }, &work);
}

struct StepRecord {
  std::array<std::atomic<int32_t>, kMostIndices> runs{};
  std::array<int32_t, kMostIndices> finished{};  // written last by each index
};

// Runs one step of `count` indices in which the later indices take longer, so
// that a step returning before its slowest index would leave `finished` unset.
void run_recorded_step(int32_t count, StepRecord& record) {
  auto work = [&record](int32_t index) {
    record.runs[index]++;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20 * index);
    while (std::chrono::steady_clock::now() < until) {
    }
    record.finished[index] = 1;
  };
  run_in_parallel(count, work);
}

// True when indices 0..count-1 each ran once and finished, and no other did.
testing::AssertionResult ran_each_index_once(int32_t count, const StepRecord& record) {
  for (int32_t index = 0; index < kMostIndices; ++index) {
    const int32_t expected = index < count ? 1 : 0;
    if (record.runs[index] != expected || record.finished[index] != expected)
      return testing::AssertionFailure()
             << "index " << index << " of " << count << " ran " << record.runs[index]
             << " times, finished " << record.finished[index];
  }
  return testing::AssertionSuccess();
}

}  // namespace

TEST(RunInParallel, EveryIndexRunsOnceAndFinishesBeforeTheStepReturns) {
  // Up to two threads, which spin between steps on a machine of two or more
  // cores; then counts that add workers beyond the cores and leave some idle.
  const std::vector<int32_t> within_two = {1, 2, 2, 1, 2};
  const std::vector<int32_t> growing = {3, 5, 2, 1, 8, 4, 2};
  for (const std::vector<int32_t>& counts : {within_two, growing}) {
    for (int round = 0; round < 100; ++round) {
      for (int32_t count : counts) {
        StepRecord record;
        run_recorded_step(count, record);
        ASSERT_TRUE(ran_each_index_once(count, record)) << "round " << round;
      }
    }
  }
}

TEST(RunInParallel, StepsAfterTheWorkersHaveGoneToSleepStillRun) {
  for (int step = 0; step < 4; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    StepRecord record;
    run_recorded_step(2, record);
    ASSERT_TRUE(ran_each_index_once(2, record)) << "step " << step;
  }
}

TEST(RunInParallel, AForkedChildRunsStepsWithoutItsParentsWorkers) {
  StepRecord parent;
  run_recorded_step(3, parent);
  ASSERT_TRUE(ran_each_index_once(3, parent));
  // A child that waited for its parent's workers would hang: the alarm ends it.
  EXPECT_EXIT(
      {
        alarm(20);
        StepRecord child;
        run_recorded_step(3, child);
        std::_Exit(ran_each_index_once(3, child) ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

TEST(RunInParallelDeathTest, AStepThatAsksItsOwnPoolForAnotherIsRefused) {
  EXPECT_DEATH(
      {
        alarm(20);
        auto nested = [](int32_t) {
          auto inner = [](int32_t) {};
          run_in_parallel(2, inner);
        };
        run_in_parallel(2, nested);
      },
      "nested parallel step refused");
}

TEST(RunInParallel, TwoPoolsRunStepsAtTheSameTime) {
  // Each pool's step waits until the other's has started: with one pool
  // shared by both callers this would never end (the alarm ends it).
  WorkerPool first;
  WorkerPool second;
  std::atomic<int32_t> started{0};
  auto work = [&started](int32_t index) {
    if (index != 0) return;
    ++started;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  };
  auto run_on = [&work](WorkerPool& pool) {
    pool.run(
        2, [](int32_t index, void* context) { (*static_cast<decltype(work)*>(context))(index); },
        &work);
  };
  std::thread other([&] { run_on(second); });
  run_on(first);
  other.join();
  EXPECT_EQ(started, 2);
}
