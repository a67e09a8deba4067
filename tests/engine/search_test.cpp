// The fast search must give exactly what the plain exhaustive search gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/engine_job.h"
#include "support/oracle.h"

namespace {

// Runs the full-frame search and copies its result into the form the oracle returns. The block
// count comes from the engine's globals, so an EngineJob of the images' size must be alive during
// the call.
std::vector<Displacement> engine_field(const GreyImage& image1, const GreyImage& image2,
                                       int32_t direction) {
  float** field = estimate_motion_field(image1.data(), image2.data(), direction, 0.0f);
  std::vector<Displacement> result;
  const int32_t blocks = (image_width / block_size) * (image_height / block_size);
  // Matrix columns count from 1, so block k lands at index k - 1 of the result. The casts drop any
  // fraction, which suits whole-pixel displacements only.
  for (int32_t k = 1; k <= blocks; ++k)
    result.push_back({static_cast<int32_t>(field[1][k]), static_cast<int32_t>(field[2][k])});
  return result;
}

struct Content {
  std::string name;
  GreyImage image1;
  GreyImage image2;
};

// Random, structured, tied and extreme content of odd sizes.
std::vector<Content> contents(int32_t width, int32_t height) {
  const GreyImage textured = textured_image(width, height, 3);
  const GreyImage periodic = periodic_image(width, height, 4);
  // A single vertical step from 0 to 255 leaves blocks away from the edge completely flat, so many
  // candidates tie there, while blocks across the edge meet the largest possible pixel difference.
  GreyImage half_white = constant_image(width, height, 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = width / 2; x < width; ++x) half_white.at(x, y) = 255;
  // The flat and periodic pairs test the order in which ties are settled, black against white
  // gives each candidate the same maximal difference, and the noise pairs offer no true match.
  // Equality with the oracle must hold even where the displacement itself means nothing.
  return {
      {"random", random_image(width, height, 1), random_image(width, height, 2)},
      {"textured shifted", textured, shifted_image(textured, 3, -2)},
      {"textured moved and noisy", textured, shifted_image(textured_image(width, height, 9), 5, 1)},
      {"periodic ties", periodic, shifted_image(periodic, 1, 2)},
      {"flat", constant_image(width, height, 90), constant_image(width, height, 90)},
      {"black against white", constant_image(width, height, 0), constant_image(width, height, 255)},
      {"extreme edge", half_white, shifted_image(half_white, -7, 0)},
  };
}

}  // namespace

// With 71 x 45 pixels each block size above 1 leaves columns and rows over: blocks of 16 give 4 x
// 2 blocks with 7 columns and 13 rows outside the grid. Both searches must skip the same remainder
// and list the blocks in the same order.
TEST(SearchExactness, FullFrameEqualsExhaustiveSearch) {
  const int32_t width = 71;
  const int32_t height = 45;
  const std::vector<Content> cases = contents(width, height);
  for (int32_t block : {1, 2, 4, 8, 16, 32}) {
    for (int32_t range : {0, 1, 3, 8, 33}) {
      if (block == 1 && range == 33) continue;  // the oracle alone would take too long
      // One job serves all contents and both directions, so data left over from one search would
      // show up as a mismatch in the next.
      EngineJob job(width, height, block, range);
      for (const Content& c : cases)
        for (int32_t direction : {1, 2}) {
          SCOPED_TRACE(testing::Message() << c.name << " B " << block << " R " << range
                                          << " direction " << direction);
          EXPECT_EQ(engine_field(c.image1, c.image2, direction),
                    exhaustive_motion_field(c.image1, c.image2, block, range, direction));
        }
    }
  }
}

// A 64-pixel block fits twice across 131 columns and once down 67 rows. Corners can only lie in
// rows 0 to 3, so even a range of 33 is cut short vertically by the image.
TEST(SearchExactness, LargestBlocksOnOddSizes) {
  const int32_t width = 131;
  const int32_t height = 67;
  const std::vector<Content> cases = contents(width, height);
  for (int32_t range : {0, 3, 33}) {
    EngineJob job(width, height, 64, range);
    for (const Content& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " R " << range);
      EXPECT_EQ(engine_field(c.image1, c.image2, 2),
                exhaustive_motion_field(c.image1, c.image2, 64, range, 2));
    }
  }
}

TEST(SearchExactness, SingleBlockEqualsExhaustiveSearchAtEveryCorner) {
  const int32_t width = 53;
  const int32_t height = 41;
  const GreyImage image1 = textured_image(width, height, 5);
  const GreyImage image2 = shifted_image(textured_image(width, height, 5), -4, 6);
  for (int32_t block : {1, 4, 16, 32}) {
    for (int32_t range : {0, 3, 8, 33}) {
      EngineJob job(width, height, block, range);
      for (int32_t direction : {1, 2}) {
        // Direction 1 takes the block from image1 and searches image2; direction 2 swaps the
        // roles. The oracle takes reference and candidate explicitly, so the swap is made here.
        const GreyImage& reference = direction == 1 ? image1 : image2;
        const GreyImage& candidate = direction == 1 ? image2 : image1;
        // Centres start 3 pixels before the image and reach the far edges, so the corner is
        // clamped on all four sides for the larger blocks.
        for (int32_t cy = -3; cy < height + 3; cy += 7)
          for (int32_t cx = -3; cx < width + 3; cx += 5) {
            float** field = match_single_block(image1.data(), image2.data(), direction, cx, cy);
            // The corner is the centre minus half a block, clamped so that the block fits. With
            // block 16 and width 53, a centre of -3 gives -11 and becomes 0, and a centre of 52
            // gives 44 and becomes 37.
            const int32_t x0 = std::min(std::max(cx - block / 2, 0), width - block);
            const int32_t y0 = std::min(std::max(cy - block / 2, 0), height - block);
            int32_t row = 0;
            int32_t column = 0;
            exhaustive_search(reference, candidate, block, range, y0, x0, y0, x0, row, column);
            // The engine reports a displacement while the oracle returns a position, hence the
            // subtraction. It is measured from the clamped corner and not from the requested
            // centre.
            ASSERT_EQ(field[1][1], static_cast<float>(column - x0))
                << "B " << block << " R " << range << " centre " << cx << "," << cy;
            ASSERT_EQ(field[2][1], static_cast<float>(row - y0));
          }
      }
    }
  }
}

TEST(SearchExactness, RealFramesEqualExhaustiveSearch) {
  GreyImage image1;
  GreyImage image2;
  // The frames are optional test data. Without both of them the test is reported as skipped, and
  // the macro leaves the function before the empty images are used.
  if (!load_grey_png(shared_data_path("foreman_cif_1.png"), image1) ||
      !load_grey_png(shared_data_path("foreman_cif_2.png"), image2))
    GTEST_SKIP() << "real frames not present";
  for (int32_t block : {8, 16}) {
    EngineJob job(image1.width, image1.height, block, 8);
    EXPECT_EQ(engine_field(image1, image2, 2),
              exhaustive_motion_field(image1, image2, block, 8, 2))
        << "B " << block;
  }
}

TEST(BspSearch, FindsAKnownShiftInBothDirections) {
  const GreyImage image1 = textured_image(64, 48, 11);
  const GreyImage image2 = shifted_image(image1, 3, 0);  // image2(x) = image1(x - 3)
  EngineJob job(64, 48, 8, 8);
  // bsp_search works on sum pyramids alone, so both must be built first. match_single_block and
  // estimate_motion_field below take the images directly.
  build_sum_pyramid(image1.data(), sum_pyramid_1);
  build_sum_pyramid(image2.data(), sum_pyramid_2);
  int32_t row = -1;
  int32_t column = -1;
  // Positions are passed as row, then column, and the reference pyramid comes before the
  // candidate. The block at column 24 of image2 came from column 24 - 3 = 21 of image1.
  bsp_search(16, 24, row, column, sum_pyramid_2, sum_pyramid_1);
  EXPECT_EQ(row, 16);
  EXPECT_EQ(column, 21);

  // The centre (28, 20) is the block with corner (24, 16), the same one as above. Here the answer
  // is a displacement, 21 - 24 = -3, and in direction 1 the sign flips.
  float** field = match_single_block(image1.data(), image2.data(), 2, 28, 20);
  EXPECT_EQ(field[1][1], -3.0f);
  EXPECT_EQ(field[2][1], 0.0f);
  field = match_single_block(image1.data(), image2.data(), 1, 28, 20);
  EXPECT_EQ(field[1][1], 3.0f);
  EXPECT_EQ(field[2][1], 0.0f);

  field = estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
  for (int32_t k = 1; k <= 8 * 6; ++k) {
    const int32_t x = ((k - 1) % 8) * 8;
    // Blocks in the leftmost column would need content from column -3 of image1, which does not
    // exist, so their best match is not known in advance.
    if (x < 3) continue;
    EXPECT_EQ(field[1][k], -3.0f) << "block " << k;
    EXPECT_EQ(field[2][k], 0.0f) << "block " << k;
  }
}

TEST(BspSearch, WindowStopsAtTheImageEdges) {
  // The block's exact copy lies one column outside the window, a near copy on its edge.
  const int32_t width = 80;
  const int32_t block = 8;
  const GreyImage base = random_image(width, 16, 21);
  struct Case {
    int32_t column, exact, near;
  };
  // With range 8 the corners allowed for a block at column 0 are 0 to 8, and for one at column 72
  // they are 64 to 72. The image cuts off the other side, as 72 is the last corner where 8 columns
  // fit into 80.
  const Case cases[] = {{0, 9, 8}, {width - block, width - block - 9, width - block - 8}};
  for (const Case& c : cases) {
    GreyImage reference = constant_image(width, 16, 0);
    GreyImage candidate = base;
    for (int32_t y = 0; y < block; ++y)
      for (int32_t x = 0; x < block; ++x) {
        const uint8_t v = static_cast<uint8_t>(40 + 20 * ((x + y) % 5));
        reference.at(c.column + x, y) = v;
        candidate.at(c.exact + x, y) = v;
        candidate.at(c.near + x, y) = static_cast<uint8_t>(v + (x == 0 && y == 0));
      }
    EngineJob job(width, 16, block, 8);
    build_sum_pyramid(reference.data(), sum_pyramid_1);
    build_sum_pyramid(candidate.data(), sum_pyramid_2);
    int32_t row = -1;
    int32_t column = -1;
    bsp_search(0, c.column, row, column, sum_pyramid_1, sum_pyramid_2);
    EXPECT_EQ(column, c.near) << "block at column " << c.column;
    EXPECT_EQ(row, 0);
  }
}

TEST(BspSearch, CoLocatedBlockWinsTiesAndEmptyWindows) {
  const GreyImage image = periodic_image(40, 40, 8);
  struct Case {
    int32_t range;
    const char* why;
  };
  // In the periodic case equal copies lie at smaller rows and columns than (8, 16), so plain
  // raster order would choose one of them. The expected result shows that the block's own position
  // takes precedence. With range 0 it is the only answer left.
  for (const Case& c : {Case{0, "empty window"}, Case{16, "periodic copies tie"}}) {
    EngineJob job(40, 40, 8, c.range);
    build_sum_pyramid(image.data(), sum_pyramid_1);
    build_sum_pyramid(image.data(), sum_pyramid_2);
    int32_t row = -1;
    int32_t column = -1;
    bsp_search(8, 16, row, column, sum_pyramid_2, sum_pyramid_1);
    EXPECT_EQ(row, 8) << c.why;
    EXPECT_EQ(column, 16) << c.why;
  }
}

TEST(BspSearch, FirstOfEqualCandidatesInRasterOrderWins) {
  // Two exact copies of the block, neither co-located: the smaller row wins,
  // then the smaller column.
  const int32_t block = 4;
  GreyImage reference = constant_image(32, 32, 0);
  for (int32_t y = 0; y < block; ++y)
    for (int32_t x = 0; x < block; ++x) reference.at(12 + x, 12 + y) = static_cast<uint8_t>(9 * x + y);
  struct Case {
    int32_t first_x, first_y, second_x, second_y;
  };
  // Both copies in a case are equally far from (12, 12) and within range 6, so distance cannot
  // decide. The first case sets a smaller row against a smaller column, and row 10 must win. The
  // second puts both copies in row 13, so column 9 wins.
  const Case cases[] = {{16, 10, 8, 14}, {9, 13, 15, 13}};
  for (const Case& c : cases) {
    GreyImage candidate = constant_image(32, 32, 200);
    for (int32_t y = 0; y < block; ++y)
      for (int32_t x = 0; x < block; ++x) {
        candidate.at(c.first_x + x, c.first_y + y) = reference.at(12 + x, 12 + y);
        candidate.at(c.second_x + x, c.second_y + y) = reference.at(12 + x, 12 + y);
      }
    EngineJob job(32, 32, block, 6);
    build_sum_pyramid(reference.data(), sum_pyramid_1);
    build_sum_pyramid(candidate.data(), sum_pyramid_2);
    int32_t row = -1;
    int32_t column = -1;
    bsp_search(12, 12, row, column, sum_pyramid_1, sum_pyramid_2);
    EXPECT_EQ(row, c.first_y);
    EXPECT_EQ(column, c.first_x);
  }
}

TEST(BspSearch, AroundKeepsTheCoLocatedBlockOutsideItsWindow) {
  const GreyImage image = textured_image(64, 64, 4);
  EngineJob job(64, 64, 8, 4);
  build_sum_pyramid(image.data(), sum_pyramid_1);
  build_sum_pyramid(image.data(), sum_pyramid_2);
  int32_t row = -1;
  int32_t column = -1;
  // The first pair is the block, the second the centre of the search window. With range 4 the
  // window covers rows 24 to 32, so row 8 is outside it. Both pyramids describe the same image, so
  // the block's own position matches exactly and must still be considered.
  bsp_search_around(8, 16, 28, 16, row, column, sum_pyramid_2, sum_pyramid_1);
  EXPECT_EQ(row, 8);
  EXPECT_EQ(column, 16);
}

TEST(BspSearch, RangeBeyondTheImageSearchesEverything) {
  // The only good match is in the far corner.
  GreyImage reference = random_image(48, 40, 8);
  GreyImage candidate = random_image(48, 40, 9);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) candidate.at(40 + x, 32 + y) = reference.at(x, y);
  // A range of 1000 reaches far past each edge, so the window must be cut to the corners where a
  // block fits: columns 0 to 40 and rows 0 to 32. The copy sits at the last of them, which also
  // checks that both upper limits are included.
  EngineJob job(48, 40, 8, 1000);
  build_sum_pyramid(reference.data(), sum_pyramid_1);
  build_sum_pyramid(candidate.data(), sum_pyramid_2);
  int32_t row = -1;
  int32_t column = -1;
  bsp_search(0, 0, row, column, sum_pyramid_1, sum_pyramid_2);
  EXPECT_EQ(row, 32);
  EXPECT_EQ(column, 40);
}
