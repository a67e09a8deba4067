// Fuzz target for the engine's interface: sizes, block size, range, direction,
// threshold and both images come from the input (layout in engine_input.h),
// and every matching, smoothing and plotting function runs on them.
// Properties: no crash or sanitizer report; at threshold 0 full-frame
// estimation equals the exhaustive search exactly, and with a threshold every
// block is either skipped (zero) or equal to it; single-block matching equals
// the exhaustive search at its clamped corner, hierarchical matching stays in
// the image; smoothing only picks neighbouring vectors that keep the block in
// the image; plots only draw; one
// search thread and two find the same field. When the input asks for half or
// quarter pixels, or for SSD or SATD, full-frame and single-block matching at
// that precision and cost equal the plain fractional search, on one thread
// and on two.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "fuzz/engine_input.h"
#include "fuzz/fuzz_support.h"
#include "oracle/fractional_search.h"
#include "support/oracle.h"

namespace {

struct Corner {
  int32_t x;
  int32_t y;
};

// Top-left pixels of the whole blocks, raster order: column k + 1 of a field.
std::vector<Corner> grid_corners(const EngineCase& c) {
  std::vector<Corner> corners;
  for (int32_t y = 0; y + c.block <= c.height; y += c.block)
    for (int32_t x = 0; x + c.block <= c.width; x += c.block) corners.push_back({x, y});
  return corners;
}

bool block_fits(const EngineCase& c) { return c.block <= c.width && c.block <= c.height; }

size_t whole_block_count(const EngineCase& c) {
  return static_cast<size_t>(c.width / c.block) * static_cast<size_t>(c.height / c.block);
}

// An engine job whose full-frame search runs on `threads` threads. The count
// is fixed when the job is set up, so later jobs follow the default again.
class ThreadedEngineJob {
 public:
  ThreadedEngineJob(const EngineCase& c, int32_t threads) {
    set_search_threads(threads);
    setup_engine(c.width, c.height, c.block, c.range);
    set_search_threads(0);
  }
  ~ThreadedEngineJob() { release_engine(); }
  ThreadedEngineJob(const ThreadedEngineJob&) = delete;
  ThreadedEngineJob& operator=(const ThreadedEngineJob&) = delete;
};

const GreyImage& reference_image(const EngineCase& c) {
  return c.direction == 1 ? c.image1 : c.image2;
}

const GreyImage& candidate_image(const EngineCase& c) {
  return c.direction == 1 ? c.image2 : c.image1;
}

std::string describe(const EngineCase& c) {
  return std::to_string(c.width) + " x " + std::to_string(c.height) + ", block " +
         std::to_string(c.block) + ", range " + std::to_string(c.range) + ", direction " +
         std::to_string(c.direction) + ", threshold " + std::to_string(c.threshold);
}

std::string describe_vector(float dx, float dy) {
  return "(" + std::to_string(dx) + ", " + std::to_string(dy) + ")";
}

bool equals(float dx, float dy, const Displacement& d) {
  return dx == static_cast<float>(d.dx) && dy == static_cast<float>(d.dy);
}

std::vector<Displacement> field_copy(float** field, size_t count) {
  std::vector<Displacement> copy;
  for (size_t k = 1; k <= count; ++k)
    copy.push_back({static_cast<int32_t>(field[1][k]), static_cast<int32_t>(field[2][k])});
  return copy;
}

std::vector<Displacement> one_thread_field(const EngineCase& c) {
  ThreadedEngineJob job(c, 1);
  float** field =
      estimate_motion_field(c.image1.data(), c.image2.data(), c.direction, c.threshold);
  return field_copy(field, whole_block_count(c));
}

// Runs in a job with two search threads; `one_thread` is the field of the
// same input searched on one.
void check_full_frame(const EngineCase& c, const std::vector<Displacement>& one_thread) {
  float** field =
      estimate_motion_field(c.image1.data(), c.image2.data(), c.direction, c.threshold);
  require(field == motion_field, "estimate_motion_field returns the engine's field");
  const std::vector<Displacement> expected =
      exhaustive_motion_field(c.image1, c.image2, c.block, c.range, c.direction);
  require(expected.size() <= static_cast<size_t>(block_count),
          "the field has a column for every whole block");
  for (size_t i = 0; i < expected.size(); ++i) {
    const int32_t k = static_cast<int32_t>(i) + 1;
    const bool exact = equals(field[1][k], field[2][k], expected[i]);
    const bool skipped = c.threshold != 0.0f && field[1][k] == 0.0f && field[2][k] == 0.0f;
    if (!exact && !skipped)
      fail_property("full-frame block " + std::to_string(k) + " of " + describe(c) + ": " +
                    describe_vector(field[1][k], field[2][k]) + ", exhaustive search " +
                    describe_vector(expected[i].dx, expected[i].dy));
  }
  for (size_t i = 0; i < one_thread.size(); ++i) {
    const int32_t k = static_cast<int32_t>(i) + 1;
    if (!equals(field[1][k], field[2][k], one_thread[i]))
      fail_property("full-frame block " + std::to_string(k) + " of " + describe(c) +
                    ": two threads found " + describe_vector(field[1][k], field[2][k]) +
                    ", one thread " + describe_vector(one_thread[i].dx, one_thread[i].dy));
  }
}

// A smoothed vector is the vector median of its 3 x 3 neighbourhood, so it is
// one of those nine, and it keeps the block inside the image; blocks without
// a whole neighbourhood keep their vector.
void check_smoothing(const EngineCase& c) {
  const int32_t columns = c.width / c.block;
  const int32_t rows = c.height / c.block;
  const std::vector<Displacement> before = field_copy(motion_field, whole_block_count(c));
  smooth_motion_field(motion_field);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t q = 0; q < columns; ++q) {
      const int32_t k = r * columns + q + 1;
      const bool inner = r > 0 && q > 0 && r < rows - 1 && q < columns - 1;
      bool found = false;
      for (int32_t dr = -1; dr <= 1; ++dr)
        for (int32_t dq = -1; dq <= 1; ++dq) {
          if (!inner && (dr != 0 || dq != 0)) continue;
          const size_t neighbour = static_cast<size_t>(k - 1 + dr * columns + dq);
          found = found || equals(motion_field[1][k], motion_field[2][k], before[neighbour]);
        }
      if (!found)
        fail_property("smoothing made a vector that is not a neighbour's at block " +
                      std::to_string(k) + " of " + describe(c));
      const float x = static_cast<float>(q * c.block) + motion_field[1][k];
      const float y = static_cast<float>(r * c.block) + motion_field[2][k];
      if (x < 0.0f || y < 0.0f || x > static_cast<float>(c.width - c.block) ||
          y > static_cast<float>(c.height - c.block))
        fail_property("smoothing moved block " + std::to_string(k) + " of " + describe(c) +
                      " outside the image: " +
                      describe_vector(motion_field[1][k], motion_field[2][k]));
    }
}

void check_geometry_and_plot(const EngineCase& c) {
  const std::vector<Corner> corners = grid_corners(c);
  float** centres = compute_block_centres();
  float** ends = compute_vector_ends(motion_field);
  // Centres are stored one pixel up and left of where a vector starts.
  for (size_t i = 0; i < corners.size(); ++i) {
    const size_t k = i + 1;
    require(ends[1][k] - motion_field[1][k] == centres[1][k] + 1.0f &&
                ends[2][k] - motion_field[2][k] == centres[2][k] + 1.0f,
            "a vector end lies one vector away from its block's start");
  }

  // Exactly W * H bytes, so that a stroke past the plane is an overflow.
  std::vector<uint8_t> plane = c.clear_plot ? std::vector<uint8_t>(c.image1.pixels.size(), 7)
                                            : c.image1.pixels;
  plot_motion_field(motion_field, plane.data(), c.clear_plot);
  for (size_t p = 0; p < plane.size(); ++p) {
    const bool drawn = plane[p] == 0;
    const bool background = c.clear_plot ? plane[p] == 255 : plane[p] == c.image1.pixels[p];
    require(drawn || background, "a plot only clears the plane and draws black lines");
  }
}

// The block's top-left pixel for a centre, pulled inside the image. Centres
// span the whole int32 range, so the corner is worked out in 64 bits.
Corner clamped_corner(const EngineCase& c) {
  const auto pulled_in = [&c](int32_t centre, int32_t side) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{centre} - c.block / 2, 0, side - c.block));
  };
  return {pulled_in(c.centre_x, c.width), pulled_in(c.centre_y, c.height)};
}

// The corner the centre asks for, wherever it lies, held at the lowest int32.
Corner unclamped_corner(const EngineCase& c) {
  const auto corner = [&c](int32_t centre) {
    return static_cast<int32_t>(std::max<int64_t>(int64_t{centre} - c.block / 2, INT32_MIN));
  };
  return {corner(c.centre_x), corner(c.centre_y)};
}

void check_single_block(const EngineCase& c) {
  if (!block_fits(c)) return;
  float** field = match_single_block(c.image1.data(), c.image2.data(), c.direction, c.centre_x,
                                     c.centre_y);
  require(field == motion_field, "match_single_block returns the engine's field");
  const Corner corner = clamped_corner(c);
  int32_t row = 0;
  int32_t column = 0;
  exhaustive_search(reference_image(c), candidate_image(c), c.block, c.range, corner.y, corner.x,
                    corner.y, corner.x, row, column);
  if (!equals(field[1][1], field[2][1], {column - corner.x, row - corner.y}))
    fail_property("single block at centre (" + std::to_string(c.centre_x) + ", " +
                  std::to_string(c.centre_y) + ") of " + describe(c) + ": " +
                  describe_vector(field[1][1], field[2][1]) + ", exhaustive search " +
                  describe_vector(column - corner.x, row - corner.y));
}

// At level 0 the coarse-to-fine search is one search around the unclamped
// corner; at every depth the match lies inside the image.
void check_hierarchical(const EngineCase& c) {
  if (c.levels < 0) return;
  float** field = match_hierarchical(c.image1.data(), c.image2.data(), c.direction, c.centre_x,
                                     c.centre_y, c.levels);
  require(field == motion_field, "match_hierarchical returns the engine's field");
  const Corner corner = clamped_corner(c);
  const float found_x = corner.x + field[1][1];
  const float found_y = corner.y + field[2][1];
  require(found_x >= 0.0f && found_x <= static_cast<float>(c.width - c.block) &&
              found_y >= 0.0f && found_y <= static_cast<float>(c.height - c.block),
          "a hierarchical match lies inside the image");
  if (c.levels != 0) return;
  const Corner around = unclamped_corner(c);
  int32_t row = 0;
  int32_t column = 0;
  exhaustive_search(reference_image(c), candidate_image(c), c.block, c.range, corner.y, corner.x,
                    around.y, around.x, row, column);
  if (!equals(field[1][1], field[2][1], {column - corner.x, row - corner.y}))
    fail_property("one-level hierarchical match of " + describe(c) + ": " +
                  describe_vector(field[1][1], field[2][1]) + ", exhaustive search " +
                  describe_vector(column - corner.x, row - corner.y));
}

std::string describe_fine(const FineMatch& m) {
  return "(" + std::to_string(m.dx) + ", " + std::to_string(m.dy) + ") SAD " +
         std::to_string(m.sad);
}

void check_fractional(const EngineCase& c) {
  if ((c.precision == 1 && c.cost == 0) || !block_fits(c)) return;
  const std::string what = describe(c) + ", fractional range " +
                           std::to_string(c.fractional_range) + ", " +
                           std::to_string(c.precision) + " steps a pixel, cost " +
                           std::to_string(c.cost);
  const BlockCost cost = static_cast<BlockCost>(c.cost);
  const std::vector<FineMatch> expected = fine_exhaustive_field(
      c.image1, c.image2, c.block, c.fractional_range, c.precision, c.direction, cost);
  for (int32_t threads : {1, 2}) {
    quenby::EngineOptions options;
    options.threads = threads;
    options.precision = static_cast<quenby::Precision>(c.precision);
    options.cost = static_cast<quenby::Cost>(c.cost);
    quenby::MotionEngine engine(options);
    quenby::EngineJob job(engine, c.width, c.height, c.block, c.fractional_range);
    require(job.status().ok(), "a fractional job sets up");
    engine.estimate_motion_field(c.image1.data(), c.image2.data(), c.direction, 0.0f);
    require(engine.field().size() == expected.size(), "a fractional field has every block");
    for (size_t k = 0; k < expected.size(); ++k) {
      const quenby::FieldBlock& b = engine.field()[k];
      const FineMatch found = {b.dx, b.dy, b.sad};
      if (!(found == expected[k]))
        fail_property("fractional block " + std::to_string(k + 1) + " of " + what + " on " +
                      std::to_string(threads) + " threads: " + describe_fine(found) +
                      ", plain search " + describe_fine(expected[k]));
    }
    engine.match_single_block(c.image1.data(), c.image2.data(), c.direction, c.centre_x,
                              c.centre_y);
    const quenby::FieldBlock& single = engine.single_match();
    const Corner corner = clamped_corner(c);
    const FineMatch plain = fine_exhaustive_search(
        reference_image(c), fine_image(candidate_image(c), c.precision), c.block,
        c.fractional_range, corner.x, corner.y, cost);
    const FineMatch found = {single.dx, single.dy, single.sad};
    if (single.x != corner.x || single.y != corner.y || !(found == plain))
      fail_property("fractional single block of " + what + ": " + describe_fine(found) +
                    ", plain search " + describe_fine(plain));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const EngineCase c = decode_engine_case(data, size);
  const std::vector<Displacement> one_thread = one_thread_field(c);
  ThreadedEngineJob job(c, 2);
  check_full_frame(c, one_thread);
  check_smoothing(c);
  check_geometry_and_plot(c);
  check_single_block(c);
  check_hierarchical(c);
  check_fractional(c);
  return 0;
}
