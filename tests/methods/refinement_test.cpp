// The codec-style refinement equals its plain twin in the oracle: the same
// vector, SAD and checks in the same order, at the window's edges too; and it
// never beats the exact fractional search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "methods/refinement.h"
#include "oracle/fractional_search.h"
#include "support/oracle.h"

namespace {

// One test case: whole blocks of side `block` are cut from `blocks` and matched in `searched`
// within `range` whole pixels each way. The cases are filled in by position, so swapping the two
// images would compile and reverse the motion.
struct Pair {
  std::string name;
  GreyImage blocks;
  GreyImage searched;
  int32_t block;
  int32_t range;
};

// Gives each pixel the sample lying (dx, dy) quarters of a pixel away in the image, so a block of
// the result finds its match in the original at +(dx, dy). The copy only sets the size, as the
// loops overwrite each pixel.
GreyImage moved_by_quarters(const GreyImage& image, int32_t dx, int32_t dy) {
  GreyImage moved = image;
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x)
      moved.at(x, y) = static_cast<uint8_t>(luma_sample_at_quarter(image, 4 * x + dx, 4 * y + dy));
  return moved;
}

std::vector<Pair> pairs() {
  const GreyImage textured = textured_image(48, 40, 3);
  // The moved image holds the blocks and the original is searched, so (5, -3) quarters is the
  // motion to find: 5 / 4 = 1.25 and -3 / 4 = -0.75, well inside the range of 3.
  return {{"textured moved by (1.25, -0.75)", moved_by_quarters(textured, 5, -3), textured, 8, 3},
          {"random", random_image(40, 32, 1), random_image(40, 32, 2), 8, 2},
          {"black against white", constant_image(24, 16, 0), constant_image(24, 16, 255), 8, 2},
          {"flat, all ties", constant_image(16, 16, 9), constant_image(16, 16, 9), 4, 1},
          {"odd size", textured_image(29, 23, 4), random_image(29, 23, 5), 4, 2}};
}

TEST(Refinement, EqualsThePlainRefinementFromAnyStart) {
  for (const Pair& pair : pairs())
    for (int32_t precision : {2, 4}) {
      // Both sides must be built from the same image at the same precision, or their vectors would
      // be in different units.
      PhasePlanes planes;
      planes.Build(pair.searched.data(), pair.searched.width, pair.searched.height, precision);
      const FineImage fine = fine_image(pair.searched, precision);
      // The searched image goes first here and the one cut into blocks second, the reverse of the
      // order in Pair.
      const std::vector<Displacement> exact = exhaustive_motion_field(
          pair.searched, pair.blocks, pair.block, pair.range, 2);
      // Counts blocks row by row to index the exact field. It advances with x, so skipping a start
      // below does not disturb it. Only whole blocks are visited: at width 29 and block 4 the last
      // x is 24, since 28 + 4 passes the edge.
      size_t k = 0;
      for (int32_t y = 0; y + pair.block <= pair.blocks.height; y += pair.block)
        for (int32_t x = 0; x + pair.block <= pair.blocks.width; x += pair.block, ++k) {
          // The exact whole-pixel best, no motion, and a corner of the range
          // (whose neighbours partly leave the window).
          const Displacement starts[] = {
              exact[k], {0, 0}, {pair.range, -pair.range}, {-pair.range, pair.range}};
          for (const Displacement& start : starts) {
            // Starts are whole pixels but the window is tested in steps of 1 / precision, hence
            // the products. For the block at (0, 0) both corner starts leave the image, one above
            // it and one to its left, and are skipped.
            if (!in_fine_window(fine, pair.block, pair.range, x, y, precision * start.dx,
                                precision * start.dy))
              continue;
            std::vector<FractionalCheck> checks;
            const FractionalVector refined =
                RefineToFractions(planes, pair.blocks.data(), pair.block, pair.range, x, y,
                                  {start.dx, start.dy}, &checks);
            std::vector<Displacement> plain_checks;
            const FineMatch plain = plain_refinement(pair.blocks, fine, pair.block, pair.range,
                                                     x, y, start, &plain_checks);
            const std::string where = pair.name + ", precision " + std::to_string(precision) +
                                      ", block (" + std::to_string(x) + ", " +
                                      std::to_string(y) + "), start (" +
                                      std::to_string(start.dx) + ", " +
                                      std::to_string(start.dy) + ")";
            EXPECT_EQ(refined.dx, plain.dx) << where;
            EXPECT_EQ(refined.dy, plain.dy) << where;
            EXPECT_EQ(refined.sad, plain.sad) << where;
            // Fatal on a mismatch, because the loop below indexes both lists by the length of one.
            ASSERT_EQ(checks.size(), plain_checks.size()) << where;
            for (size_t i = 0; i < checks.size(); ++i) {
              EXPECT_EQ(checks[i].dx, plain_checks[i].dx) << where << ", check " << i;
              EXPECT_EQ(checks[i].dy, plain_checks[i].dy) << where << ", check " << i;
              // Half-pixel checks lie an even number of quarters from the
              // start in both directions; quarter-pixel ones do not.
              const bool half_step = (checks[i].dx - precision * start.dx) % 2 == 0 &&
                                     (checks[i].dy - precision * start.dy) % 2 == 0;
              // Reads as (precision == 2 || half_step) ? 1 : 2. At precision 2 a half-pixel step
              // is one unit, so half_step can be false though the round is 1. At precision 4, from
              // start 1 (4 quarters), a check at 6 is in round 1 and one at 7 in round 2.
              EXPECT_EQ(checks[i].round, precision == 2 || half_step ? 1 : 2) << where;
            }
          }
        }
    }
}

TEST(Refinement, NeverBeatsTheExactFractionalSearch) {
  for (const Pair& pair : pairs()) {
    PhasePlanes planes;
    planes.Build(pair.searched.data(), pair.searched.width, pair.searched.height, 4);
    std::vector<MethodVector> start;
    // Keeps the field's block order, since RefineField gets the starts as a plain list with one
    // entry per block.
    for (const Displacement& d :
         exhaustive_motion_field(pair.searched, pair.blocks, pair.block, pair.range, 2))
      start.push_back({d.dx, d.dy});
    const RefinedField refined =
        RefineField(planes, pair.blocks.data(), pair.block, pair.range, start);
    const std::vector<FineMatch> exact =
        fine_exhaustive_field(pair.searched, pair.blocks, pair.block, pair.range, 4, 2);
    ASSERT_EQ(refined.vectors.size(), exact.size()) << pair.name;
    for (size_t k = 0; k < exact.size(); ++k) {
      EXPECT_GE(refined.vectors[k].sad, exact[k].sad) << pair.name << ", block " << k;
      // Eight half-pixel neighbours and then eight quarter-pixel ones make 16 at most; the start's
      // own cost is not counted.
      EXPECT_LE(refined.checks[k], 16u) << pair.name << ", block " << k;
    }
  }
}

// Under SSD or SATD the refinement checks the same positions and keeps the
// least cost among them: its cost is the plain formula's at its vector, and
// never below the exact fractional search's under that cost.
TEST(Refinement, TakesTheCostItIsGiven) {
  for (const Pair& pair : pairs()) {
    if (pair.block < 4) continue;
    for (quenby::Cost cost : {quenby::Cost::ssd, quenby::Cost::satd}) {
      // The code under test and the oracle have separate cost types. Whatever is not ssd maps to
      // satd, so a further cost in the loop needs its own case here.
      const BlockCost plain = cost == quenby::Cost::ssd ? BlockCost::ssd : BlockCost::satd;
      PhasePlanes planes;
      planes.Build(pair.searched.data(), pair.searched.width, pair.searched.height, 4);
      const FineImage fine = fine_image(pair.searched, 4);
      // These starts do not depend on the cost, so both refinements of a block below begin at the
      // same place.
      const std::vector<Displacement> whole =
          exhaustive_motion_field(pair.searched, pair.blocks, pair.block, pair.range, 2);
      size_t k = 0;
      for (int32_t y = 0; y + pair.block <= pair.blocks.height; y += pair.block)
        for (int32_t x = 0; x + pair.block <= pair.blocks.width; x += pair.block, ++k) {
          std::vector<FractionalCheck> sadChecks, costChecks;
          RefineToFractions(planes, pair.blocks.data(), pair.block, pair.range, x, y,
                            {whole[k].dx, whole[k].dy}, &sadChecks);
          const FractionalVector refined =
              RefineToFractions(planes, pair.blocks.data(), pair.block, pair.range, x, y,
                                {whole[k].dx, whole[k].dy}, &costChecks, cost);
          // The sad field holds the cost that was asked for, here SSD or SATD.
          EXPECT_EQ(refined.sad, fine_block_cost(plain, pair.blocks, fine, pair.block, x, y,
                                                 refined.dx, refined.dy))
              << pair.name << " block " << k;
          const FineMatch exact = fine_exhaustive_search(pair.blocks, fine, pair.block,
                                                         pair.range, x, y, plain);
          EXPECT_GE(refined.sad, exact.sad) << pair.name << " block " << k;
          // The half-pixel round checks the same eight positions whatever the cost.
          ASSERT_GE(costChecks.size(), 1u);
          // Only the first checks are compared: the half-pixel winner may differ between costs,
          // and the quarter-pixel positions follow it.
          EXPECT_EQ(costChecks.front().dx, sadChecks.front().dx);
          EXPECT_EQ(costChecks.front().dy, sadChecks.front().dy);
        }
    }
  }
}

}  // namespace
