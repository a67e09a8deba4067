// Line rasteriser, block centres, vector end points and motion field plots.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "support/engine_job.h"

namespace {

using Pixel = std::pair<int32_t, int32_t>;  // (x, y)
using PixelSet = std::set<Pixel>;

// The value that a cleared plot has everywhere; the lines under test are drawn with 0 or 77, so
// they stand out from it.
const unsigned char kBackground = 255;

// Every pixel of the plane that differs from the background.
PixelSet pixels_set(const std::vector<unsigned char>& plane, int32_t row_length) {
  PixelSet set;
  for (size_t p = 0; p < plane.size(); ++p) {
    if (plane[p] != kBackground) {
      // Turns a plane index into column and row: with a row length of 8, index 11 is (3, 1).
      set.insert({static_cast<int32_t>(p % row_length), static_cast<int32_t>(p / row_length)});
    }
  }
  return set;
}

// Both ends are included, and a run whose start lies beyond its end is empty.
PixelSet horizontal_run(int32_t from_x, int32_t to_x, int32_t y) {
  PixelSet set;
  for (int32_t x = from_x; x <= to_x; ++x) set.insert({x, y});
  return set;
}

// ---------------------------------------------------------------------------
// draw_line

struct LineCase {
  // Becomes part of the test's name, so it must be unique within the list and made of letters,
  // digits or underscores.
  const char* name;
  int32_t x0, y0, x1, y1;
  // A set, so neither the drawing order nor a pixel written twice can be seen.
  PixelSet expected;
};

class DrawLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(DrawLine, SetsExactlyTheRasterisedPixels) {
  const LineCase& c = GetParam();
  const int32_t row_length = 8, rows = 6;
  std::vector<unsigned char> plane(static_cast<size_t>(row_length) * rows, kBackground);
  // draw_line gets the row length but not the number of rows. It can clamp columns to the row and
  // negative rows to 0, but the caller must keep the line above the plane's lower edge.
  draw_line(plane.data(), row_length, c.x0, c.y0, c.x1, c.y1, 0);
  EXPECT_EQ(pixels_set(plane, row_length), c.expected);
  for (unsigned char v : plane) ASSERT_TRUE(v == kBackground || v == 0);
}

// From (0, 0) to (3, 1) the usual start error 2 * 1 - 3 = -1 delays the step down to x = 2; to (2,
// 1) it is 0 and the step comes at x = 1. Columns are clamped before drawing, so 12 and 9 both
// become 7, a single point, which draws nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawLine,
    ::testing::Values(
        LineCase{"ShallowRight", 0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        LineCase{"ShallowLeft", 3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        LineCase{"ZeroErrorStepsAtOnce", 0, 0, 2, 1, {{0, 0}, {1, 1}, {2, 1}}},
        LineCase{"DiagonalTakesVerticalBranch", 0, 0, 1, 1, {{0, 0}, {1, 1}}},
        LineCase{"Steep", 0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        LineCase{"Vertical", 5, 0, 5, 3, {{5, 0}, {5, 1}, {5, 2}, {5, 3}}},
        LineCase{"SinglePointDrawsNothing", 2, 2, 2, 2, {}},
        LineCase{"ColumnsClampToTheRow", -3, 2, 20, 2, horizontal_run(0, 7, 2)},
        LineCase{"BothColumnsBeyondTheRowDrawNothing", 12, 4, 9, 4, {}},
        LineCase{"NegativeRowClampsToZero", 1, -5, 1, 2, {{1, 0}, {1, 1}, {1, 2}}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(DrawLineValue, WritesTheGivenValue) {
  std::vector<unsigned char> plane(16, kBackground);
  draw_line(plane.data(), 8, 1, 1, 3, 1, 77);
  // Row 1, columns 1 to 3 of an 8-pixel row are indices 9 to 11. The count below shows that
  // nothing else changed.
  EXPECT_EQ(plane[9], 77);
  EXPECT_EQ(plane[10], 77);
  EXPECT_EQ(plane[11], 77);
  EXPECT_EQ(pixels_set(plane, 8).size(), 3u);
}

// ---------------------------------------------------------------------------
// Geometry

TEST(MotionGeometry, BlockCentresAndVectorEndsOnSixteenByEight) {
  EngineJob job(16, 8, 8, 8);
  ASSERT_EQ(block_count, 2);
  float** centres = compute_block_centres();
  ASSERT_EQ(centres, block_centres);
  // A centre is the block's first pixel plus 8 / 2 - 1, so the blocks starting at columns 0 and 8
  // have 3 and 11. Row 1 of the matrix holds x and row 2 holds y.
  EXPECT_EQ(centres[1][1], 3.0f);
  EXPECT_EQ(centres[2][1], 3.0f);
  EXPECT_EQ(centres[1][2], 11.0f);
  EXPECT_EQ(centres[2][2], 3.0f);

  // The field is filled in by hand, so the geometry is tested without a search.
  motion_field[1][1] = 0.0f;
  motion_field[2][1] = 2.0f;
  motion_field[1][2] = -3.0f;
  motion_field[2][2] = 0.0f;
  float** ends = compute_vector_ends(motion_field);
  ASSERT_EQ(ends, vector_ends);
  // An end is the centre plus 1 plus the displacement: 3 + 1 + 0 = 4 here, and 11 + 1 - 3 = 9 for
  // the second block.
  EXPECT_EQ(ends[1][1], 4.0f);
  EXPECT_EQ(ends[2][1], 6.0f);
  EXPECT_EQ(ends[1][2], 9.0f);
  EXPECT_EQ(ends[2][2], 4.0f);
}

TEST(MotionGeometry, ColumnsBeyondTheGridAreNotWritten) {
  // 20 x 20 with 8-pixel blocks: 6 columns, a grid of 2 x 2 blocks.
  EngineJob job(20, 20, 8, 8);
  // The count comes from the area, 400 / 64 rounded down to 6, while the grid holds only 2 x 2 = 4
  // blocks. Columns 5 and 6 therefore belong to no block.
  ASSERT_EQ(block_count, 6);
  for (int32_t k = 1; k <= block_count; ++k) {
    for (int32_t row = 1; row <= 2; ++row) {
      // No centre or end in this job is negative, so a -1 that survives proves that the column was
      // not written.
      block_centres[row][k] = -1.0f;
      vector_ends[row][k] = -1.0f;
      motion_field[row][k] = 1.0f;
    }
  }
  compute_block_centres();
  compute_vector_ends(motion_field);
  // Block 4 starts at (8, 8): its centre is 8 + 3 = 11 and, with a displacement of 1, its end is
  // 11 + 1 + 1 = 13.
  EXPECT_EQ(block_centres[1][4], 11.0f);
  EXPECT_EQ(block_centres[2][4], 11.0f);
  EXPECT_EQ(vector_ends[1][4], 13.0f);
  for (int32_t k = 5; k <= 6; ++k) {
    EXPECT_EQ(block_centres[1][k], -1.0f);
    EXPECT_EQ(vector_ends[2][k], -1.0f);
  }
}

TEST(MotionGeometry, NoGridWritesNothing) {
  {
    // Fewer pixels than one block: the matrices have no column at all, so any
    // write would land outside them.
    EngineJob job(4, 4, 8, 8);
    ASSERT_EQ(block_count, 0);
    EXPECT_EQ(compute_block_centres(), block_centres);
    EXPECT_EQ(compute_vector_ends(motion_field), vector_ends);
    std::vector<unsigned char> plane(16, 9);
    // With no vectors to draw, the flag alone decides: without a clear the plane keeps its 9s,
    // with one it turns white.
    plot_motion_field(motion_field, plane.data(), false);
    EXPECT_EQ(plane, std::vector<unsigned char>(16, 9));
    plot_motion_field(motion_field, plane.data(), true);
    EXPECT_EQ(plane, std::vector<unsigned char>(16, kBackground));
  }
  {
    // Columns exist, but no whole block fits in 4 rows.
    EngineJob job(100, 4, 8, 8);
    // 400 pixels again give 6 columns, but the grid has 12 x 0 blocks, so even column 1 must stay
    // as it was.
    ASSERT_GT(block_count, 0);
    block_centres[1][1] = -1.0f;
    compute_block_centres();
    EXPECT_EQ(block_centres[1][1], -1.0f);
  }
}

// ---------------------------------------------------------------------------
// Plots on a 16 x 8 plane with 8-pixel blocks (starts at (4, 4) and (12, 4))

struct PlotCase {
  const char* name;
  // Displacements of the left block (dx1, dy1) and the right block (dx2, dy2), in pixels.
  float dx1, dy1, dx2, dy2;
  PixelSet expected;
};

PixelSet vertical_run(int32_t x, int32_t from_y, int32_t to_y) {
  PixelSet set;
  for (int32_t y = from_y; y <= to_y; ++y) set.insert({x, y});
  return set;
}

class MotionPlot : public ::testing::TestWithParam<PlotCase> {};

// The plane starts at 3, which is neither background nor line, so a pixel missed by the clear
// fails the comparison. Having no spare rows, it also leaves no room for a line that runs below
// the picture.
TEST_P(MotionPlot, DrawsEachBlockVectorInsideTheClearedPlane) {
  const PlotCase& c = GetParam();
  const int32_t width = 16, height = 8;
  EngineJob job(width, height, 8, 8);
  motion_field[1][1] = c.dx1;
  motion_field[2][1] = c.dy1;
  motion_field[1][2] = c.dx2;
  motion_field[2][2] = c.dy2;
  // Exactly the plane's size, dirty before the clear.
  std::vector<unsigned char> plane(static_cast<size_t>(width) * height, 3);
  plot_motion_field(motion_field, plane.data(), true);
  EXPECT_EQ(pixels_set(plane, width), c.expected);
  for (unsigned char v : plane) ASSERT_TRUE(v == kBackground || v == 0);
}

// A zero vector draws nothing, so each case shows one line at most. With dx -2.5 the end is 12 -
// 2.5 = 9.5, cut to 9: the end point is truncated, not the displacement. Ends outside the plane
// are clamped: row 4 + 10 becomes 7, row 4 - 6 becomes 0 and column 12 + 40 becomes 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, MotionPlot,
    ::testing::Values(
        PlotCase{"LeftwardVector", 0, 0, -3, 0, horizontal_run(9, 12, 4)},
        PlotCase{"ZeroFieldLeavesThePlaneWhite", 0, 0, 0, 0, {}},
        PlotCase{"FractionTruncatesTowardZero", 0, 0, -2.5f, 0, horizontal_run(9, 12, 4)},
        PlotCase{"EndRowBelowThePlaneStaysInside", 0, 10, 0, 0, vertical_run(4, 4, 7)},
        PlotCase{"EndRowFarBelowThePlaneStaysInside", 0, 0, 0, 1.0e9f, vertical_run(12, 4, 7)},
        PlotCase{"EndRowAboveThePlaneClampsToZero", 0, -6, 0, 0, vertical_run(4, 0, 4)},
        PlotCase{"EndColumnBeyondTheRowClamps", 0, 0, 40, 0, horizontal_run(12, 15, 4)}),
    [](const ::testing::TestParamInfo<PlotCase>& info) { return info.param.name; });

TEST(MotionPlotClear, WithoutClearKeepsThePlaneAndDrawsOver) {
  EngineJob job(16, 8, 8, 8);
  motion_field[1][1] = 0.0f;
  motion_field[2][1] = 0.0f;
  motion_field[1][2] = -3.0f;
  motion_field[2][2] = 0.0f;
  // A value other than background and line, so that both an unwanted clear and the drawn pixels
  // can be told apart.
  std::vector<unsigned char> plane(128, 200);
  plot_motion_field(motion_field, plane.data(), false);
  for (int32_t x = 0; x < 16; ++x) {
    // The right block's line runs from its start at column 12 to 12 - 3 = 9, both included. Column
    // 4, the start of the left block's zero vector, must keep its 200.
    const bool on_line = x >= 9 && x <= 12;
    EXPECT_EQ(plane[4 * 16 + x], on_line ? 0 : 200) << "column " << x;
  }
  EXPECT_EQ(plane[0], 200);
}

}  // namespace
