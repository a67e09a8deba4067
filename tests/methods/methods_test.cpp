// The heuristics vector for vector against FFmpeg's mestimate filter on
// synthetic and real frames, esa against the exhaustive search, arps on its
// defining properties and se3ss against a plain version of its rule.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mestimate_filter.h"
#include "methods/methods.h"
#include "oracle/fractional_search.h"
#include "support/oracle.h"

namespace {

const SearchMethod kFilterMethods[] = {SearchMethod::kEsa,  SearchMethod::kTss,
                                       SearchMethod::kTdls, SearchMethod::kNtss,
                                       SearchMethod::kFss,  SearchMethod::kDs,
                                       SearchMethod::kHexbs, SearchMethod::kEpzs,
                                       SearchMethod::kUmh};

struct Geometry {
  int block;
  int range;
};

std::vector<Geometry> AllGeometries() {
  std::vector<Geometry> all;
  for (int block : {8, 16, 32})
    for (int range : {4, 7, 16}) all.push_back({block, range});
  return all;
}

// result(x, y) = source(x - dx, y - dy) with a displacement that varies
// smoothly over the image, so that neighbouring blocks move differently.
GreyImage warped_image(const GreyImage& source, double amplitude, uint32_t seed) {
  GreyImage image = source;
  const double phase = seed * 0.7;
  for (int32_t y = 0; y < source.height; ++y)
    for (int32_t x = 0; x < source.width; ++x) {
      const int dx = static_cast<int>(std::lround(amplitude * std::sin(y / 13.0 + phase)));
      const int dy = static_cast<int>(std::lround(0.6 * amplitude * std::cos(x / 17.0 + phase)));
      image.at(x, y) = source.at(std::clamp(x - dx, 0, source.width - 1),
                                 std::clamp(y - dy, 0, source.height - 1));
    }
  return image;
}

GreyImage cropped(const GreyImage& source, int x0, int y0, int width, int height) {
  GreyImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.at(x, y) = source.at(x0 + x, y0 + y);
  return image;
}

std::vector<MethodVector> OurField(SearchMethod method, Geometry g, const GreyImage& blocks,
                                   const GreyImage& searched) {
  MethodSearcher searcher(method, g.block, g.range);
  return searcher.Search(blocks.data(), searched.data(), blocks.width, blocks.height).vectors;
}

// Blocks where two fields differ, as "block k: ours (a, b), filter's (c, d)".
std::string Differences(const std::vector<MethodVector>& ours,
                        const std::vector<MethodVector>& theirs) {
  if (ours.size() != theirs.size())
    return std::to_string(ours.size()) + " blocks against " + std::to_string(theirs.size());
  std::string text;
  int shown = 0;
  for (size_t k = 0; k < ours.size(); ++k)
    if (ours[k] != theirs[k] && shown++ < 5)
      text += "block " + std::to_string(k) + ": ours (" + std::to_string(ours[k].dx) + ", " +
              std::to_string(ours[k].dy) + "), filter's (" + std::to_string(theirs[k].dx) +
              ", " + std::to_string(theirs[k].dy) + "); ";
  return text;
}

size_t MovingBlocks(const std::vector<MethodVector>& field) {
  return static_cast<size_t>(std::count_if(field.begin(), field.end(),
                                           [](MethodVector v) { return v != MethodVector(); }));
}

// Every filter method at every geometry: our field equals the filter's for
// the blocks of `first` searched in `second`.
void ExpectFilterFieldsOnPair(const GreyImage& first, const GreyImage& second) {
  for (SearchMethod method : kFilterMethods)
    for (Geometry g : AllGeometries()) {
      const std::string name = SearchMethodName(method);
      SCOPED_TRACE(name + " B=" + std::to_string(g.block) + " R=" + std::to_string(g.range));
      std::string error;
      const auto filter = MestimateFields(name, g.block, g.range, first.width, first.height,
                                          {first.data(), second.data()}, error);
      ASSERT_EQ(error, "");
      const std::vector<MethodVector> ours = OurField(method, g, first, second);
      EXPECT_TRUE(ours == filter[0]) << Differences(ours, filter[0]);
    }
}

bool LoadSharedPair(const std::string& stem, GreyImage& first, GreyImage& second) {
  return load_grey_png(shared_data_path(stem + "_1.png"), first) &&
         load_grey_png(shared_data_path(stem + "_2.png"), second);
}

}  // namespace

TEST(MethodNames, ParseEveryNameBackAndRefuseOthers) {
  SearchMethod parsed = SearchMethod::kExact;
  for (SearchMethod method : HeuristicMethods()) {
    ASSERT_TRUE(ParseSearchMethod(SearchMethodName(method), parsed));
    EXPECT_EQ(parsed, method);
  }
  EXPECT_TRUE(ParseSearchMethod("exact", parsed));
  EXPECT_EQ(parsed, SearchMethod::kExact);
  EXPECT_FALSE(ParseSearchMethod("TSS", parsed));
  EXPECT_FALSE(ParseSearchMethod("", parsed));
  EXPECT_EQ(HeuristicMethods().size(), 11u);
}

// Smooth texture under varying motion, noise under a plain shift (a SAD
// surface full of local minima), and a periodic pattern (ties everywhere).
TEST(FilterConformance, SyntheticPairs) {
  const GreyImage texture = textured_image(96, 64, 11);
  const GreyImage noise = random_image(96, 64, 5);
  const GreyImage pattern = periodic_image(96, 64, 6);
  const GreyImage warped = warped_image(texture, 6.0, 3);
  // The pairs must move, or equal fields would prove little.
  ASSERT_GT(MovingBlocks(OurField(SearchMethod::kEsa, {8, 7}, texture, warped)), 40u);
  {
    SCOPED_TRACE("warped texture");
    ExpectFilterFieldsOnPair(texture, warped);
  }
  {
    SCOPED_TRACE("shifted noise");
    ExpectFilterFieldsOnPair(noise, shifted_image(noise, 5, -3));
  }
  {
    SCOPED_TRACE("periodic pattern");
    ExpectFilterFieldsOnPair(pattern, shifted_image(pattern, 2, 1));
  }
}

// The real pairs, cropped to sizes every block size divides.
TEST(FilterConformance, RealPairs) {
  int found = 0;
  for (const std::string stem : {"foreman_cif", "flower_720p"}) {
    GreyImage first, second;
    if (!LoadSharedPair(stem, first, second)) continue;
    ++found;
    SCOPED_TRACE(stem);
    const int x0 = (first.width - 256) / 2 / 32 * 32;
    const int y0 = (first.height - 192) / 2 / 32 * 32;
    ExpectFilterFieldsOnPair(cropped(first, x0, y0, 256, 192), cropped(second, x0, y0, 256, 192));
  }
  if (found == 0) GTEST_SKIP() << "no real pairs in " << shared_data_path("");
}

// A clip, where epzs takes the fields of the two previous pairs as
// predictors: frames of a texture panned with changing speed, each a little
// warped, and (when present) real frames in between.
TEST(FilterConformance, ClipsCarryPredictorsFromPairToPair) {
  GreyImage base = textured_image(192, 128, 21);
  GreyImage real1, real2;
  const bool real = LoadSharedPair("flower_720p", real1, real2);
  if (real) base = cropped(real1, 256, 128, 192, 128);
  const int pans[][2] = {{0, 0}, {2, 1}, {5, 1}, {9, 3}, {12, 6}};
  std::vector<GreyImage> frames;
  for (uint32_t k = 0; k < 5; ++k)
    frames.push_back(warped_image(shifted_image(base, pans[k][0], pans[k][1]), 2.0, k));
  if (real) frames.insert(frames.begin() + 2, cropped(real2, 256, 128, 192, 128));
  std::vector<const uint8_t*> planes;
  for (const GreyImage& frame : frames) planes.push_back(frame.data());

  for (SearchMethod method : {SearchMethod::kEpzs, SearchMethod::kUmh})
    for (Geometry g : {Geometry{8, 7}, Geometry{16, 16}, Geometry{32, 4}}) {
      const std::string name = SearchMethodName(method);
      SCOPED_TRACE(name + " B=" + std::to_string(g.block) + " R=" + std::to_string(g.range));
      std::string error;
      const auto filter =
          MestimateFields(name, g.block, g.range, base.width, base.height, planes, error);
      ASSERT_EQ(error, "");
      MethodSearcher searcher(method, g.block, g.range);
      for (size_t k = 0; k + 1 < frames.size(); ++k) {
        const MethodField& ours =
            searcher.Search(frames[k].data(), frames[k + 1].data(), base.width, base.height);
        EXPECT_TRUE(ours.vectors == filter[k]) << "pair " << k << ": "
                                           << Differences(ours.vectors, filter[k]);
      }
    }
}

// esa is the exact search on any image size, the window keeping the block
// inside the image.
TEST(Esa, EqualsTheExhaustiveSearchOnOddSizes) {
  const GreyImage first = textured_image(101, 70, 4);
  const GreyImage second = warped_image(first, 5.0, 1);
  for (Geometry g : {Geometry{8, 5}, Geometry{16, 9}, Geometry{32, 3}}) {
    const std::vector<Displacement> expected =
        exhaustive_motion_field(first, second, g.block, g.range, 1);
    const std::vector<MethodVector> ours = OurField(SearchMethod::kEsa, g, first, second);
    ASSERT_EQ(ours.size(), expected.size());
    for (size_t k = 0; k < ours.size(); ++k)
      EXPECT_TRUE(ours[k].dx == expected[k].dx && ours[k].dy == expected[k].dy) << "block " << k;
  }
}

// Under SSD or SATD every check is scored by that cost: esa is then the
// exact search under it, and each method's costs are those of its vectors.
TEST(Esa, EqualsTheExhaustiveSearchUnderEachCost) {
  const GreyImage first = textured_image(61, 45, 6);
  const GreyImage second = warped_image(first, 3.0, 1);
  const Geometry g{8, 3};
  for (quenby::Cost cost : {quenby::Cost::ssd, quenby::Cost::satd}) {
    SCOPED_TRACE(quenby::cost_name(cost));
    const BlockCost plain = cost == quenby::Cost::ssd ? BlockCost::ssd : BlockCost::satd;
    const std::vector<FineMatch> expected =
        fine_exhaustive_field(first, second, g.block, g.range, 1, 1, plain);
    const FineImage searched = fine_image(second, 1);
    for (SearchMethod method : {SearchMethod::kEsa, SearchMethod::kHexbs, SearchMethod::kEpzs}) {
      MethodSearcher searcher(method, g.block, g.range, cost);
      const MethodField& field =
          searcher.Search(first.data(), second.data(), first.width, first.height);
      ASSERT_EQ(field.vectors.size(), expected.size());
      const int columns = first.width / g.block;
      for (size_t k = 0; k < expected.size(); ++k) {
        const int x = static_cast<int>(k % columns) * g.block;
        const int y = static_cast<int>(k / columns) * g.block;
        EXPECT_EQ(field.sads[k], fine_block_cost(plain, first, searched, g.block, x, y,
                                                 field.vectors[k].dx, field.vectors[k].dy))
            << SearchMethodName(method) << " block " << k;
        EXPECT_GE(field.sads[k], expected[k].sad) << SearchMethodName(method) << " block " << k;
        if (method != SearchMethod::kEsa) continue;
        EXPECT_EQ(field.vectors[k].dx, expected[k].dx) << "block " << k;
        EXPECT_EQ(field.vectors[k].dy, expected[k].dy) << "block " << k;
      }
    }
  }
}

// Every method reports for each block the SAD of its vector and as many
// checks as its trace holds, for block sizes with their own SAD and for
// those the engine's kernel scores.
TEST(Methods, SadsAndCountsMatchTheirVectorsAndTraces) {
  const GreyImage first = textured_image(128, 128, 8);
  const GreyImage second = warped_image(first, 4.0, 2);
  for (int block : {4, 16, 64}) {
    const int columns = first.width / block;
    const int blocks = columns * (first.height / block);
    for (SearchMethod method : HeuristicMethods()) {
      SCOPED_TRACE(std::string(SearchMethodName(method)) + " B=" + std::to_string(block));
      MethodSearcher searcher(method, block, 7);
      // A spread of blocks: corners, edges and inside.
      for (int traced = 0; traced < blocks; traced += 1 + blocks / 12) {
        const MethodField& field =
            searcher.Search(first.data(), second.data(), first.width, first.height, traced);
        const MethodVector v = field.vectors[traced];
        const int x = traced % columns * block;
        const int y = traced / columns * block;
        EXPECT_EQ(field.sads[traced], block_sad(first, second, block, y, x, y + v.dy, x + v.dx));
        EXPECT_EQ(field.checks[traced], searcher.Trace().size());
        searcher.Forget();
      }
    }
  }
}

namespace {

// Replays a traced arps search against its rule: the block's own position;
// the rood's four arms (those inside the window) at the arm length the left
// neighbour's vector gives; that vector; then rounds of the small diamond
// around the best so far, each but the last moving it. Returns the vector
// the rule ends on; every check of the trace must be the rule's next one.
MethodVector ReplayArps(const std::vector<CheckedPoint>& trace, const GreyImage& blocks,
                        const GreyImage& searched, int block, int range, int x, int y,
                        MethodVector left) {
  const auto inside = [&](int u, int v) {
    return u >= std::max(0, x - range) && u <= std::min(x + range, blocks.width - block) &&
           v >= std::max(0, y - range) && v <= std::min(y + range, blocks.height - block);
  };
  size_t next = 0;
  int best_x = x, best_y = y;
  int64_t best = -1;
  const auto expect = [&](int u, int v) {
    if (!inside(u, v)) return;
    if (next >= trace.size() || trace[next].x != u || trace[next].y != v) {
      ADD_FAILURE() << "check " << next << " should be (" << u << ", " << v << ")";
      return;
    }
    ++next;
    const int64_t cost = block_sad(blocks, searched, block, y, x, v, u);
    if (best < 0 || cost < best) {
      best = cost;
      best_x = u;
      best_y = v;
    }
  };
  expect(x, y);
  if (best != 0) {
    const int arm = std::max(std::abs(left.dx), std::abs(left.dy));
    const int length = arm == 0 ? 2 : arm;
    expect(x + length, y);
    expect(x - length, y);
    expect(x, y + length);
    expect(x, y - length);
    expect(x + left.dx, y + left.dy);
    for (bool moved = true; moved;) {
      const int cx = best_x, cy = best_y;
      expect(cx - 1, cy);
      expect(cx, cy - 1);
      expect(cx + 1, cy);
      expect(cx, cy + 1);
      moved = cx != best_x || cy != best_y;
    }
  }
  EXPECT_EQ(next, trace.size()) << "the trace holds checks past the rule's end";
  return {best_x - x, best_y - y};
}

}  // namespace

// A translation within reach of the rood and the descent after it: the first
// block of a row finds it so, and every other block through its left
// neighbour's vector.
TEST(Arps, FindsATranslationWithinReach) {
  const GreyImage first = textured_image(128, 64, 17);
  for (const auto& shift : {std::pair<int, int>{2, 0}, {3, -2}, {1, 2}, {0, -3}}) {
    const GreyImage second = shifted_image(first, shift.first, shift.second);
    MethodSearcher searcher(SearchMethod::kArps, 16, 7);
    const MethodField& field = searcher.Search(first.data(), second.data(), 128, 64);
    // Blocks whose match would leave the image (the shift repeats edge
    // pixels there) are not a pure translation.
    for (int k = 0; k < 8 * 4; ++k) {
      const int x = k % 8 * 16 + shift.first, y = k / 8 * 16 + shift.second;
      if (x < 0 || y < 0 || x > 128 - 16 || y > 64 - 16) continue;
      EXPECT_EQ(field.vectors[k], (MethodVector{shift.first, shift.second})) << "block " << k;
      EXPECT_EQ(field.sads[k], 0) << "block " << k;
    }
  }
}

// Every block's trace, replayed against the rule with independent SADs,
// ends on the block's vector; arms grow with the left neighbour's vector.
TEST(Arps, ChecksFollowItsRule) {
  const GreyImage first = textured_image(96, 64, 23);
  const GreyImage second = warped_image(first, 6.0, 5);
  const int block = 16, range = 7, columns = 96 / block;
  MethodSearcher searcher(SearchMethod::kArps, block, range);
  bool long_arm = false;
  for (int k = 0; k < columns * (64 / block); ++k) {
    const MethodField& field = searcher.Search(first.data(), second.data(), 96, 64, k);
    const MethodVector left = k % columns == 0 ? MethodVector() : field.vectors[k - 1];
    long_arm |= std::max(std::abs(left.dx), std::abs(left.dy)) > 2;
    const MethodVector replayed = ReplayArps(searcher.Trace(), first, second, block, range,
                                             k % columns * block, k / columns * block, left);
    EXPECT_EQ(field.vectors[k], replayed) << "block " << k;
    searcher.Forget();
  }
  EXPECT_TRUE(long_arm) << "no block had a left neighbour moving more than 2 pixels";
}

namespace {

struct PlainResult {
  MethodVector vector;
  int64_t sad = 0;
  std::vector<CheckedPoint> checks;
};

// se3ss for one block, written plainly from its rule: from the co-located
// block (done if its SAD is 0), rounds with step s = round(R / 2), halved
// after each round until 0. A round around the best c checks c + (s, 0) and
// c + (0, s); the match is taken to lie right of c when the first costs no
// more than c (left otherwise, or when it is outside the window), below c
// when the second does (above otherwise); then the quadrant's corners not
// yet checked: c + (-s, 0) when left, c + (0, -s) when above, and the
// diagonal corner. A strictly smaller SAD moves the best.
PlainResult PlainSe3ss(const GreyImage& blocks, const GreyImage& searched, int block, int range,
                       int x, int y) {
  const int u_min = std::max(0, x - range), u_max = std::min(x + range, blocks.width - block);
  const int v_min = std::max(0, y - range), v_max = std::min(y + range, blocks.height - block);
  PlainResult r;
  int best_u = x, best_v = y, round = 0;
  // The SAD at (u, v), or -1 outside the window.
  const auto check = [&](int u, int v) -> int64_t {
    if (u < u_min || u > u_max || v < v_min || v > v_max) return -1;
    r.checks.push_back({u, v, round});
    const int64_t sad = block_sad(blocks, searched, block, y, x, v, u);
    if (sad < r.sad) {
      r.sad = sad;
      best_u = u;
      best_v = v;
    }
    return sad;
  };
  r.sad = std::numeric_limits<int64_t>::max();
  check(x, y);
  if (r.sad == 0) {
    r.vector = {0, 0};
    return r;
  }
  for (int s = (range + 1) / 2; s > 0; s /= 2) {
    ++round;
    const int cu = best_u, cv = best_v;
    const int64_t centre = r.sad;
    const int64_t right = check(cu + s, cv);
    const int64_t below = check(cu, cv + s);
    const bool go_right = right >= 0 && right <= centre;
    const bool go_down = below >= 0 && below <= centre;
    if (!go_right) check(cu - s, cv);
    if (!go_down) check(cu, cv - s);
    check(go_right ? cu + s : cu - s, go_down ? cv + s : cv - s);
  }
  r.vector = {best_u - x, best_v - y};
  return r;
}

}  // namespace

// Every block's vector, SAD and checks, in order and by round, equal the
// plain rule's, on textures under varying motion, noise (many local
// minima), a periodic pattern (ties) and sizes the blocks do not divide.
TEST(Se3ss, EqualsThePlainRule) {
  const GreyImage texture = textured_image(101, 70, 31);
  const GreyImage noise = random_image(96, 64, 9);
  const GreyImage pattern = periodic_image(96, 64, 6);
  const std::pair<GreyImage, GreyImage> pairs[] = {
      {texture, warped_image(texture, 6.0, 4)},
      {noise, shifted_image(noise, -3, 2)},
      {pattern, shifted_image(pattern, 2, 1)},
  };
  const Geometry geometries[] = {{8, 7}, {16, 16}, {4, 3}, {8, 1}, {8, 0}, {32, 9}, {5, 12}};
  size_t moved = 0, left_or_up = 0, total = 0;
  for (const auto& pair : pairs)
    for (Geometry g : geometries) {
      SCOPED_TRACE("B=" + std::to_string(g.block) + " R=" + std::to_string(g.range));
      const int columns = pair.first.width / g.block, rows = pair.first.height / g.block;
      MethodSearcher searcher(SearchMethod::kSe3ss, g.block, g.range);
      for (int k = 0; k < columns * rows; ++k) {
        const MethodField& field = searcher.Search(pair.first.data(), pair.second.data(),
                                                   pair.first.width, pair.first.height, k);
        const PlainResult plain = PlainSe3ss(pair.first, pair.second, g.block, g.range,
                                             k % columns * g.block, k / columns * g.block);
        ASSERT_EQ(field.vectors[k], plain.vector) << "block " << k;
        EXPECT_EQ(field.sads[k], plain.sad) << "block " << k;
        const std::vector<CheckedPoint>& trace = searcher.Trace();
        ASSERT_EQ(trace.size(), plain.checks.size()) << "block " << k;
        for (size_t i = 0; i < trace.size(); ++i)
          EXPECT_TRUE(trace[i].x == plain.checks[i].x && trace[i].y == plain.checks[i].y &&
                      trace[i].round == plain.checks[i].round)
              << "block " << k << ", check " << i;
        moved += plain.vector != MethodVector();
        left_or_up += plain.vector.dx < 0 || plain.vector.dy < 0;
        ++total;
      }
    }
  // The cases must exercise the search, both ways along each axis.
  EXPECT_GT(moved, total / 2);
  EXPECT_GT(left_or_up, total / 8);
}
