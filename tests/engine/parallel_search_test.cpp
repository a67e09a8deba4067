// The whole search, whatever kernels, thread count or starting point it uses,
// gives the plain exhaustive search's field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/internal.h"
#include "engine/search_kernels.h"
#include "support/engine_job.h"
#include "support/oracle.h"

using quenby::avx2_search_kernels;
using quenby::plain_search_kernels;
using quenby::SearchKernels;
using quenby::active_search_kernels;

namespace {

// Runs one job through the engine behind the free functions and returns the displacements in block
// order, ready to compare with exhaustive_motion_field. Kernels and thread count are whatever the
// caller set beforehand.
std::vector<Displacement> estimated_field(const GreyImage& image1, const GreyImage& image2,
                                          int32_t block, int32_t range, int32_t direction) {
  // The job must outlive the reading of `field`, so the displacements are copied into a vector
  // before it goes out of scope.
  EngineJob job(image1.width, image1.height, block, range);
  float** field = estimate_motion_field(image1.data(), image2.data(), direction, 0.0f);
  std::vector<Displacement> result;
  // Counts whole blocks only: 83 x 57 with blocks of 8 gives 10 * 7 = 70, and the leftover columns
  // and rows have no entry.
  const int32_t blocks = (image1.width / block) * (image1.height / block);
  // Columns of the matrix start at 1; row 1 holds dx and row 2 holds dy.
  for (int32_t k = 1; k <= blocks; ++k)
    result.push_back({static_cast<int32_t>(field[1][k]), static_cast<int32_t>(field[2][k])});
  return result;
}

struct Pair {
  const char* name;
  GreyImage image1;
  GreyImage image2;
};

// Sizes whose block rows do not divide evenly among 2 or 3 threads.
std::vector<Pair> pairs(int32_t width, int32_t height) {
  const GreyImage textured = textured_image(width, height, 5);
  // A repeating pattern matches equally well at several displacements, so the tie rule decides the
  // result. Black against white goes further: each candidate costs 255 a pixel, or 65280 for a 16
  // x 16 block.
  const GreyImage periodic = periodic_image(width, height, 4);
  return {{"textured shifted", textured, shifted_image(textured, -4, 3)},
          {"random", random_image(width, height, 31), random_image(width, height, 32)},
          {"periodic ties", periodic, shifted_image(periodic, 2, 1)},
          {"black against white", constant_image(width, height, 0),
           constant_image(width, height, 255)}};
}

// Restores the engine's own choice of kernels and threads after a test.
class SearchVariants : public testing::Test {
 protected:
  // Googletest also runs this after a failed assertion has left the test body, so a failure
  // halfway through the loops does not pass its kernels or thread count on to later tests.
  void TearDown() override {
    use_search_kernels(active_kernels_);
    set_search_threads(0);
  }

  // The plain kernels are always in the list. The AVX2 set is added only when the engine offers
  // one, so elsewhere the tests still run, with one set.
  std::vector<const SearchKernels*> kernel_sets() const {
    std::vector<const SearchKernels*> sets = {&plain_search_kernels()};
    if (avx2_search_kernels() != nullptr) sets.push_back(avx2_search_kernels());
    return sets;
  }

  // Bound when the fixture is constructed, before the test body selects other kernels; read any
  // later, it would name the wrong set.
  const SearchKernels& active_kernels_ = active_search_kernels();
};

}  // namespace

TEST_F(SearchVariants, EveryKernelSetAndThreadCountGivesTheExhaustiveField) {
  // The leftovers matter as well: 83 columns leave 3 over at each of the three block sizes, and 57
  // rows leave 1, 1 and 9 over for blocks of 4, 8 and 16.
  const int32_t width = 83;
  const int32_t height = 57;  // 7 block rows of 8, 3 of 16
  for (const Pair& pair : pairs(width, height)) {
    for (int32_t block : {4, 8, 16}) {
      for (int32_t range : {0, 5, 12}) {
        for (int32_t direction : {1, 2}) {
          // Computed outside the kernel and thread loops, since the exhaustive field depends on
          // neither.
          const std::vector<Displacement> expected =
              exhaustive_motion_field(pair.image1, pair.image2, block, range, direction);
          for (const SearchKernels* kernels : kernel_sets()) {
            use_search_kernels(*kernels);
            for (int32_t threads : {1, 2, 3}) {
              set_search_threads(threads);
              // An assertion rather than an expectation, so the first differing field ends the
              // test instead of repeating the failure for each remaining combination.
              ASSERT_EQ(estimated_field(pair.image1, pair.image2, block, range, direction),
                        expected)
                  << pair.name << " B " << block << " R " << range << " direction "
                  << direction << " kernels " << kernels->name << " threads " << threads;
            }
          }
        }
      }
    }
  }
}

TEST_F(SearchVariants, RealFramesGiveTheSameFieldOnOneAndTwoThreads) {
  GreyImage image1;
  GreyImage image2;
  if (!load_grey_png(shared_data_path("foreman_cif_1.png"), image1) ||
      !load_grey_png(shared_data_path("foreman_cif_2.png"), image2))
    GTEST_SKIP() << "the shared real frames are not here";
  for (int32_t block : {8, 16}) {
    set_search_threads(1);
    const std::vector<Displacement> one = estimated_field(image1, image2, block, 16, 2);
    set_search_threads(2);
    EXPECT_EQ(estimated_field(image1, image2, block, 16, 2), one) << "B " << block;
    // Two runs that agree could still both be wrong, so the one-thread field is also held against
    // the exhaustive search.
    EXPECT_EQ(one, exhaustive_motion_field(image1, image2, block, 16, 2)) << "B " << block;
  }
}

TEST(SearchThreads, EnvironmentAndRequestDecideTheCount) {
  // Clears an earlier explicit request, which would otherwise win over the environment variable in
  // the checks below.
  set_search_threads(0);
  const char* saved = std::getenv("QUENBY_THREADS");
  // Copied before the first setenv, because changing the environment may invalidate the text that
  // getenv returned. Afterwards `saved` is only compared with null.
  const std::string previous = saved != nullptr ? saved : "";
  setenv("QUENBY_THREADS", "1", 1);
  EXPECT_EQ(search_threads(), 1);
  // The second value must take effect as well, so the count cannot be fixed at the first call.
  setenv("QUENBY_THREADS", "3", 1);
  EXPECT_EQ(search_threads(), 3);
  setenv("QUENBY_THREADS", "many", 1);
  EXPECT_GE(search_threads(), 1);  // not a number: the machine decides
  set_search_threads(2);
  EXPECT_EQ(search_threads(), 2);  // an explicit request wins
  set_search_threads(0);
  // A variable that was not set is removed again; writing the empty string back would leave it
  // defined.
  if (saved != nullptr)
    setenv("QUENBY_THREADS", previous.c_str(), 1);
  else
    unsetenv("QUENBY_THREADS");
}

TEST(SeededSearch, ASeedNeverChangesTheResultOrItsTieRule) {
  // Four exact copies of the reference block in the candidate image: the
  // first in raster order must win whichever copy the search starts from,
  // and a seed equal to the co-located error must not displace it.
  const int32_t block = 4;
  GreyImage reference = constant_image(40, 40, 0);
  // The 16 values 17x + 5y + 40 are all different and run from 40 to 106. None equals the
  // candidate's 200, so a copy gives error 0 while the co-located block, which no copy touches,
  // gives 2032.
  for (int32_t y = 0; y < block; ++y)
    for (int32_t x = 0; x < block; ++x)
      reference.at(16 + x, 16 + y) = static_cast<uint8_t>(17 * x + 5 * y + 40);
  GreyImage candidate = constant_image(40, 40, 200);
  // The first in raster order, (13, 12), is deliberately not the first listed: (20, 12) shares its
  // row but lies further right.
  const int32_t copies[][2] = {{20, 12}, {13, 12}, {22, 19}, {11, 21}};  // (x, y)
  for (const auto& copy : copies)
    for (int32_t y = 0; y < block; ++y)
      for (int32_t x = 0; x < block; ++x)
        candidate.at(copy[0] + x, copy[1] + y) = reference.at(16 + x, 16 + y);

  quenby::MotionEngine engine;
  quenby::EngineJob job(engine, 40, 40, block, 8);
  ASSERT_TRUE(job.status().ok());
  // This test calls the window search directly, so it has to build both pyramids itself before
  // they are handed over.
  engine.build_sum_pyramid(reference.data(), engine.sum_pyramid_1);
  engine.build_sum_pyramid(candidate.data(), engine.sum_pyramid_2);
  const quenby::SearchPyramids pyramids = engine.pyramids_for_direction(1);
  const quenby::SearchGeometry geometry = engine.geometry();
  // Range 8 around (16, 16) gives starts from 8 to 24 both ways. A 4-pixel block may start as far
  // as 36 in a 40-pixel picture, so nothing is cut off and the four copies lie inside.
  const quenby::SearchWindow window = quenby::clamped_window(geometry, 16, 16);
  // Takes the row first, while `copies` holds (x, y); the loop below therefore passes seed[1]
  // before seed[0].
  const auto search_from = [&](int32_t seed_row, int32_t seed_column) {
    return quenby::bsp_search_window(geometry, 16, 16, window, pyramids, *engine.scratch(0),
                                     nullptr, &seed_row, &seed_column);
  };
  for (const auto& seed : copies) {
    const quenby::FoundMatch match = search_from(seed[1], seed[0]);
    EXPECT_EQ(match.row, 12) << "seed " << seed[0] << "," << seed[1];
    EXPECT_EQ(match.column, 13) << "seed " << seed[0] << "," << seed[1];
    EXPECT_EQ(match.sad, 0);
  }
  // Seeds outside the window or on the block itself change nothing either.
  for (const auto& seed : {std::pair<int32_t, int32_t>{46, 16}, {16, 16}, {-4, 19}}) {
    // Here the pairs are already (row, column). Row 46 lies below the picture and row -4 above it.
    const quenby::FoundMatch match = search_from(seed.first, seed.second);
    EXPECT_EQ(match.row, 12);
    EXPECT_EQ(match.column, 13);
  }
}

TEST(RetainedStorage, JobsOfChangingSizesKeepEachOthersContentsOut) {
  // Storage kept from a larger job must not leak into a smaller one's result,
  // nor the other way round.
  struct Job {
    int32_t width, height, block, range;
  };
  // The number of blocks goes 24, 15, 24, 384, 15, so the job both grows and shrinks, and once
  // changes its block size alone at the same picture size.
  const Job jobs[] = {{96, 64, 16, 8}, {40, 24, 8, 6}, {96, 64, 16, 8}, {96, 64, 4, 3},
                      {40, 24, 8, 6}};
  for (const Job& j : jobs) {
    // The width serves as the seed, so jobs of equal size get the same picture and those of
    // different sizes get different content.
    const GreyImage image1 = textured_image(j.width, j.height, static_cast<uint32_t>(j.width));
    const GreyImage image2 = shifted_image(image1, 2, -1);
    EXPECT_EQ(estimated_field(image1, image2, j.block, j.range, 2),
              exhaustive_motion_field(image1, image2, j.block, j.range, 2))
        << j.width << " x " << j.height << " B " << j.block;
  }
}
