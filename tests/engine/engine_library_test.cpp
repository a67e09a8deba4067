// The engine as a library: explicit contexts that share nothing, failures as
// values, a job guard that frees on every exit, the thread count the process
// may use, the engine's account of its memory and its own search counters.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/internal.h"
#include "engine/search_kernels.h"
#include "support/oracle.h"

using quenby::EngineError;
using quenby::EngineJob;
using quenby::MotionEngine;

namespace {

// All five fields are int32_t and the tables below fill them by position, so {83, 57, 8, 7, 2} is
// an 83 x 57 picture, block size 8, range 7, direction 2. Reordering the fields would still
// compile and quietly change every case.
struct Job {
  int32_t width, height, block, range, direction;
};

// Sets the engine up, searches, and copies the vectors out before the guard goes out of scope and
// releases the job. A refused set-up gives an empty field, which equals no oracle field that has
// blocks, so callers see it as a mismatch and need no check of their own.
std::vector<Displacement> field_of(MotionEngine& engine, const GreyImage& image1,
                                   const GreyImage& image2, const Job& j) {
  EngineJob job(engine, j.width, j.height, j.block, j.range);
  if (!job.status()) return {};
  engine.estimate_motion_field(image1.data(), image2.data(), j.direction, 0.0f);
  std::vector<Displacement> field;
  for (const quenby::FieldBlock& b : engine.field()) field.push_back({b.dx, b.dy});
  return field;
}

// Every block's SAD, as the field reports it, is that of its vector.
bool sads_match_vectors(const MotionEngine& engine, const GreyImage& image1,
                        const GreyImage& image2, int32_t block, int32_t direction) {
  // Direction 1 cuts the blocks from image 1 and searches image 2; any other value swaps the two.
  const GreyImage& blocks = direction == 1 ? image1 : image2;
  const GreyImage& searched = direction == 1 ? image2 : image1;
  // The vector is added straight to the block's corner, so this holds only for whole-pixel fields.
  // block_sad takes y before x.
  for (const quenby::FieldBlock& b : engine.field())
    if (b.sad != block_sad(blocks, searched, block, b.y, b.x, b.y + b.dy, b.x + b.dx))
      return false;
  return true;
}

// Bytes the program holds from malloc, the large blocks it maps included.
size_t heap_in_use() {
  // uordblks leaves out the blocks that malloc maps on their own, and hblkhd counts just those.
  // Without the sum, a large plane would be missing from the growth measured below.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Resident bytes of the process, from /proc/self/statm.
size_t resident_bytes() {
  // The first two figures in statm are the total and the resident size, both in pages, hence the
  // product with the page size. Failing to open or to read both gives 0, which the caller takes as
  // "no figure" and skips on.
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

TEST(EngineLibrary, RefusedParametersComeBackAsValuesAndLeaveTheEngineReleased) {
  struct Case {
    int32_t block, range;
    EngineError error;
    const char* message;
  };
  // 4096 is a power of two, so it passes the first check and meets the upper limit instead; 0 is
  // reported with the same error as 12.
  const Case cases[] = {
      {12, 4, EngineError::block_size_not_power_of_two,
       "This program can only deal with 2^n block size.\n"},
      {0, 4, EngineError::block_size_not_power_of_two,
       "This program can only deal with 2^n block size.\n"},
      {4096, 4, EngineError::block_size_too_large,
       "This program can only deal with block sizes up to 2048.\n"},
      {8, -1, EngineError::negative_search_range,
       "This program can only deal with a search range of 0 or more.\n"},
  };
  MotionEngine engine;
  for (const Case& c : cases) {
    // Each case starts from a job that is set up. The refusal must therefore drop a live job, and
    // the two checks at the end of the loop could not pass merely because the engine was new.
    ASSERT_TRUE(engine.setup(32, 32, 8, 4).ok());
    const quenby::EngineStatus status = engine.setup(32, 32, c.block, c.range);
    EXPECT_EQ(status.error, c.error) << c.block << " " << c.range;
    EXPECT_STREQ(status.message, c.message);
    EXPECT_FALSE(engine.is_set_up());
    EXPECT_EQ(engine.motion_field, nullptr);
  }
}

// 2^20 x 2^20 pixels need 2^40 bytes for one plane of bytes, while blocks of 2048 cut the picture
// into just 512 x 512 = 262,144. The same engine object then runs an ordinary job, so anything
// left over from the failed set-up would show in its field.
TEST(EngineLibrary, ImpossibleStorageIsRefusedWithTheDocumentsMessage) {
  MotionEngine engine;
  // A terabyte of pixels, but few blocks: the planes are what cannot be had.
  const quenby::EngineStatus status = engine.setup(1 << 20, 1 << 20, 2048, 4);
  EXPECT_EQ(status.error, EngineError::out_of_memory);
  // Only a part of the message is compared, so the text around it may change without breaking the
  // test.
  EXPECT_NE(std::strstr(status.message, "malloc error"), nullptr);
  EXPECT_FALSE(engine.is_set_up());
  // The engine is as good as new afterwards.
  const GreyImage image1 = textured_image(48, 40, 3);
  const GreyImage image2 = shifted_image(image1, 2, 1);
  EXPECT_EQ(field_of(engine, image1, image2, {48, 40, 8, 4, 2}),
            exhaustive_motion_field(image1, image2, 8, 4, 2));
}

TEST(EngineLibrary, TwoEnginesOnTwoThreadsEachGiveTheExhaustiveField) {
  // Jobs of different sizes, block sizes, ranges and directions at the same
  // time, many times over; each thread has its own engine with two workers.
  const Job jobs[2][3] = {{{83, 57, 8, 7, 2}, {64, 48, 16, 12, 1}, {41, 33, 4, 3, 2}},
                          {{96, 64, 16, 16, 1}, {50, 38, 2, 5, 2}, {72, 40, 8, 9, 1}}};
  // images[t] holds the pairs flat: job i has its two pictures at 2i and 2i + 1. Pictures and
  // expected fields are complete before the second thread starts, and both threads only read them.
  std::vector<std::vector<GreyImage>> images(2);
  std::vector<std::vector<std::vector<Displacement>>> expected(2);
  for (int t = 0; t < 2; ++t)
    for (const Job& j : jobs[t]) {
      const GreyImage image1 = textured_image(j.width, j.height, static_cast<uint32_t>(j.width));
      // The shift depends on the thread, (1, -2) for 0 and (2, -2) for 1.
      const GreyImage image2 = shifted_image(image1, t + 1, -2);
      images[t].push_back(image1);
      images[t].push_back(image2);
      expected[t].push_back(exhaustive_motion_field(image1, image2, j.block, j.range, j.direction));
    }
  // Each thread writes its own element only, and the main thread reads both after the join, so the
  // counts need no lock and the assertions stay on the main thread.
  int mismatches[2] = {0, 0};
  // The engine is made once, outside the loops, and goes through 20 x 3 = 60 jobs. Every set-up
  // follows one of another size, so state carried from job to job would be caught as well as state
  // shared between threads.
  auto run = [&](int t) {
    quenby::EngineOptions options;
    options.threads = 2;
    MotionEngine engine(options);
    for (int round = 0; round < 20; ++round)
      for (int i = 0; i < 3; ++i)
        if (field_of(engine, images[t][2 * i], images[t][2 * i + 1], jobs[t][i]) !=
            expected[t][i])
          ++mismatches[t];
  };
  std::thread other(run, 1);
  run(0);
  other.join();
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
}

// The free functions and plain globals belong to the default context, which stays set up while a
// second engine runs a job with the images swapped, blocks of 8 and direction 1. If the two shared
// state, block_size would read 8 instead of 16 afterwards.
TEST(EngineLibrary, TheDefaultContextAndAnotherEngineKeepTheirOwnResults) {
  const GreyImage image1 = textured_image(64, 48, 5);
  const GreyImage image2 = shifted_image(image1, -3, 2);
  setup_engine(64, 48, 16, 6);
  estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
  // The matrix counts from 1: row 1 holds dx, and column 1 is the first block.
  const float first_dx = motion_field[1][1];
  MotionEngine other;
  EXPECT_EQ(field_of(other, image2, image1, {64, 48, 8, 4, 1}),
            exhaustive_motion_field(image2, image1, 8, 4, 1));
  EXPECT_EQ(image_width, 64);
  EXPECT_EQ(block_size, 16);
  EXPECT_EQ(motion_field[1][1], first_dx);
  // No guard holds the default context, so it has to be released by hand.
  release_engine();
}

TEST(EngineLibrary, AJobLeftByAnExceptionIsReleasedAndTheNextJobIsRight) {
  MotionEngine engine;
  const GreyImage image1 = textured_image(56, 40, 9);
  const GreyImage image2 = shifted_image(image1, 1, 3);
  try {
    // The guard lives inside the try block, so unwinding destroys it before the handler is
    // entered. By the time is_set_up() is read, the release has already happened.
    EngineJob job(engine, 56, 40, 8, 5);
    engine.estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
    throw std::runtime_error("between set-up and release");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(engine.is_set_up());
  EXPECT_EQ(field_of(engine, image1, image2, {56, 40, 8, 5, 2}),
            exhaustive_motion_field(image1, image2, 8, 5, 2));
}

// The sizes are read while the guard still holds the job. A hierarchical match that changed the
// engine's picture size for its own use and did not restore it would be caught here.
TEST(EngineLibrary, HierarchicalMatchingLeavesTheContextsSizeAlone) {
  const GreyImage image1 = textured_image(128, 96, 2);
  const GreyImage image2 = shifted_image(image1, 4, -2);
  MotionEngine engine;
  EngineJob job(engine, 128, 96, 8, 4);
  ASSERT_TRUE(job.status().ok());
  engine.match_hierarchical(image1.data(), image2.data(), 2, 64, 48, 2);
  EXPECT_EQ(engine.image_width, 128);
  EXPECT_EQ(engine.image_height, 96);
}

// The child can report only through its exit code: 0 when both counts are 1, 2 when the affinity
// could not be set, 3 when a count is wrong. It pins itself to the processor it is running on,
// since processor 0 may not be among those it is allowed. QUENBY_THREADS is removed so that the
// caller's environment has no say. GoogleTest runs suites named *DeathTest before the others, so
// the child is forked before other tests start threads.
TEST(EngineLibraryDeathTest, OneAllowedProcessorGivesOneSearchThread) {
  // As under taskset -c 0 or a one-processor Slurm task; in a child, so that
  // the test process keeps its processors.
  EXPECT_EXIT(
      {
        unsetenv("QUENBY_THREADS");
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof(one), &one) != 0) std::_Exit(2);
        MotionEngine engine;
        std::_Exit(quenby::automatic_thread_count() == 1 && engine.threads() == 1 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

#if defined(__SANITIZE_THREAD__)
// GCC announces the thread sanitizer with this macro, Clang through __has_feature. The feature
// test sits in an #if of its own because a preprocessor without __has_feature could not parse it
// in a joint condition.
#define QUENBY_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENBY_THREAD_CHECKER 1
#endif
#endif

TEST(EngineLibrary, BytesForCoversWhatALargeJobMakesResident) {
  // Large blocks are kept in whole huge pages, which become resident whole:
  // the figure the memory rule admits jobs by must count them so.
#if defined(QUENBY_THREAD_CHECKER)
  GTEST_SKIP() << "the thread checker's shadow memory grows with every page a job touches";
#endif
  const int32_t width = 1920, height = 1080;
  const GreyImage image1 = textured_image(width, height, 3);
  const GreyImage image2 = shifted_image(image1, 2, 1);
  for (const int32_t block : {8, 16, 64}) {
    MotionEngine engine;
    // The baseline is taken after both pictures are filled, so their pages do not count towards
    // the job. The second reading comes while the engine still holds its storage.
    const size_t before = resident_bytes();
    ASSERT_TRUE(engine.setup(width, height, block, 8).ok());
    engine.estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
    const size_t after = resident_bytes();
    if (before == 0 || after == 0) GTEST_SKIP() << "no /proc/self/statm";
    // The sizes are unsigned: if the process had shrunk, a plain difference would wrap to a huge
    // number. Such a case becomes 0 and then fails the last check, which keeps the bound from
    // being met by measuring nothing.
    const size_t growth = after > before ? after - before : 0;
    EXPECT_GE(MotionEngine::bytes_for(width, height, block, 8, 0), growth) << "B " << block;
    EXPECT_GT(growth, size_t{0}) << "B " << block;
  }
}

TEST(EngineLibrary, BytesForIsNoLessThanTheHeapAJobTakes) {
  // The memory rule admits jobs by this figure: it must never fall short.
  const Job jobs[] = {{320, 240, 1, 4, 2}, {320, 240, 8, 16, 2}, {320, 240, 64, 32, 2},
                      {97, 61, 16, 8, 2}};
  struct Kind {
    quenby::Precision precision;
    quenby::Cost cost;
  };
  // The fractional and other-cost jobs add their planes to the whole-pixel job's.
  const Kind kinds[] = {{quenby::Precision::full, quenby::Cost::sad},
                        {quenby::Precision::quarter, quenby::Cost::sad},
                        {quenby::Precision::full, quenby::Cost::ssd}};
  for (const Job& j : jobs)
    for (const Kind& kind : kinds) {
      const GreyImage image1 = textured_image(j.width, j.height, 8);
      const GreyImage image2 = shifted_image(image1, 1, 2);
      quenby::EngineOptions counting;
      // Counting is on so that the counters' own storage, such as block_work, is part of the
      // growth.
      counting.count_work = true;
      counting.precision = kind.precision;
      counting.cost = kind.cost;
      MotionEngine engine(counting);
      const size_t before = heap_in_use();
      ASSERT_TRUE(engine.setup(j.width, j.height, j.block, j.range).ok());
      engine.estimate_motion_field(image1.data(), image2.data(), j.direction, 0.0f);
      const size_t growth = heap_in_use() - before;
      // A replaced malloc, as under a sanitizer, may leave mallinfo2 at zero; there is then
      // nothing to compare.
      if (growth == 0) GTEST_SKIP() << "this allocator reports no heap figures";
      const size_t estimate = MotionEngine::bytes_for(j.width, j.height, j.block, j.range, 0,
                                                      kind.precision, kind.cost);
      const std::string what = "B " + std::to_string(j.block) + ", " +
                               std::to_string(static_cast<int>(kind.precision)) +
                               " steps a pixel, cost " +
                               std::to_string(static_cast<int>(kind.cost));
      EXPECT_GE(estimate, growth) << what;
      // And it is an account of the job, not a guess far above it.
      EXPECT_LE(estimate, growth + growth / 4 + (256 << 10)) << what;
    }
}

TEST(EngineLibrary, CountersDescribeTheSearchAndDoNotChangeIt) {
  const GreyImage image1 = textured_image(96, 72, 11);
  const GreyImage image2 = shifted_image(image1, 3, -2);
  std::vector<const quenby::SearchKernels*> kernel_sets = {&quenby::plain_search_kernels()};
  if (quenby::avx2_search_kernels() != nullptr)
    kernel_sets.push_back(quenby::avx2_search_kernels());
  for (int32_t block : {4, 8, 16, 32}) {
    const Job j = {96, 72, block, 9, 2};
    const std::vector<Displacement> expected =
        exhaustive_motion_field(image1, image2, block, j.range, 2);
    // The reference starts afresh for each block size and comes from the first run, plain kernels
    // on one thread.
    bool have_reference = false;
    quenby::SearchCounters reference;
    for (const quenby::SearchKernels* kernels : kernel_sets)
      for (int32_t threads : {1, 2}) {
        SCOPED_TRACE(std::string("B ") + std::to_string(block) + " kernels " + kernels->name +
                     " threads " + std::to_string(threads));
        quenby::EngineOptions options;
        options.threads = threads;
        options.count_work = true;
        MotionEngine engine(options);
        engine.use_kernels(kernels);
        EngineJob job(engine, j.width, j.height, j.block, j.range);
        engine.estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
        std::vector<Displacement> field;
        for (const quenby::FieldBlock& b : engine.field()) field.push_back({b.dx, b.dy});
        EXPECT_EQ(field, expected);
        EXPECT_TRUE(sads_match_vectors(engine, image1, image2, block, 2));

        const quenby::SearchCounters& c = engine.counters();
        const int32_t top = engine.top_level;
        // With a threshold of 0 no block is skipped as low in texture, so every block of the field
        // counts as searched.
        EXPECT_EQ(c.searched_blocks, static_cast<int32_t>(field.size()));
        EXPECT_EQ(c.reached[top], c.window_positions);
        uint64_t work = 0;
        for (uint32_t w : c.block_work) work += w;
        // block_work holds, per block, the candidates that survive the top level, so its sum must
        // be what that level let through.
        EXPECT_EQ(work, c.reached[top] - c.rejected[top]);
        // What a level lets through is what the next level it runs reaches.
        uint64_t through = c.reached[top] - c.rejected[top];
        // When the two top levels are fused, the top's figures stand for both and the walk starts
        // one level lower: with top = 3 it begins at 1 instead of 2.
        for (int32_t k = top - (c.fused_top_levels ? 2 : 1); k >= 0; --k) {
          // A skipped level leaves `through` as it was, so the next level is compared with the
          // last one that ran. Level 0 is always compared: if it reached nothing, nothing may have
          // been let through to it.
          if (c.reached[k] == 0 && k > 0) continue;  // a level the search skips
          // For example, a level that reaches 500 candidates and rejects 420 must be followed by
          // one that reaches 80.
          EXPECT_EQ(c.reached[k], through) << "level " << k;
          through = c.reached[k] - c.rejected[k];
        }
        EXPECT_GE(c.pixel_sads, c.reached[0]);
        // Neither the kernels nor the threads change what the search does.
        if (!have_reference) {
          // A copy is needed, since c refers into an engine that is destroyed at the end of this
          // pass.
          reference = c;
          have_reference = true;
        } else {
          // reached and rejected are plain arrays, so sizeof covers every level, unused ones too.
          // pixel_sads is not compared between runs.
          EXPECT_EQ(std::memcmp(c.reached, reference.reached, sizeof c.reached), 0);
          EXPECT_EQ(std::memcmp(c.rejected, reference.rejected, sizeof c.rejected), 0);
          EXPECT_EQ(c.block_work, reference.block_work);
        }
      }
  }
}

TEST(EngineLibrary, CountingIsOffUnlessAsked) {
  const GreyImage image1 = textured_image(48, 32, 4);
  const GreyImage image2 = shifted_image(image1, 1, 1);
  MotionEngine engine;
  EngineJob job(engine, 48, 32, 8, 4);
  engine.estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
  EXPECT_TRUE(engine.counters().block_work.empty());
  EXPECT_EQ(engine.counters().window_positions, 0u);
  // 48 / 8 = 6 by 32 / 8 = 4 blocks: the field is complete although nothing was counted.
  EXPECT_EQ(engine.field().size(), 24u);
}
