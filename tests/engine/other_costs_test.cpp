// The exact search under SSD and SATD equals the plain oracle at every
// precision; the costs themselves match values worked by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/motion_engine.h"
#include "oracle/fractional_search.h"
#include "support/oracle.h"

using namespace quenby;

namespace {

// Whatever is neither ssd nor satd falls through to sad, so a cost added to Cost needs its own
// branch here; without one the oracle would score it as SAD and the comparison would mislead.
BlockCost oracle_cost(Cost cost) {
  return cost == Cost::ssd ? BlockCost::ssd : cost == Cost::satd ? BlockCost::satd
                                                                 : BlockCost::sad;
}

// Falls through to "sad" just as oracle_cost does; the text serves the failure messages.
const char* name_of(Cost cost) {
  return cost == Cost::ssd ? "ssd" : cost == Cost::satd ? "satd" : "sad";
}

// The cost at zero displacement of a picture against itself plus `difference`
// on its first block: a search over range 0 reports just that.
int32_t cost_of_difference(Cost cost, int32_t block, const std::vector<int32_t>& difference) {
  // The picture is exactly one block wide and high, so entry i of `difference` lands on pixel i,
  // row after row. The base of 100 leaves room for differences from -100 to 155 before the cast to
  // a byte would wrap.
  GreyImage image1 = constant_image(block, block, 100);
  GreyImage image2 = image1;
  for (size_t i = 0; i < difference.size(); ++i)
    image2.pixels[i] = static_cast<uint8_t>(100 + difference[i]);
  EngineOptions options;
  options.cost = cost;
  MotionEngine engine(options);
  EngineJob job(engine, block, block, block, 0);
  engine.estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
  // The `sad` member carries the cost chosen in the options, so it holds an SSD or SATD value here
  // despite its name.
  return engine.field()[0].sad;
}

struct HandCase {
  const char* what;
  Cost cost;
  int32_t block;
  std::vector<int32_t> difference;  // row after row, the rest 0
  int32_t expected;
};

// SATD transforms the differences of a 4 x 4 sub-block with a Hadamard matrix, sums the absolute
// coefficients and halves the sum. For a first row of 3, 1, 0, 0 the row pass gives 4, 2, 4, 2;
// the column pass copies that into four rows, so the sum is 4 * 12 = 48 and the cost 24.
TEST(OtherCosts, MatchValuesWorkedByHand) {
  const std::vector<int32_t> three_one = {3, 1};
  std::vector<int32_t> all_ten(16, 10);
  // An 8 x 8 block, so index 36 is row 4, column 4: the first pixel of the last sub-block. The two
  // changes therefore fall into separate transforms, costing 8 and 16, and the untouched
  // sub-blocks add 0.
  std::vector<int32_t> two_blocks(64, 0);
  two_blocks[0] = 1;   // sub-block (0, 0): a lone 1 spreads to 16 entries of 1
  two_blocks[36] = -2; // sub-block (1, 1): 16 entries of 2
  const HandCase cases[] = {
      {"SSD: 9 + 1", Cost::ssd, 4, three_one, 10},
      {"SATD of a first row 3, 1: every row of c is 4, 2, 4, 2 -> 48 / 2", Cost::satd, 4,
       three_one, 24},
      {"SATD of a flat 10: only c00 = 160 -> 80", Cost::satd, 4, all_ten, 80},
      {"SSD of a flat 10", Cost::ssd, 4, all_ten, 1600},
      {"SATD over four sub-blocks: 16 / 2 + 32 / 2", Cost::satd, 8, two_blocks, 24},
      {"SAD stays the SAD", Cost::sad, 4, three_one, 4},
  };
  for (const HandCase& c : cases)
    EXPECT_EQ(cost_of_difference(c.cost, c.block, c.difference), c.expected) << c.what;
}

struct Pair {
  std::string name;
  GreyImage image1;
  GreyImage image2;
  int32_t block;
  int32_t range;
};

// Inputs chosen for their edge cases. Equal flat pictures give the same cost at each displacement,
// so the fields agree only if both sides break ties alike. 29 x 23 with 4-pixel blocks holds 7 x 5
// whole blocks and leaves 1 column and 3 rows over. Noise of 0 and 255 against white gives pixel
// differences of either 0 or 255, whose square is 65025.
std::vector<Pair> pairs() {
  const GreyImage textured = textured_image(40, 32, 5);
  const GreyImage binary = binary_noise(24, 24, 3);
  return {{"textured shifted", textured, shifted_image(textured, 2, -1), 8, 3},
          {"random", random_image(32, 24, 1), random_image(32, 24, 2), 8, 2},
          {"0/255 noise against white", binary, constant_image(24, 24, 255), 4, 2},
          {"flat, all ties", constant_image(20, 16, 40), constant_image(20, 16, 40), 4, 2},
          {"odd size", textured_image(29, 23, 6), random_image(29, 23, 7), 4, 2},
          {"SSD with 2 x 2 blocks", random_image(11, 9, 8), random_image(11, 9, 9), 2, 2}};
}

TEST(OtherCosts, EqualTheOracleAtEveryPrecisionAndThreadCount) {
  for (const Pair& pair : pairs())
    for (Cost cost : {Cost::ssd, Cost::satd}) {
      // SATD needs blocks of at least 4 pixels. The engine refuses the 2 x 2 pair under it, and
      // the status assertion below would then end the test.
      if (cost == Cost::satd && pair.block < 4) continue;
      for (Precision precision : {Precision::full, Precision::half, Precision::quarter})
        for (int32_t direction : {1, 2}) {
          // The expected field does not depend on the thread count, so the slow oracle runs once
          // for the three engine runs below. The numeric value of Precision is the number of steps
          // a pixel, which is the form the oracle takes.
          const std::vector<FineMatch> expected = fine_exhaustive_field(
              pair.image1, pair.image2, pair.block, pair.range,
              static_cast<int32_t>(precision), direction, oracle_cost(cost));
          for (int32_t threads : {1, 2, 3}) {
            EngineOptions options;
            options.threads = threads;
            options.precision = precision;
            options.cost = cost;
            MotionEngine engine(options);
            EngineJob job(engine, pair.image1.width, pair.image1.height, pair.block, pair.range);
            // Stops the test here if setup was refused, so that no search runs on an engine that
            // is not set up.
            ASSERT_TRUE(job.status().ok());
            engine.estimate_motion_field(pair.image1.data(), pair.image2.data(), direction, 0.0f);
            std::vector<FineMatch> found;
            // FineMatch keeps the displacement and cost but drops the block's position, so both
            // fields must list their blocks in the same order. Comparing whole vectors also
            // catches a missing or an extra block.
            for (const FieldBlock& b : engine.field()) found.push_back({b.dx, b.dy, b.sad});
            EXPECT_EQ(found, expected)
                << pair.name << ", " << name_of(cost) << ", " << static_cast<int>(precision)
                << " steps a pixel, direction " << direction << ", threads " << threads;
          }
        }
    }
}

TEST(OtherCosts, SingleBlockMatchesEqualTheOracle) {
  const GreyImage image1 = textured_image(45, 37, 12);
  const GreyImage image2 = shifted_image(image1, -1, 2);
  // The first and last pixel of the 45 x 37 picture, its middle, and a point left of the picture.
  // A block centred on a corner would reach over the edge, so these centres also exercise how the
  // engine places the block.
  const int32_t centres[][2] = {{0, 0}, {22, 18}, {44, 36}, {-50, 9}};
  for (Cost cost : {Cost::ssd, Cost::satd})
    for (Precision precision : {Precision::full, Precision::quarter}) {
      EngineOptions options;
      options.precision = precision;
      options.cost = cost;
      MotionEngine engine(options);
      EngineJob job(engine, 45, 37, 8, 3);
      // With direction 2 the blocks come from image2 and are looked for in image1, so image1 is
      // the one brought to the finer grid.
      const FineImage searched = fine_image(image1, static_cast<int32_t>(precision));
      for (const auto& centre : centres) {
        engine.match_single_block(image1.data(), image2.data(), 2, centre[0], centre[1]);
        const FieldBlock& m = engine.single_match();
        // The oracle starts from m.x and m.y, the block position the engine reports, and not from
        // the requested centre, which may lie outside the picture.
        EXPECT_EQ((FineMatch{m.dx, m.dy, m.sad}),
                  fine_exhaustive_search(image2, searched, 8, 3, m.x, m.y, oracle_cost(cost)))
            << name_of(cost) << ", centre (" << centre[0] << ", " << centre[1] << ")";
      }
    }
}

// Low-texture blocks keep zero displacement and its cost, without a search.
TEST(OtherCosts, SkippedLowTextureBlocksStayInPlace) {
  GreyImage image1 = textured_image(32, 32, 8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 16; ++x) image1.at(x, y) = 60;  // two flat blocks
  // The shift gives the textured blocks a displacement to find, so a block left in place by
  // mistake would differ from the oracle.
  const GreyImage image2 = shifted_image(image1, 1, 1);
  for (Cost cost : {Cost::ssd, Cost::satd}) {
    EngineOptions options;
    options.precision = Precision::half;
    options.cost = cost;
    MotionEngine engine(options);
    EngineJob job(engine, 32, 32, 8, 2);
    // The last argument is 1.0f here, while the tests that expect a full search pass 0.0f; it is
    // what lets the engine leave flat blocks out.
    engine.estimate_motion_field(image1.data(), image2.data(), 2, 1.0f);
    // The numbers are block 8, range 2, 2 steps a pixel and direction 2. The steps must agree with
    // Precision::half above and with the fine image below.
    const std::vector<FineMatch> expected =
        fine_exhaustive_field(image1, image2, 8, 2, 2, 2, oracle_cost(cost));
    const FineImage searched = fine_image(image1, 2);
    for (size_t k = 0; k < expected.size(); ++k) {
      const FieldBlock& b = engine.field()[k];
      const FineMatch found = {b.dx, b.dy, b.sad};
      // Picks the two blocks at (0, 0) and (8, 0), which cover the flattened 16 x 8 area. They
      // must report the cost at zero displacement even where a search would find a cheaper place.
      if (b.x < 16 && b.y < 8)
        EXPECT_EQ(found, (FineMatch{0, 0, fine_block_cost(oracle_cost(cost), image2, searched, 8,
                                                           b.x, b.y, 0, 0)}))
            << name_of(cost) << ", flat block " << k;
      else
        EXPECT_EQ(found, expected[k]) << name_of(cost) << ", block " << k;
    }
  }
}

// An edited field is scored again under the job's cost.
TEST(OtherCosts, RefreshedFieldScoresTheJobsCost) {
  const GreyImage image1 = textured_image(32, 24, 4);
  const GreyImage image2 = random_image(32, 24, 5);
  const struct {
    Cost cost;
    Precision precision;
    float dx;
    float dy;
  } cases[] = {{Cost::ssd, Precision::full, 2.0f, -1.0f},
               {Cost::satd, Precision::quarter, -0.75f, 1.5f}};
  for (const auto& c : cases) {
    EngineOptions options;
    options.cost = c.cost;
    options.precision = c.precision;
    MotionEngine engine(options);
    EngineJob job(engine, 32, 24, 8, 2);
    float** matrix = engine.estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
    // The matrix counts blocks from 1, with dx in row 1 and dy in row 2, so column 6 is field()[5]
    // below. Its values are in pixels, whereas the field counts steps: -0.75 at quarter precision
    // becomes -3.
    matrix[1][6] = c.dx;
    matrix[2][6] = c.dy;
    engine.refresh_field(matrix, image1.data(), image2.data(), 2);
    const FieldBlock& b = engine.field()[5];
    const int32_t p = static_cast<int32_t>(c.precision);
    // The expected cost is taken at the displacement the field now holds, so this check alone
    // would also pass if the edit had been ignored; the check on b.dx below rules that out.
    EXPECT_EQ(b.sad, fine_block_cost(oracle_cost(c.cost), image2, fine_image(image1, p), 8, b.x,
                                     b.y, b.dx, b.dy))
        << name_of(c.cost);
    EXPECT_EQ(b.dx, static_cast<int32_t>(c.dx * p));
  }
}

// A refused setup reports its reason and leaves the engine not set up, yet the same engine accepts
// a valid block size afterwards.
TEST(OtherCosts, SatdRefusesBlocksBelowFourPixels) {
  EngineOptions options;
  options.cost = Cost::satd;
  MotionEngine engine(options);
  const EngineStatus status = engine.setup(16, 16, 2, 2);
  EXPECT_EQ(status.error, EngineError::satd_block_too_small);
  EXPECT_FALSE(engine.is_set_up());
  EXPECT_TRUE(engine.setup(16, 16, 4, 2).ok());
}

}  // namespace


// Both real pairs, cropped so that the plain oracle stays quick: every cost
// at every precision, where the costs part ways on real texture.
TEST(OtherCosts, RealFramesEqualTheOracleAtEveryPrecisionAndCost) {
  struct RealPair {
    const char* first;
    const char* second;
    int32_t x, y;  // the crop's corner
  };
  // Counts the comparisons made, so that the test is reported as skipped when neither pair could
  // be loaded. One missing pair is passed over and the other still counts.
  int32_t compared = 0;
  for (const RealPair& real : {RealPair{"flower_720p_1.png", "flower_720p_2.png", 600, 300},
                               RealPair{"foreman_cif_1.png", "foreman_cif_2.png", 120, 80}}) {
    GreyImage frame1, frame2;
    if (!load_grey_png(shared_data_path(real.first), frame1) ||
        !load_grey_png(shared_data_path(real.second), frame2))
      continue;
    // Cuts 80 x 48 pixels from the given corner, which makes 5 x 3 blocks of 16. There is no
    // bounds check here: a frame must reach at least 80 columns and 48 rows beyond its corner.
    const auto crop = [&](const GreyImage& image) {
      GreyImage part = constant_image(80, 48, 0);
      for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 80; ++x) part.at(x, y) = image.at(real.x + x, real.y + y);
      return part;
    };
    const GreyImage part1 = crop(frame1);
    const GreyImage part2 = crop(frame2);
    for (Cost cost : {Cost::sad, Cost::ssd, Cost::satd})
      for (Precision precision : {Precision::full, Precision::half, Precision::quarter}) {
        EngineOptions options;
        options.precision = precision;
        options.cost = cost;
        MotionEngine engine(options);
        EngineJob job(engine, part1.width, part1.height, 16, 5);
        ASSERT_TRUE(job.status().ok());
        engine.estimate_motion_field(part1.data(), part2.data(), 2, 0.0f);
        std::vector<FineMatch> found;
        for (const FieldBlock& b : engine.field()) found.push_back({b.dx, b.dy, b.sad});
        EXPECT_EQ(found, fine_exhaustive_field(part1, part2, 16, 5,
                                               static_cast<int32_t>(precision), 2,
                                               oracle_cost(cost)))
            << real.first << ", " << name_of(cost) << ", " << static_cast<int>(precision)
            << " steps a pixel";
        ++compared;
      }
  }
  if (compared == 0) GTEST_SKIP() << "the shared real frames are not here";
}
