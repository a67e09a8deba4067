// The exact half- and quarter-pixel search equals the plain fractional
// oracle, whatever the kernels, the thread count or the input; a picture
// moved by a known fraction is found exactly; full precision is untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/motion_engine.h"
#include "engine/search_kernels.h"
#include "oracle/fractional_search.h"
#include "support/oracle.h"

using namespace quenby;


namespace {

// Full precision is left out because it is held to the whole-pixel oracle in a test of its own.
const Precision kFractional[] = {Precision::half, Precision::quarter};

// The enumerator's value is the number of steps in a pixel, the unit of the oracle's vectors:
// quarter gives 4, so a dx of -3 means -0.75 pixels.
int32_t steps(Precision precision) { return static_cast<int32_t>(precision); }

const char* name_of(Precision precision) {
  return precision == Precision::half ? "half" : precision == Precision::quarter ? "quarter"
                                                                                 : "full";
}

// avx2_search_kernels() gives null where that set cannot be used; the tests then cover the plain
// kernels alone.
std::vector<const SearchKernels*> kernel_sets() {
  std::vector<const SearchKernels*> sets = {&plain_search_kernels()};
  if (avx2_search_kernels() != nullptr) sets.push_back(avx2_search_kernels());
  return sets;
}

struct Job {
  int32_t block;
  int32_t range;
};

// Runs one guarded job and returns vectors in steps together with their SADs, checking on the way
// that the float matrix agrees. The result is a copy, so it outlives the release at the end. The
// status is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<FineMatch> engine_field(MotionEngine& engine, const GreyImage& image1,
                                    const GreyImage& image2, const Job& job, int32_t direction) {
  EngineJob scope(engine, image1.width, image1.height, job.block, job.range);
  EXPECT_TRUE(scope.status().ok());
  float** matrix = engine.estimate_motion_field(image1.data(), image2.data(), direction, 0.0f);
  std::vector<FineMatch> field;
  const float p = static_cast<float>(engine.steps_per_pixel());
  for (const FieldBlock& b : engine.field()) {
    field.push_back({b.dx, b.dy, b.sad});
    // Taken after the push, so k is 1 for the first block, which is where the matrix starts
    // counting. Multiplying by 1, 2 or 4 is exact in float, so -0.75 * 4 equals -3 without a
    // tolerance.
    const size_t k = field.size();
    // The float matrix holds the same vector in pixels.
    EXPECT_EQ(matrix[1][k] * p, static_cast<float>(b.dx));
    EXPECT_EQ(matrix[2][k] * p, static_cast<float>(b.dy));
  }
  return field;
}

struct Pair {
  std::string name;
  GreyImage image1;
  GreyImage image2;
  Job job;
};

// Image 2 as image 1 seen at (x + dx / 4, y + dy / 4): a picture moved by a
// known quarter-pixel shift.
GreyImage moved_by_quarters(const GreyImage& image, int32_t dx, int32_t dy) {
  GreyImage moved = image;
  // With (dx, dy) = (-5, 2), pixel (2, 0) takes the sample at quarter position (3, 2), that is
  // (0.75, 0.5). Near the borders the position can fall outside the picture, where edge samples
  // are repeated. A direction 2 search, which cuts its blocks from the moved picture, should then
  // find (dx, dy) itself with no change of sign.
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x)
      moved.at(x, y) = static_cast<uint8_t>(luma_sample_at_quarter(image, 4 * x + dx, 4 * y + dy));
  return moved;
}

// Random, extreme, odd-size and tie-heavy pairs, with block rows that do not
// divide evenly among 2 or 3 threads.
std::vector<Pair> pairs() {
  const GreyImage textured = textured_image(48, 40, 5);
  const GreyImage periodic = periodic_image(45, 37, 4);
  // In the flat pairs every candidate scores the same, so the expected vector rests on the tie
  // rule alone. Range 20 on a 16 x 16 picture makes the window larger than the picture, and range
  // 0 leaves it at its smallest. The 40 x 32 pair has 4 rows of blocks, which 3 threads cannot
  // share evenly.
  return {
      {"textured moved by (-1.25, 0.5)", textured, moved_by_quarters(textured, -5, 2), {8, 4}},
      {"random", random_image(40, 32, 31), random_image(40, 32, 32), {8, 3}},
      {"black against white", constant_image(24, 24, 0), constant_image(24, 24, 255), {8, 4}},
      {"0/255 noise", binary_noise(40, 24, 3), binary_noise(40, 24, 4), {8, 2}},
      {"equal flat pictures (all ties)", constant_image(20, 20, 77), constant_image(20, 20, 77),
       {4, 3}},
      {"periodic, odd size (ties)", periodic, shifted_image(periodic, 2, 1), {8, 3}},
      {"odd size, 4 x 4 blocks", random_image(29, 23, 9), textured_image(29, 23, 10), {4, 2}},
      {"range past the picture", textured_image(16, 16, 11), random_image(16, 16, 12), {8, 20}},
      {"range 0", textured, moved_by_quarters(textured, 1, 1), {8, 0}},
      {"block size 1", random_image(7, 6, 13), random_image(7, 6, 14), {1, 1}},
      // Blocks of 8 and 16 drop whole tiles of candidates at once.
      {"16 x 16 blocks, wide range", textured_image(70, 50, 15),
       moved_by_quarters(textured_image(70, 50, 15), 7, -3), {16, 9}},
      {"16 x 16 blocks, 0/255 noise", binary_noise(53, 41, 16), binary_noise(53, 41, 17),
       {16, 7}},
      {"16 x 16 blocks, flat (all ties)", constant_image(48, 33, 9), constant_image(48, 33, 9),
       {16, 5}},
  };
}

TEST(FractionalSearch, EqualsThePlainOracleForEveryKernelSetAndThreadCount) {
  for (const Pair& pair : pairs())
    for (Precision precision : kFractional)
      for (int32_t direction : {1, 2}) {
        // The oracle is slow and depends on neither kernels nor threads, so it runs once for each
        // pair, precision and direction, and all engine runs are held to that one result.
        const std::vector<FineMatch> expected =
            fine_exhaustive_field(pair.image1, pair.image2, pair.job.block, pair.job.range,
                                  steps(precision), direction);
        for (const SearchKernels* kernels : kernel_sets())
          for (int32_t threads : {1, 2, 3}) {
            EngineOptions options;
            options.threads = threads;
            options.precision = precision;
            options.count_work = threads == 2;  // the counting search too
            MotionEngine engine(options);
            engine.use_kernels(kernels);
            // Equality covers dx, dy and SAD. An equally good match at another position fails too,
            // so a kernel set or thread split that visits candidates in another order must still
            // settle ties the same way.
            EXPECT_EQ(engine_field(engine, pair.image1, pair.image2, pair.job, direction),
                      expected)
                << pair.name << ", " << name_of(precision) << " pixels, direction " << direction
                << ", kernels " << kernels->name << ", threads " << threads;
          }
      }
}

TEST(FractionalSearch, APictureMovedByQuartersIsFoundAtSadZeroInsideTheWindow) {
  const GreyImage image = textured_image(64, 48, 21);
  // Quarter steps: a range of 3 pixels reaches 12 of them, so the largest component, 7, lies well
  // inside the window.
  const int32_t shifts[][2] = {{5, -3}, {-2, 0}, {1, 7}, {-6, -6}};
  for (const auto& shift : shifts) {
    const GreyImage moved = moved_by_quarters(image, shift[0], shift[1]);
    EngineOptions options;
    options.precision = Precision::quarter;
    MotionEngine engine(options);
    EngineJob job(engine, image.width, image.height, 8, 3);
    engine.estimate_motion_field(image.data(), moved.data(), 2, 0.0f);
    int32_t interior = 0;
    for (const FieldBlock& b : engine.field()) {
      // Blocks whose moved position keeps every sample inside the picture.
      const bool inside = 4 * b.x + shift[0] >= 0 && 4 * b.y + shift[1] >= 0 &&
                          4 * (b.x + 8 - 1) + shift[0] <= 4 * (image.width - 1) &&
                          4 * (b.y + 8 - 1) + shift[1] <= 4 * (image.height - 1);
      // A block too near the border would need samples beyond the picture. For the shift (5, -3),
      // a block at x = 56 ends at 4 * 63 + 5 = 257, past the last position 4 * 63 = 252, and is
      // left out.
      if (!inside) continue;
      ++interior;
      EXPECT_EQ(b.sad, 0) << "block (" << b.x << ", " << b.y << ")";
      EXPECT_EQ(b.dx, shift[0]) << "block (" << b.x << ", " << b.y << ")";
      EXPECT_EQ(b.dy, shift[1]) << "block (" << b.x << ", " << b.y << ")";
    }
    // Keeps the loop from passing with next to nothing checked. Of the 8 x 6 = 48 blocks, these
    // shifts leave 35 to 42 inside.
    EXPECT_GE(interior, 20);
  }
}

TEST(FractionalSearch, SingleBlockMatchesEqualTheOracleAnywhere) {
  const GreyImage image1 = textured_image(61, 45, 17);
  const GreyImage image2 = moved_by_quarters(image1, 3, -5);
  // The corners of the 61 x 45 picture, its middle, two points near a border, and (-9, 100), which
  // lies outside on both axes.
  const int32_t centres[][2] = {{0, 0}, {30, 22}, {60, 44}, {8, 40}, {57, 3}, {-9, 100}};
  for (Precision precision : kFractional) {
    // Direction 2 cuts the block from image 2 and searches image 1, so image 1 is the one
    // interpolated. It depends on the precision only and is built once for all kernels and
    // centres.
    const FineImage searched = fine_image(image1, steps(precision));
    for (const SearchKernels* kernels : kernel_sets()) {
      EngineOptions options;
      options.precision = precision;
      MotionEngine engine(options);
      engine.use_kernels(kernels);
      // One job serves all the centres in turn, so what one match leaves behind must not affect
      // the next.
      EngineJob job(engine, image1.width, image1.height, 16, 4);
      for (const auto& centre : centres) {
        float** matrix = engine.match_single_block(image1.data(), image2.data(), 2, centre[0],
                                                   centre[1]);
        // The oracle searches from the block position the engine reports, not from the centre
        // asked for. This checks the match made at that position, not how the centre was turned
        // into it.
        const FieldBlock& match = engine.single_match();
        const FineMatch expected =
            fine_exhaustive_search(image2, searched, 16, 4, match.x, match.y);
        EXPECT_EQ((FineMatch{match.dx, match.dy, match.sad}), expected)
            << "centre (" << centre[0] << ", " << centre[1] << "), " << name_of(precision)
            << ", kernels " << kernels->name;
        EXPECT_EQ(matrix[1][1] * static_cast<float>(steps(precision)),
                  static_cast<float>(match.dx));
      }
    }
  }
}

TEST(FractionalSearch, FullPrecisionGivesTheWholePixelSearchsField) {
  const GreyImage image1 = textured_image(48, 40, 5);
  const GreyImage image2 = moved_by_quarters(image1, -5, 2);
  MotionEngine plain_engine;
  EngineOptions options;
  options.precision = Precision::full;
  MotionEngine full_engine(options);
  const Job job = {8, 4};
  EXPECT_EQ(engine_field(full_engine, image1, image2, job, 2),
            engine_field(plain_engine, image1, image2, job, 2));
  // Two engines that agree could both be wrong, so the field is also compared with the whole-pixel
  // oracle. That one yields displacements without SADs, hence the comparison member by member.
  const std::vector<Displacement> exhaustive = exhaustive_motion_field(image1, image2, 8, 4, 2);
  const std::vector<FineMatch> field = engine_field(full_engine, image1, image2, job, 2);
  ASSERT_EQ(field.size(), exhaustive.size());
  for (size_t k = 0; k < field.size(); ++k) {
    EXPECT_EQ(field[k].dx, exhaustive[k].dx);
    EXPECT_EQ(field[k].dy, exhaustive[k].dy);
  }
}

TEST(FractionalSearch, PrecisionTakesEffectAtTheNextSetup) {
  const GreyImage image1 = textured_image(32, 32, 2);
  const GreyImage image2 = moved_by_quarters(image1, 2, 0);
  MotionEngine engine;
  EXPECT_EQ(engine.precision(), Precision::full);
  EngineJob job(engine, 32, 32, 8, 2);
  // The new precision is only noted while a job is set up; precision() goes on reporting what the
  // current job was prepared for.
  engine.set_precision(Precision::half);
  EXPECT_EQ(engine.precision(), Precision::full);  // the job set up stays whole-pixel
  engine.estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
  // Block 5 of the 4 x 4 field is the inner one at (8, 8), away from the borders, where repeated
  // edge samples could blur the result.
  EXPECT_GT(engine.field()[5].sad, 0);  // no whole pixel matches a half-pixel move
  // Set up again on the same engine while the guard is alive; the guard then releases this second
  // job at the end of the test.
  ASSERT_TRUE(engine.setup(32, 32, 8, 2).ok());
  EXPECT_EQ(engine.precision(), Precision::half);
  engine.estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
  // The picture moved by 2 quarters, which is 1 step at half precision.
  EXPECT_EQ(engine.field()[5].dx, 1);  // one half step
  EXPECT_EQ(engine.field()[5].sad, 0);
}

// Low-texture blocks keep zero displacement without a search at every
// precision; the others are the oracle's.
TEST(FractionalSearch, SkippedLowTextureBlocksStayInPlace) {
  // The moved picture is not quite flat even where image 1 is: its column 15 samples at 4 * 15 + 3
  // = 63 quarters, or 15.75, between the last flat column and the textured one beside it. The SAD
  // expected for a block kept in place is therefore computed by the oracle and not taken to be 0.
  GreyImage image1 = textured_image(48, 32, 8);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) image1.at(x, y) = 60;  // four flat blocks
  const GreyImage image2 = moved_by_quarters(image1, 3, 2);
  EngineOptions options;
  options.precision = Precision::quarter;
  MotionEngine engine(options);
  EngineJob job(engine, 48, 32, 8, 2);
  // The threshold of 1 is what makes the flat blocks be skipped; the other tests pass 0 and have
  // every block searched.
  engine.estimate_motion_field(image1.data(), image2.data(), 2, 1.0f);
  const std::vector<FineMatch> expected = fine_exhaustive_field(image1, image2, 8, 2, 4, 2);
  const FineImage searched = fine_image(image1, 4);
  for (size_t k = 0; k < expected.size(); ++k) {
    const FieldBlock& b = engine.field()[k];
    const bool flat = b.x < 16 && b.y < 16;
    const FineMatch found = {b.dx, b.dy, b.sad};
    if (flat)
      EXPECT_EQ(found, (FineMatch{0, 0, fine_block_sad(image2, searched, 8, b.x, b.y, 0, 0)}))
          << "flat block " << k;
    else
      EXPECT_EQ(found, expected[k]) << "block " << k;
  }
}

// A watched fractional search reports every row of blocks once, at its last
// pass, and a stop request leaves the rest unsearched.
TEST(FractionalSearch, AWatchHearsEveryRowOnceAndCanStopTheSearch) {
  const GreyImage image1 = textured_image(40, 40, 9);
  const GreyImage image2 = moved_by_quarters(image1, -2, 1);
  for (Precision precision : kFractional) {
    EngineOptions options;
    options.precision = precision;
    MotionEngine engine(options);
    EngineJob job(engine, 40, 40, 8, 2);
    SearchWatch watch;
    // The engine is handed a pointer, so the watch must live through the search. Blocks of 8 cut
    // the 40 rows of pixels into 5 rows of blocks, and a count above 5 would mean that a row was
    // reported on more than one pass.
    engine.watch_search(&watch);
    engine.estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
    EXPECT_EQ(watch.rows_done.load(), 5) << name_of(precision);
    SearchWatch stopped;
    // Set before the search starts, so the outcome does not depend on timing: no row may be done
    // at all.
    stopped.stop = true;
    engine.watch_search(&stopped);
    engine.estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
    EXPECT_EQ(stopped.rows_done.load(), 0) << name_of(precision);
    // Detached before `stopped` goes out of scope, as the engine is destroyed after it.
    engine.watch_search(nullptr);
  }
}

// A smoothed or edited field is scored again on the interpolated samples.
TEST(FractionalSearch, RefreshedFieldScoresFractionalVectorsOnTheInterpolatedSamples) {
  const GreyImage image1 = textured_image(40, 32, 6);
  const GreyImage image2 = random_image(40, 32, 7);
  EngineOptions options;
  options.precision = Precision::quarter;
  MotionEngine engine(options);
  EngineJob job(engine, 40, 32, 8, 2);
  float** matrix = engine.estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
  // Column 7 of the matrix is field()[6], since the matrix counts from 1. In quarter steps the
  // edit is -0.75 * 4 = -3 and 1.25 * 4 = 5, both within the range of 2 pixels, or 8 steps.
  matrix[1][7] = -0.75f;
  matrix[2][7] = 1.25f;
  // Carries the edited floats back into the field, turning pixels into whole steps and scoring
  // each vector anew. Until this call, field() still describes what the search found.
  engine.refresh_field(matrix, image1.data(), image2.data(), 2);
  const FieldBlock& edited = engine.field()[6];
  EXPECT_EQ(edited.dx, -3);
  EXPECT_EQ(edited.dy, 5);
  EXPECT_EQ(edited.sad,
            fine_block_sad(image2, fine_image(image1, 4), 8, edited.x, edited.y, -3, 5));
}

// The shared real pair, cropped so that the plain oracle stays quick.
TEST(FractionalSearch, RealFramesEqualTheOracle) {
  GreyImage frame1, frame2;
  // Missing frames skip the test instead of failing it, so the suite can run without the shared
  // data.
  if (!load_grey_png(shared_data_path("flower_720p_1.png"), frame1) ||
      !load_grey_png(shared_data_path("flower_720p_2.png"), frame2))
    GTEST_SKIP() << "the shared real frames are not here";
  // The window starts at (600, 300), so the frames must be at least 760 x 396. At block size 16
  // the 160 x 96 part has 10 x 6 = 60 blocks.
  const auto crop = [](const GreyImage& image) {
    GreyImage part = constant_image(160, 96, 0);
    for (int32_t y = 0; y < 96; ++y)
      for (int32_t x = 0; x < 160; ++x) part.at(x, y) = image.at(600 + x, 300 + y);
    return part;
  };
  const GreyImage part1 = crop(frame1);
  const GreyImage part2 = crop(frame2);
  for (Precision precision : kFractional) {
    EngineOptions options;
    options.precision = precision;
    MotionEngine engine(options);
    EXPECT_EQ(engine_field(engine, part1, part2, {16, 6}, 2),
              fine_exhaustive_field(part1, part2, 16, 6, steps(precision), 2))
        << name_of(precision);
  }
}

}  // namespace
