/*
 * Checks the engine's array helpers: matrices and vectors with index ranges chosen by the caller,
 * the fatal report when memory runs out, and the slots of an image pyramid. The ordinary tests
 * compare addresses or write elements, then release with the bounds they allocated with. The death
 * tests run in child processes, because the code they call exits.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"

TEST(Matrix, RowsFollowEachOtherInOneBlock) {
  float** m = matrix(1, 2, 1, 5);
  for (int j = 1; j < 5; ++j) EXPECT_EQ(&m[1][j] + 1, &m[1][j + 1]);
  EXPECT_EQ(&m[1][5] + 1, &m[2][1]);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 5; ++j) m[i][j] = static_cast<float>(10 * i + j);
  EXPECT_EQ(m[2][3], 23.0f);
  release_matrix(m, 1, 2, 1, 5);
}

TEST(Matrix, OffsetRangesAddressTheirOwnIndices) {
  float** m = matrix(-1, 1, 3, 4);
  // Rows run from -1 to 1 and columns from 3 to 4, so the last element of a row is [4] and its
  // neighbour in memory is [3] of the next row.
  EXPECT_EQ(&m[-1][4] + 1, &m[0][3]);
  EXPECT_EQ(&m[0][4] + 1, &m[1][3]);
  m[1][4] = 7.0f;
  EXPECT_EQ(m[1][4], 7.0f);
  release_matrix(m, -1, 1, 3, 4);
}

TEST(Matrix, NoColumnsIsAValidHandle) {
  float** m = matrix(1, 2, 1, 0);
  ASSERT_NE(m, nullptr);
  // Rows of no elements take no space, so both row pointers coincide.
  EXPECT_EQ(m[2], m[1]);
  release_matrix(m, 1, 2, 1, 0);
}

TEST(Vector, ElementsAreConsecutive) {
  float* v = vector(1, 4);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(&v[i] + 1, &v[i + 1]);
  v[4] = 2.5f;
  EXPECT_EQ(v[4], 2.5f);
  release_vector(v, 1, 4);
}

namespace {

// Far beyond any machine's memory, so the allocation fails for certain.
constexpr int32_t kHugeSide = 1 << 20;

}  // namespace

// The data needs 2^40 floats, or 4 TiB, while the row pointers need only some megabytes. The first
// allocation therefore succeeds and the message names number 2.
TEST(ArrayErrorDeathTest, FailedMatrixDataBlockPrintsTheThreeTexts) {
  EXPECT_EXIT(matrix(1, kHugeSide, 1, kHugeSide), testing::ExitedWithCode(1),
              "Numerical Recipes run-time error\\.\\.\\.\n"
              "allocation failure 2 in matrix\\(\\)\\.\\.\\.now exiting to system\\.\\.\\.\n$");
}

TEST(ArrayErrorDeathTest, ReportArrayErrorExitsWithStatusOne) {
  EXPECT_EXIT(report_array_error("custom"), testing::ExitedWithCode(1),
              "^Numerical Recipes run-time error\\.\\.\\.\ncustom\\.\\.\\.now exiting to system");
}

TEST(ImagePyramid, AllocatesOneSlotPerHalvingUntilASideIsZero) {
  struct Case {
    int32_t width, height, levels;
  };
  // The shorter side decides: 480 >> 8 is 1 and 480 >> 9 is 0, giving 9 levels. A side of zero or
  // less gives none.
  const Case cases[] = {{640, 480, 9}, {1, 1, 1}, {1, 500, 1}, {2, 3, 2}, {0, 10, 0}, {-5, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    ImagePyramid* p = allocate_image_pyramid(c.width, c.height);
    EXPECT_EQ(p->width, c.width);
    EXPECT_EQ(p->height, c.height);
    ASSERT_NE(p->scratch_plane, nullptr);
    for (int i = 0; i < IMAGE_PYRAMID_SLOTS; ++i) {
      EXPECT_EQ(p->level_planes[i] != nullptr, i < c.levels) << "slot " << i;
      EXPECT_EQ(p->detail_planes[i] != nullptr, i < c.levels) << "slot " << i;
    }
    // Each slot holds (width >> i) x (height >> i) bytes: write all of them.
    for (int i = 0; i < c.levels; ++i) {
      const size_t bytes = static_cast<size_t>(c.width >> i) * (c.height >> i);
      for (size_t b = 0; b < bytes; ++b) p->level_planes[i][b] = p->detail_planes[i][b] = 1;
    }
    free_image_pyramid(p);
  }
}
