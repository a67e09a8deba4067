// A block's cost surface holds the oracle's cost at every candidate of the
// clamped window and nothing elsewhere; its least cost and choice among
// ties are the exact search's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cost_surface.h"
#include "engine/motion_engine.h"
#include "oracle/fractional_search.h"
#include "support/oracle.h"

using namespace quenby;

namespace {

// Translates the engine's cost to the oracle's own enumeration. Whatever is not SSD or SATD
// becomes SAD, so a further cost would need a branch here.
BlockCost oracle_cost(Cost cost) {
  return cost == Cost::ssd ? BlockCost::ssd : cost == Cost::satd ? BlockCost::satd : BlockCost::sad;
}

// Both images must have the same size: positions() takes its limits from image2, while the tests
// check the window against image1.
struct Case {
  std::string name;
  GreyImage image1;  // searched
  GreyImage image2;  // blocks
  int32_t block;
  int32_t range;
};

// The inputs cover ordinary textures, windows much larger than the picture and extreme costs. With
// range 30 on 24 x 20 pixels, only 17 * 13 = 221 of the 61 * 61 candidates lie inside. For 255
// against 0, each 16 x 16 candidate has SAD 65,280 and SSD 16,646,400, the most a block of that
// size can reach.
std::vector<Case> cases() {
  const GreyImage textured = textured_image(41, 35, 3);
  const GreyImage binary = binary_noise(32, 24, 5);
  return {
      {"textured shifted, kernel lanes", textured, shifted_image(textured, 3, -2), 8, 5},
      {"random, range past the picture", random_image(24, 20, 1), random_image(24, 20, 2), 8, 30},
      {"0/255 against white", binary, constant_image(32, 24, 255), 8, 4},
      {"255 against 0", constant_image(24, 16, 0), constant_image(24, 16, 255), 16, 3},
      {"odd size, 4 x 4", textured_image(29, 23, 6), random_image(29, 23, 7), 4, 3},
      {"odd size, 12 x 12", random_image(31, 27, 8), textured_image(31, 27, 9), 12, 6},
      {"odd block", random_image(19, 17, 10), random_image(19, 17, 11), 5, 2},
      {"range 0", textured, random_image(41, 35, 12), 8, 0},
  };
}

// Every block position of the picture: corners, edges and the inside,
// on the grid and off it.
std::vector<std::pair<int32_t, int32_t>> positions(const Case& c) {
  std::vector<std::pair<int32_t, int32_t>> all;
  const int32_t last_x = c.image2.width - c.block, last_y = c.image2.height - c.block;
  // Small pictures make these values repeat or fall outside. With a block of 16 in 24 x 16, last_y
  // is 0 and the list is 0, 1, 0, -1, 0, of which the checks below keep a single 0.
  for (int32_t y : {0, 1, last_y / 2, last_y - 1, last_y})
    for (int32_t x : {0, 1, last_x / 3, last_x - 1, last_x})
      if (x >= 0 && y >= 0 && x <= last_x && y <= last_y &&
          std::find(all.begin(), all.end(), std::make_pair(x, y)) == all.end())
        all.emplace_back(x, y);
  return all;
}

TEST(CostSurface, EveryCandidateHoldsTheOraclesCostAndOnlyTheWindowIsPresent) {
  for (const Case& c : cases()) {
    const FineImage searched = fine_image(c.image1, 1);
    for (Cost cost : {Cost::sad, Cost::ssd, Cost::satd}) {
      // SATD is scored only for blocks whose side is a multiple of 4, so the 5 x 5 case runs with
      // the other two costs.
      if (cost == Cost::satd && c.block % 4 != 0) continue;
      // One surface serves all positions, so a cell left over from the previous block would show
      // up as a wrong cost or as a candidate that should be absent.
      CostSurface surface;
      for (const auto& [x, y] : positions(c)) {
        // The image holding the blocks comes first here and the searched one second, the reverse
        // of match_single_block. Swapping them would measure the displacements the other way
        // round.
        ASSERT_TRUE(compute_cost_surface(cost, c.image2.data(), c.image1.data(), c.image2.width,
                                         c.image2.height, c.block, c.range, x, y, surface)
                        .ok());
        ASSERT_EQ(surface.costs.size(), static_cast<size_t>(surface.side() * surface.side()));
        int present = 0;
        for (int32_t dy = -c.range; dy <= c.range; ++dy)
          for (int32_t dx = -c.range; dx <= c.range; ++dx) {
            // The whole displaced block must fit. In a picture 24 wide, a block of 8 at x = 16 may
            // not move right: 16 + 1 + 8 is 25.
            const bool inside = x + dx >= 0 && y + dy >= 0 && x + dx + c.block <= c.image1.width &&
                                y + dy + c.block <= c.image1.height;
            const std::string where = c.name + ", " + cost_name(cost) + ", block (" +
                                      std::to_string(x) + ", " + std::to_string(y) + ") at (" +
                                      std::to_string(dx) + ", " + std::to_string(dy) + ")";
            if (!inside) {
              EXPECT_EQ(surface.at(dx, dy), CostSurface::kAbsent) << where;
              EXPECT_FALSE(surface.holds(dx, dy)) << where;
              continue;
            }
            ++present;
            EXPECT_EQ(surface.at(dx, dy),
                      fine_block_cost(oracle_cost(cost), c.image2, searched, c.block, x, y, dx, dy))
                << where;
          }
        // Zero displacement is inside for each position, so a count of zero would mean that the
        // comparisons above never ran.
        EXPECT_GT(present, 0) << c.name;
      }
    }
  }
}

// The engine's single-block match (the window of a block's centre) against
// the surface's least cost and its choice among ties.
TEST(CostSurface, LeastCostIsTheExactSearchsMatch) {
  std::vector<Case> all = cases();
  // The pattern repeats every 4 pixels and is moved by 1, so range 6 can hold several equal
  // matches: dx of -5, -1 or 3 with dy of -4, 0 or 4. The engine and the surface must then choose
  // the same one.
  all.push_back({"periodic: ties away from zero", periodic_image(32, 32, 4),
                 shifted_image(periodic_image(32, 32, 4), 1, 0), 8, 6});
  for (const Case& c : all)
    for (Cost cost : {Cost::sad, Cost::ssd, Cost::satd}) {
      if (cost == Cost::satd && c.block % 4 != 0) continue;
      // A power of two shares no bit with the number below it: 8 & 7 is 0, while 12 & 11 is 8 and
      // 5 & 4 is 4.
      if ((c.block & (c.block - 1)) != 0) continue;  // the engine takes powers of two
      EngineOptions options;
      options.cost = cost;
      MotionEngine engine(options);
      EngineJob job(engine, c.image1.width, c.image1.height, c.block, c.range);
      ASSERT_TRUE(job.status().ok()) << c.name;
      CostSurface surface;
      for (const auto& [x, y] : positions(c)) {
        // The engine is given the block's centre and the surface its top-left corner. A block of 8
        // at x = 3 is asked for at 7, and match.x must come back as 3.
        engine.match_single_block(c.image1.data(), c.image2.data(), 2, x + c.block / 2,
                                  y + c.block / 2);
        const FieldBlock& match = engine.single_match();
        ASSERT_EQ(match.x, x);
        ASSERT_EQ(match.y, y);
        ASSERT_TRUE(compute_cost_surface(cost, c.image2.data(), c.image1.data(), c.image1.width,
                                         c.image1.height, c.block, c.range, x, y, surface)
                        .ok());
        const std::string where = c.name + ", " + cost_name(cost) + ", block (" +
                                  std::to_string(x) + ", " + std::to_string(y) + ")";
        // The match's sad field holds the cost the engine was set to, so it is compared for SSD
        // and SATD as well.
        EXPECT_EQ(surface.minimum, match.sad) << where;
        EXPECT_EQ(surface.best, (SurfaceCell{match.dx, match.dy})) << where;
        EXPECT_EQ(surface.at(surface.best.dx, surface.best.dy), surface.minimum) << where;
      }
    }
}

// Compares the list of ties with one worked out by hand, in order, then counts the cells of least
// cost in the whole table, so a tie missing from the list is noticed too.
TEST(CostSurface, TiesAreEveryCandidateOfLeastCostInRasterOrder) {
  struct TieCase {
    const char* what;
    GreyImage image1, image2;
    int32_t x, y, range;
    std::vector<SurfaceCell> ties;
    SurfaceCell best;
  };
  // Flat: every present candidate ties, and zero displacement wins.
  std::vector<SurfaceCell> flat;
  // The block of 4 at x = 8 touches the right edge of the 12 columns, so dx stops at 0. That
  // leaves 3 * 5 = 15 ties, listed row by row as the surface must list them.
  for (int32_t dy = -2; dy <= 2; ++dy)
    for (int32_t dx = -2; dx <= 0; ++dx) flat.push_back({dx, dy});
  // A pattern repeating every 4 pixels, moved 1 right: the match lies 1 left,
  // 3 right, and 4 rows down of either (4 up leaves the picture).
  const GreyImage tiles = periodic_image(24, 12, 4);
  const TieCase tie_cases[] = {
      {"flat, block at the right edge",
       constant_image(12, 12, 90),
       constant_image(12, 12, 90),
       8,
       2,
       2,
       flat,
       {0, 0}},
      {"tiles",
       tiles,
       shifted_image(tiles, 1, 0),
       8,
       2,
       4,
       {{-1, 0}, {3, 0}, {-1, 4}, {3, 4}},
       {-1, 0}},
  };
  for (const TieCase& t : tie_cases) {
    CostSurface surface;
    ASSERT_TRUE(compute_cost_surface(Cost::sad, t.image2.data(), t.image1.data(), t.image1.width,
                                     t.image1.height, 4, t.range, t.x, t.y, surface)
                    .ok());
    EXPECT_EQ(surface.ties, t.ties) << t.what;
    for (const SurfaceCell& tie : surface.ties)
      EXPECT_EQ(surface.at(tie.dx, tie.dy), surface.minimum) << t.what;
    int32_t at_least = 0;
    for (int32_t c : surface.costs) at_least += c == surface.minimum;
    EXPECT_EQ(static_cast<size_t>(at_least), surface.ties.size()) << t.what;
    // The best is not simply the first tie: in the flat case the list begins with (-2, -2), but
    // (0, 0) is chosen.
    EXPECT_EQ(surface.best, t.best) << t.what;
  }
}

// Fills a surface once, then passes it to calls that must fail. Each has to return its own error
// with a message and leave the earlier contents alone, so a caller may go on using the last good
// surface.
TEST(CostSurface, RefusesWhatItCannotScoreAndKeepsTheLastSurface) {
  const GreyImage image = textured_image(32, 24, 4);
  CostSurface surface;
  ASSERT_TRUE(
      compute_cost_surface(Cost::sad, image.data(), image.data(), 32, 24, 8, 2, 8, 8, surface)
          .ok());
  // This has to be a copy, because the refused calls receive the same surface.
  const std::vector<int32_t> kept = surface.costs;
  // Each row breaks one limit. At x = 25 the block would end at 33 of 32 columns; the block of 32
  // fits the width but not the 24 rows; and a range of 2^20 would need about 4.4 * 10^12 cells.
  const struct {
    const char* what;
    Cost cost;
    int32_t block, range, x, y;
    EngineError error;
  } refused[] = {
      {"past the right edge", Cost::sad, 8, 2, 25, 0, EngineError::block_outside_image},
      {"above the picture", Cost::sad, 8, 2, 0, -1, EngineError::block_outside_image},
      {"larger than the picture", Cost::sad, 32, 2, 0, 0, EngineError::block_outside_image},
      {"no block", Cost::sad, 0, 2, 0, 0, EngineError::block_outside_image},
      {"negative range", Cost::sad, 8, -1, 0, 0, EngineError::negative_search_range},
      {"huge range", Cost::sad, 8, 1 << 20, 0, 0, EngineError::surface_too_large},
      {"SATD of 2 x 2", Cost::satd, 2, 2, 0, 0, EngineError::satd_block_too_small},
      {"SATD of 6 x 6", Cost::satd, 6, 2, 0, 0, EngineError::satd_block_too_small},
  };
  for (const auto& r : refused) {
    const EngineStatus status = compute_cost_surface(r.cost, image.data(), image.data(), 32, 24,
                                                     r.block, r.range, r.x, r.y, surface);
    EXPECT_EQ(status.error, r.error) << r.what;
    EXPECT_STRNE(status.message, "") << r.what;
    EXPECT_EQ(surface.costs, kept) << r.what;
    // The refused calls ask for x = 25 or 0, so 8 can only come from the first, accepted call.
    EXPECT_EQ(surface.x, 8) << r.what;
  }
}

}  // namespace
