// Image pyramid filters, pyramid builders and coarse-to-fine matching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "support/engine_job.h"

namespace {

using Plane = std::vector<unsigned char>;

// Owns one pyramid for the length of a test. The destructor runs on every way out of the test
// body, including the early return of a failed ASSERT. Keep one handle per pyramid, because each
// destructor frees the pointer it holds.
struct ImagePyramidHandle {
  ImagePyramidHandle(int32_t width, int32_t height)
      : pyramid(allocate_image_pyramid(width, height)) {}
  ~ImagePyramidHandle() { free_image_pyramid(pyramid); }
  ImagePyramid* pyramid;
};

// Deterministic noise over all integer positions, so a shifted copy of an
// image can be generated without inventing content at its edge.
unsigned char texture(int32_t x, int32_t y) {
  // The casts turn a negative coordinate into its value modulo 2^32, and unsigned products wrap by
  // definition, so x = -3 gives a repeatable value just as x = 3 does. The mixing steps spread the
  // input bits so that neighbouring pixels differ strongly and a block has a distinctive pattern
  // to match.
  uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return static_cast<unsigned char>(v >> 8);
}

// Image at (x, y) = texture at (x - shift_x, y): the content moved right.
Plane textured_image(int32_t width, int32_t height, int32_t shift_x) {
  Plane image(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    // With a positive shift the first shift_x columns ask for negative positions. For shift_x = 3,
    // column 0 holds texture(-3, y) and column 3 holds texture(0, y), which is column 0 of the
    // unshifted image.
    for (int32_t x = 0; x < width; ++x) image[static_cast<size_t>(y) * width + x] = texture(x - shift_x, y);
  }
  return image;
}

// Reads width * height consecutive bytes, so rows must be packed without padding. The size comes
// from the caller, who must pass the dimensions of that pyramid slot and not those of the full
// image.
Plane plane_copy(const unsigned char* plane, int32_t width, int32_t height) {
  return Plane(plane, plane + static_cast<size_t>(width) * height);
}

// ---------------------------------------------------------------------------
// Filters

TEST(PyramidFilters, WeightsAreTheSeparableFixedPointKernel) {
  // The weights are products of the one-dimensional taps 50, 250, 400, 250, 50, which sum to 1000.
  // The centre is 400 * 400 = 160000 and (2, -1) is 50 * 250 = 12500, so all 25 sum to 1000 *
  // 1000. That total is the divisor which keeps a constant plane constant.
  EXPECT_EQ(reduction_weight(0, 0), 160000);
  EXPECT_EQ(reduction_weight(-1, 0), 100000);
  EXPECT_EQ(reduction_weight(2, -1), 12500);
  EXPECT_EQ(reduction_weight(-2, 2), 2500);
  int32_t total = 0;
  for (int32_t n = -2; n <= 2; ++n) {
    for (int32_t m = -2; m <= 2; ++m) total += reduction_weight(m, n);
  }
  EXPECT_EQ(total, 1000000);
}

struct ConstantCase {
  int32_t width, height;
  unsigned char value;
};

class ConstantPlane : public ::testing::TestWithParam<ConstantCase> {};

TEST_P(ConstantPlane, ReducesAndExpandsToTheSameConstantEverywhere) {
  const ConstantCase c = GetParam();
  const Plane source(static_cast<size_t>(c.width) * c.height, c.value);

  // The fill value 0x5A (90) differs from every constant under test, so a byte that was never
  // written fails the comparison. Halves round down: 7 x 5 reduces to 3 x 2, and 1 x 1 reduces to
  // an empty plane for which the loop below has nothing to check.
  Plane reduced(static_cast<size_t>(c.width / 2) * (c.height / 2), 0x5A);
  reduce_plane(source.data(), reduced.data(), c.width, c.height);
  for (size_t p = 0; p < reduced.size(); ++p) ASSERT_EQ(reduced[p], c.value) << "byte " << p;

  // Both the even (2w) and the odd (2w + 1) destination sizes.
  for (int32_t extra = 0; extra <= 1; ++extra) {
    // Halving drops the remainder, so a plane 7 wide may come from one 14 or 15 wide. Expansion
    // has to fill both sizes, including the extra last column and row of the odd one.
    const int32_t w = 2 * c.width + extra;
    const int32_t h = 2 * c.height + extra;
    Plane expanded(static_cast<size_t>(w) * h, 0x5A);
    expand_plane(source.data(), expanded.data(), c.width, c.height, w, h);
    for (size_t p = 0; p < expanded.size(); ++p) {
      ASSERT_EQ(expanded[p], c.value) << w << " x " << h << " byte " << p;
    }
  }
}

// The sizes cover even and odd dimensions and planes narrower than the five-tap kernel, down to a
// single pixel. Values 0 and 255 sit at the ends of the byte range, where a rounding or overflow
// error would show.
INSTANTIATE_TEST_SUITE_P(Sizes, ConstantPlane,
                         ::testing::Values(ConstantCase{8, 8, 0}, ConstantCase{7, 5, 255},
                                           ConstantCase{6, 4, 100}, ConstantCase{2, 3, 17},
                                           ConstantCase{1, 1, 201}));

TEST(PyramidFilters, SingleBrightCornerPixelIsReadOnlyByTheCentreTap) {
  // The corner is where taps fall outside the plane. If those taps were clamped to the nearest
  // pixel, several of them would read the bright corner and reduced[0] would exceed 40.
  Plane source(64, 0);
  source[0] = 255;
  Plane reduced(16, 0x5A);
  reduce_plane(source.data(), reduced.data(), 8, 8);
  EXPECT_EQ(reduced[0], 40);  // 255 * 160000 / 1000000
  EXPECT_EQ(reduced[1], 5);   // reached by the tap at m = -2 only: 255 * 20000
  EXPECT_EQ(reduced[4], 5);
  // Byte 5 is row 1, column 1 of the 4-wide result and reaches the corner through the tap (-2,
  // -2): 255 * 2500 / 1000000 = 0.64, which truncates to 0. Truncation also explains the 40 above,
  // since the exact value is 40.8.
  for (size_t p : {2u, 3u, 5u, 6u, 15u}) EXPECT_EQ(reduced[p], 0) << "byte " << p;
}

TEST(PyramidFilters, ReduceOfSixByFourWritesThreeByTwoRows) {
  Plane source(24);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 6; ++x) source[y * 6 + x] = static_cast<unsigned char>(40 * y + x);
  }
  const unsigned char guard = 0xA5;
  Plane destination(16, guard);
  // Source rows differ by 40, so the results reveal which rows were read. Row 0 averages rows 2,
  // 1, 0, 1, 2 with the taps, giving 0.7 * 40 = 28 plus 0.7 from the columns. Row 1 gives 1.95 *
  // 40 = 78, where the tap one past the bottom counts as row 3.
  reduce_plane(source.data(), destination.data(), 6, 4);
  // Row 0 centres on source row 0, row 1 on source row 2; the second row
  // starts at byte 3.
  const Plane expected = {28, 30, 31, 78, 80, 81};
  for (size_t p = 0; p < expected.size(); ++p) EXPECT_EQ(destination[p], expected[p]) << p;
  for (size_t p = expected.size(); p < destination.size(); ++p) {
    EXPECT_EQ(destination[p], guard) << "written beyond the plane at byte " << p;
  }
}

TEST(PyramidFilters, DifferenceIsOffsetBy128AndWraps) {
  struct Case {
    unsigned char a, b, expected;
  };
  // The result is a - b + 128 modulo 256. For 10 and 200 that is -62, stored as 194; for 200 and
  // 10 it is 318, stored as 62. Equal inputs give the neutral value 128.
  const Case cases[] = {{10, 200, 194}, {200, 10, 62}, {77, 77, 128}, {0, 255, 129}};
  for (const Case& c : cases) {
    unsigned char out = 0;
    difference_plane(&c.a, &c.b, &out, 1, 1);
    EXPECT_EQ(out, c.expected) << int(c.a) << " - " << int(c.b);
  }
}

TEST(PyramidFilters, ReducedPyramidHoldsSuccessiveReductions) {
  const int32_t width = 64, height = 48, levels = 3;
  const Plane image = textured_image(width, height, 0);
  ImagePyramidHandle handle(width, height);
  ImagePyramid* pyramid = handle.pyramid;
  const unsigned char guard = 0xC3;
  // With three levels the builder fills slots 0 to 2. Slot 3 is marked beforehand so that a loop
  // running one level too far is noticed.
  Plane slot3_before(static_cast<size_t>(width >> 3) * (height >> 3), guard);
  std::copy(slot3_before.begin(), slot3_before.end(), pyramid->level_planes[3]);

  build_reduced_pyramid(image.data(), pyramid, levels);

  Plane expected = image;
  // Slot i holds the image after i + 1 reductions, so slot 0 is already 32 x 24 and the full image
  // is not stored. The detail builder differs: its slot 0 is the image itself.
  for (int32_t i = 0; i < levels; ++i) {
    const int32_t w = width >> i, h = height >> i;
    Plane next(static_cast<size_t>(w / 2) * (h / 2));
    reduce_plane(expected.data(), next.data(), w, h);
    EXPECT_EQ(plane_copy(pyramid->level_planes[i], w / 2, h / 2), next) << "slot " << i;
    expected = next;
  }
  EXPECT_EQ(expected.size(), 8u * 6u);
  EXPECT_EQ(plane_copy(pyramid->level_planes[3], width >> 3, height >> 3), slot3_before);
}

TEST(PyramidFilters, DetailPyramidOfFourByFour) {
  Plane image(16);
  for (size_t p = 0; p < image.size(); ++p) image[p] = static_cast<unsigned char>(13 * p + 7);
  ImagePyramidHandle handle(4, 4);
  ImagePyramid* pyramid = handle.pyramid;

  build_detail_pyramid(image.data(), pyramid);

  // The expected planes are rebuilt by hand from the filters tested above: reduce 4 x 4 to 2 x 2
  // to 1 x 1, expand each result back by one step, and subtract that expansion from the level it
  // came from. Level and detail slots therefore share the same index and size.
  Plane level1(4), level2(1), expansion0(16), expansion1(4), detail0(16), detail1(4);
  reduce_plane(image.data(), level1.data(), 4, 4);
  reduce_plane(level1.data(), level2.data(), 2, 2);
  expand_plane(level1.data(), expansion0.data(), 2, 2, 4, 4);
  expand_plane(level2.data(), expansion1.data(), 1, 1, 2, 2);
  difference_plane(image.data(), expansion0.data(), detail0.data(), 4, 4);
  difference_plane(level1.data(), expansion1.data(), detail1.data(), 2, 2);

  EXPECT_EQ(plane_copy(pyramid->level_planes[0], 4, 4), image);
  EXPECT_EQ(plane_copy(pyramid->level_planes[1], 2, 2), level1);
  EXPECT_EQ(plane_copy(pyramid->level_planes[2], 1, 1), level2);
  EXPECT_EQ(plane_copy(pyramid->detail_planes[0], 4, 4), detail0);
  EXPECT_EQ(plane_copy(pyramid->detail_planes[1], 2, 2), detail1);
  // The coarsest level keeps no detail of its own.
  EXPECT_EQ(pyramid->detail_planes[2][0], 128);
  // The scratch plane keeps the latest expansion, that of the top pixel.
  EXPECT_EQ(plane_copy(pyramid->scratch_plane, 2, 2), expansion1);
  // Guards the test itself: if the image expanded back perfectly, detail0 would be flat and a
  // builder that merely filled its planes with 128 could pass.
  EXPECT_NE(detail0, Plane(16, 128));
}

TEST(PyramidFilters, ExpandingAPlaneOfWidthOrHeightOneStaysInsideIt) {
  struct Case {
    int32_t sw, sh, w, h;
  };
  // Each pair has destination sizes of twice the source or twice plus one, as in 4 to 9 and 5 to
  // 11. Between them the cases make one axis, the other, or both a single sample long.
  const Case cases[] = {{1, 1, 3, 3}, {1, 1, 2, 2}, {1, 4, 3, 9}, {4, 1, 8, 3}, {5, 1, 11, 2}};
  for (const Case& c : cases) {
    // Heap buffers of exactly the plane's size: any overread is caught by ASan.
    const size_t source_bytes = static_cast<size_t>(c.sw) * c.sh;
    std::unique_ptr<unsigned char[]> source(new unsigned char[source_bytes]);
    // Samples along the longer axis differ, so the checks below are not satisfied merely because
    // the source is flat. The largest source has five samples, so values stop at 170 and do not
    // wrap.
    for (size_t p = 0; p < source_bytes; ++p) source[p] = static_cast<unsigned char>(50 + 30 * p);
    std::unique_ptr<unsigned char[]> out(new unsigned char[static_cast<size_t>(c.w) * c.h]);

    expand_plane(source.get(), out.get(), c.sw, c.sh, c.w, c.h);

    // Along an axis of one sample every tap reads that sample, so the output
    // does not vary along it.
    for (int32_t y = 0; y < c.h; ++y) {
      for (int32_t x = 0; x < c.w; ++x) {
        const unsigned char v = out[static_cast<size_t>(y) * c.w + x];
        if (c.sw == 1) {
          EXPECT_EQ(v, out[static_cast<size_t>(y) * c.w]) << x << "," << y;
        }
        if (c.sh == 1) {
          EXPECT_EQ(v, out[x]) << x << "," << y;
        }
        if (c.sw == 1 && c.sh == 1) {
          EXPECT_EQ(v, source[0]);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Hierarchical matching

const float kUntouched = 1234.0f;

// Row 1 of the matrix is the horizontal displacement and row 2 the vertical one, and a single
// match reports in column 1. Marking it first keeps an earlier result from passing as a new one.
// The current job must have at least one block, or column 1 does not exist.
void mark_column_one() {
  motion_field[1][1] = kUntouched;
  motion_field[2][1] = -kUntouched;
}

TEST(HierarchicalMatch, IdenticalImagesGiveZeroForEveryAllowedLevelCount) {
  const int32_t width = 350, height = 250, block = 8;
  EngineJob job(width, height, block, 8);
  const Plane image = textured_image(width, height, 0);
  // 250 >> 4 = 15 still holds an 8-pixel block; 250 >> 5 = 7 does not.
  for (int32_t levels = 0; levels <= 4; ++levels) {
    for (int32_t direction = 1; direction <= 2; ++direction) {
      // The second and third centres lie closer than half a block to an edge, so the block has to
      // be moved inside the image before it can be compared.
      for (const auto& centre : {std::pair<int32_t, int32_t>{175, 125}, {3, 2}, {349, 249}}) {
        mark_column_one();
        float** field = match_hierarchical(image.data(), image.data(), direction, centre.first,
                                           centre.second, levels);
        ASSERT_EQ(field, motion_field);
        EXPECT_EQ(field[1][1], 0.0f) << "L " << levels << " direction " << direction;
        EXPECT_EQ(field[2][1], 0.0f) << "L " << levels << " direction " << direction;
      }
    }
  }
}

TEST(HierarchicalMatch, ZeroLevelsEqualsSingleBlockMatchingInsideTheImage) {
  const int32_t width = 96, height = 64, block = 8;
  EngineJob job(width, height, block, 8);
  const Plane image1 = textured_image(width, height, 0);
  const Plane image2 = textured_image(width, height, 3);
  // Centres at least half a block inside, so the window around the unclamped
  // corner is the window around the clamped one.
  const std::pair<int32_t, int32_t> centres[] = {{4, 4}, {20, 30}, {48, 32}, {91, 59}};
  for (const auto& centre : centres) {
    for (int32_t direction = 1; direction <= 2; ++direction) {
      match_single_block(image1.data(), image2.data(), direction, centre.first, centre.second);
      // Both functions write to column 1, so the first result is saved before the marker and the
      // second call overwrite it.
      const float single_dx = motion_field[1][1], single_dy = motion_field[2][1];
      mark_column_one();
      match_hierarchical(image1.data(), image2.data(), direction, centre.first, centre.second, 0);
      EXPECT_EQ(motion_field[1][1], single_dx) << centre.first << "," << centre.second;
      EXPECT_EQ(motion_field[2][1], single_dy) << centre.first << "," << centre.second;
    }
  }
}

// A shift of 24 columns is out of reach of a range of 8 at full size. After two halvings it is 6
// columns, which the same range covers, and the finer levels only have to refine it. As 24 is a
// multiple of 4, the shift stays a whole number of pixels at each level.
TEST(HierarchicalMatch, PyramidReachesADisplacementBeyondTheFullResolutionWindow) {
  const int32_t width = 160, height = 128, block = 8, range = 8, shift = 24;
  EngineJob job(width, height, block, range);
  const Plane image1 = textured_image(width, height, 0);
  const Plane image2 = textured_image(width, height, shift);
  const int32_t centre_x = 88, centre_y = 64;

  match_single_block(image1.data(), image2.data(), 2, centre_x, centre_y);
  EXPECT_NE(motion_field[1][1], static_cast<float>(-shift));

  mark_column_one();
  match_hierarchical(image1.data(), image2.data(), 2, centre_x, centre_y, 2);
  EXPECT_EQ(motion_field[1][1], static_cast<float>(-shift));
  EXPECT_EQ(motion_field[2][1], 0.0f);

  mark_column_one();
  // Direction 2 looks up a block of the second image in the first, and direction 1 does the
  // reverse. Swapping the images along with the direction poses the same question, so the answer
  // must again be -24.
  match_hierarchical(image2.data(), image1.data(), 1, centre_x, centre_y, 2);
  EXPECT_EQ(motion_field[1][1], static_cast<float>(-shift));
  EXPECT_EQ(motion_field[2][1], 0.0f);
}

TEST(HierarchicalMatch, RestoresTheContextImageSize) {
  EngineJob job(350, 250, 8, 8);
  const Plane image1 = textured_image(350, 250, 0);
  const Plane image2 = textured_image(350, 250, 5);
  mark_column_one();
  match_hierarchical(image1.data(), image2.data(), 2, 100, 100, 2);
  // The image size is a global that other engine calls depend on. If a call left the size of a
  // coarser level behind, the next one would work on the wrong dimensions.
  EXPECT_EQ(image_width, 350);
  EXPECT_EQ(image_height, 250);
  EXPECT_NE(motion_field[1][1], kUntouched);
}

struct RejectedCase {
  // The name becomes the suffix of the generated test name, so it must be unique and hold only
  // characters that GoogleTest accepts there.
  const char* name;
  int32_t width, height, direction, levels;
};

class HierarchicalRejection : public ::testing::TestWithParam<RejectedCase> {};

// A rejected call still clears the result but must decide before it starts any work. Marks in both
// image pyramids and both sum pyramids show whether anything was built before the arguments were
// refused.
TEST_P(HierarchicalRejection, ClearsColumnOneTouchesNothingElseAndKeepsTheSize) {
  const RejectedCase c = GetParam();
  EngineJob job(c.width, c.height, 8, 8);
  const Plane image1 = textured_image(c.width, c.height, 0);
  const Plane image2 = textured_image(c.width, c.height, 4);
  mark_column_one();
  const unsigned char plane_mark = 0x3C;
  image_pyramid_1->level_planes[0][0] = plane_mark;
  image_pyramid_2->level_planes[0][0] = plane_mark;
  // A sum of pixels cannot be negative, so -7 cannot be mistaken for a freshly computed entry.
  sum_pyramid_1[0][0][0] = -7;
  sum_pyramid_2[0][0][0] = -7;

  float** field =
      match_hierarchical(image1.data(), image2.data(), c.direction, c.width / 2, c.height / 2,
                         c.levels);

  // A call that matches nothing hands back (0, 0), never an earlier result.
  EXPECT_EQ(field, motion_field);
  EXPECT_EQ(motion_field[1][1], 0.0f);
  EXPECT_EQ(motion_field[2][1], 0.0f);
  EXPECT_EQ(image_pyramid_1->level_planes[0][0], plane_mark);
  EXPECT_EQ(image_pyramid_2->level_planes[0][0], plane_mark);
  EXPECT_EQ(sum_pyramid_1[0][0][0], -7);
  EXPECT_EQ(sum_pyramid_2[0][0][0], -7);
  EXPECT_EQ(image_width, c.width);
  EXPECT_EQ(image_height, c.height);
}

// 350 x 250 allocates 8 levels; an 8-pixel block fits up to L = 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, HierarchicalRejection,
    ::testing::Values(RejectedCase{"NegativeLevels", 350, 250, 2, -1},
                      RejectedCase{"MoreLevelsThanAllocated", 350, 250, 2, 9},
                      RejectedCase{"FarMoreLevelsThanSlots", 350, 250, 2, 40},
                      RejectedCase{"AllAllocatedLevels", 350, 250, 2, 8},
                      RejectedCase{"BlockTallerThanCoarsestLevel", 350, 250, 2, 5},
                      RejectedCase{"BlockWiderThanCoarsestLevel", 40, 200, 1, 3},
                      RejectedCase{"DirectionZero", 350, 250, 0, 2},
                      RejectedCase{"DirectionThree", 350, 250, 3, 0}),
    [](const ::testing::TestParamInfo<RejectedCase>& info) { return info.param.name; });

TEST(HierarchicalMatch, ImageSmallerThanOneBlockWritesNothing) {
  // No 8-pixel block fits into 4 x 4, so the job has zero blocks. Do not call mark_column_one
  // here, because the marker itself would be written outside the matrix.
  EngineJob job(4, 4, 8, 8);
  ASSERT_EQ(block_count, 0);
  const Plane image = textured_image(4, 4, 0);
  // A matrix without columns has no column 1; ASan reports any write to it.
  EXPECT_EQ(match_hierarchical(image.data(), image.data(), 2, 2, 2, 0), motion_field);
  EXPECT_EQ(image_width, 4);
  EXPECT_EQ(image_height, 4);
}

}  // namespace
