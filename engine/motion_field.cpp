// Full-frame motion estimation and whole-frame measures of an image or a field.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/internal.h"

namespace quenby {
namespace {

// Sample standard deviation (divisor n - 1) of the block at (x, y), from exact
// integer sums: equal pixel multisets give equal deviations, whatever their order.
float block_deviation(const unsigned char* image, int32_t width, int32_t block, int32_t x,
                      int32_t y) {
  const int64_t n = static_cast<int64_t>(block) * block;
  if (n < 2) return 0.0f;
  int64_t sum = 0;
  int64_t squares = 0;
  for (int32_t j = 0; j < block; ++j) {
    const unsigned char* row = image + static_cast<size_t>(y + j) * width + x;
    for (int32_t i = 0; i < block; ++i) {
      sum += row[i];
      squares += static_cast<int64_t>(row[i]) * row[i];
    }
  }
  const int64_t spread = n * squares - sum * sum;
  const double pairs = static_cast<double>(n) * static_cast<double>(n - 1);
  return static_cast<float>(std::sqrt(static_cast<double>(spread) / pairs));
}

// The SAD of the block at (x, y) of `blocks` against the block at
// (x + dx, y + dy) of `searched`.
int32_t block_sad(const unsigned char* blocks, const unsigned char* searched, int32_t width,
                  int32_t block, int32_t x, int32_t y, int32_t dx, int32_t dy) {
  int32_t sad = 0;
  for (int32_t j = 0; j < block; ++j) {
    const unsigned char* a = blocks + static_cast<size_t>(y + j) * width + x;
    const unsigned char* b = searched + static_cast<size_t>(y + dy + j) * width + x + dx;
    for (int32_t i = 0; i < block; ++i) sad += std::abs(a[i] - b[i]);
  }
  return sad;
}

struct FieldJob {
  int32_t direction;
  const unsigned char* reference_image;  // the image whose blocks are matched
  const unsigned char* candidate_image;  // the image they are searched in
  float deviation_threshold;
  bool skip_low_texture;
  int32_t grid_columns;
  int32_t grid_rows;
  bool count;
  std::atomic<int32_t> next_grid_row{0};
};

}  // namespace

// Deviations of every grid block of `image`, stored at the blocks' corners.
// Rescales them to 0..255 over the frame and returns true, or returns false
// and leaves them unscaled when every block has the same deviation.
bool MotionEngine::measure_block_deviations(const unsigned char* image, float* map) {
  const int32_t width = image_width;
  const auto corner = [map, width](int32_t x, int32_t y) -> float& {
    return map[static_cast<size_t>(y) * width + x];
  };
  const auto each_block = [this](auto visit) {
    for_each_grid_block(image_width, image_height, block_size, visit);
  };
  each_block([&](int32_t, int32_t x, int32_t y) {
    corner(x, y) = block_deviation(image, width, block_size, x, y);
  });

  float max = map[0];
  float min = map[0];
  each_block([&](int32_t, int32_t x, int32_t y) {
    const float entry = corner(x, y);
    if (entry > max) max = entry;
    if (entry <= min) min = entry;
  });
  if (max == min) return false;

  each_block([&](int32_t, int32_t x, int32_t y) {
    float& entry = corner(x, y);
    entry = static_cast<float>((static_cast<double>(entry) - min) * 255.0 /
                               (static_cast<double>(max) - min));
  });
  return true;
}

float** MotionEngine::estimate_motion_field(const unsigned char* image1,
                                            const unsigned char* image2, int32_t direction,
                                            float deviation_threshold) {
  field_.clear();
  clear_counters();
  if (!has_block_grid()) return motion_field;
  if (!is_valid_direction(direction)) {
    for_each_grid_block(image_width, image_height, block_size,
                        [this](int32_t k, int32_t, int32_t) {
                          motion_field[1][k] = 0.0f;
                          motion_field[2][k] = 0.0f;
                        });
    return motion_field;
  }

  FieldJob job;
  job.direction = direction;
  job.reference_image = direction == 1 ? image1 : image2;
  job.candidate_image = direction == 1 ? image2 : image1;
  job.deviation_threshold = deviation_threshold;
  job.skip_low_texture =
      deviation_threshold != 0.0f && measure_block_deviations(image1, deviation_map);
  job.grid_columns = image_width / block_size;
  job.grid_rows = image_height / block_size;
  job.count = options_.count_work;

  // The pyramid the grid search reads is the candidate image's; the blocks'
  // own sums come straight from their image's pixels.
  SearchPyramids pyramids = pyramids_for_direction(direction);
  build_sum_pyramid_in_parallel(job.candidate_image, pyramids.candidate);
  build_narrow_block_sums(pyramids.candidate);
  pyramids.reference_pixels = job.reference_image;
  pyramids.candidate_narrow_sums = narrow_block_sums_;
  pyramids.candidate_narrow_quarters = narrow_quarter_sums_;

  field_.resize(static_cast<size_t>(job.grid_columns) * static_cast<size_t>(job.grid_rows));
  if (job_cost_ != Cost::sad) {
    estimate_field_with_cost(job.reference_image, job.candidate_image, pyramids,
                             job.skip_low_texture, job.deviation_threshold);
    return motion_field;
  }
  if (job.count) counters_.block_work.assign(field_.size(), 0);
  for (int32_t i = 0; i < scratch_count_; ++i) scratch_table_[i].counters = SearchCounters();

  const SearchGeometry g = geometry();
  // One row of the block grid. Each block's search starts from its left
  // neighbour's displacement, which moving content usually shares.
  const auto estimate_grid_row = [&](int32_t grid_row, SearchScratch& scratch) {
    const int32_t y = grid_row * block_size;
    int32_t k = grid_row * job.grid_columns;
    int32_t seed_dx = 0;
    int32_t seed_dy = 0;
    SearchCounters* counters = job.count ? &scratch.counters : nullptr;
    for (int32_t x = 0; x <= image_width - block_size; x += block_size, ++k) {
      FieldBlock& out = field_[static_cast<size_t>(k)];
      out = {x, y, 0, 0, 0};
      const bool low_texture =
          job.skip_low_texture &&
          deviation_map[static_cast<size_t>(y) * image_width + x] < job.deviation_threshold;
      if (low_texture) {
        out.sad = block_sad(job.reference_image, job.candidate_image, image_width, block_size, x,
                            y, 0, 0);
      } else {
        const int32_t seed_row = y + seed_dy;
        const int32_t seed_column = x + seed_dx;
        const FoundMatch match = bsp_search_window(g, y, x, clamped_window(g, y, x), pyramids,
                                                   scratch, counters, &seed_row, &seed_column);
        out.dx = seed_dx = match.column - x;
        out.dy = seed_dy = match.row - y;
        out.sad = match.sad;
        if (counters != nullptr) {
          ++counters->searched_blocks;
          counters_.block_work[static_cast<size_t>(k)] = match.work;
        }
      }
      motion_field[1][k + 1] = static_cast<float>(out.dx);
      motion_field[2][k + 1] = static_cast<float>(out.dy);
    }
  };

  // Rows of blocks go to whichever thread asks next; each thread has its own
  // scratch and writes only its rows' blocks, so the field does not depend on
  // who took which row.
  SearchWatch* const watch = watch_;
  // A fractional search reports the rows of its last pass.
  const bool fractional = job_precision_ != Precision::full;
  auto work = [&](int32_t index) {
    SearchScratch& scratch = *this->scratch(index);
    for (int32_t row = job.next_grid_row++; row < job.grid_rows; row = job.next_grid_row++) {
      if (watch && watch->stop.load(std::memory_order_relaxed)) break;
      estimate_grid_row(row, scratch);
      if (watch && !fractional) watch->rows_done.fetch_add(1, std::memory_order_relaxed);
    }
  };
  run_in_parallel(std::min(scratch_count_, job.grid_rows), work);
  if (fractional)
    search_fractional_phases(job.candidate_image, pyramids, job.skip_low_texture,
                             job.deviation_threshold);
  if (job.count)
    for (int32_t i = 0; i < scratch_count_; ++i) counters_.add(scratch_table_[i].counters);
  return motion_field;
}

void MotionEngine::refresh_field(float** matrix, const unsigned char* image1,
                                 const unsigned char* image2, int32_t direction) {
  field_.clear();
  if (!has_block_grid() || matrix == nullptr || !is_valid_direction(direction)) return;
  const unsigned char* blocks = direction == 1 ? image1 : image2;
  const unsigned char* searched = direction == 1 ? image2 : image1;
  const int32_t precision = steps_per_pixel();
  if (precision != 1 || job_cost_ != Cost::sad) {
    for_each_grid_block(image_width, image_height, block_size,
                        [&](int32_t k, int32_t x, int32_t y) {
                          const auto steps = [precision](float pixels) {
                            return static_cast<int32_t>(std::lround(pixels * precision));
                          };
                          const int32_t dx = steps(matrix[1][k]);
                          const int32_t dy = steps(matrix[2][k]);
                          field_.push_back(
                              {x, y, dx, dy, block_cost_at(blocks, searched, x, y, dx, dy)});
                        });
    return;
  }
  for_each_grid_block(image_width, image_height, block_size,
                      [&](int32_t k, int32_t x, int32_t y) {
                        const int32_t dx = static_cast<int32_t>(matrix[1][k]);
                        const int32_t dy = static_cast<int32_t>(matrix[2][k]);
                        field_.push_back({x, y, dx, dy,
                                          block_sad(blocks, searched, image_width, block_size,
                                                    x, y, dx, dy)});
                      });
}

void MotionEngine::compute_deviation_map(const unsigned char* image, float* map) {
  if (has_block_grid() && image != nullptr && map != nullptr) measure_block_deviations(image, map);
}

float sample_variance(const float* values, int32_t n) {
  if (n <= 1) return 0.0f;
  float sum = 0.0f;
  for (int32_t i = 0; i < n; ++i) sum += values[i];
  const float mean = sum / static_cast<float>(n);
  float squares = 0.0f;
  float residual = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const float s = values[i] - mean;
    squares += s * s;
    residual += s;
  }
  // The residual term corrects the rounding error of the mean.
  return (squares - residual * residual / static_cast<float>(n)) / static_cast<float>(n - 1);
}

void MotionEngine::compute_local_deviation(const unsigned char* image, float* out) {
  if (!engine_initialized || image == nullptr || out == nullptr) return;
  const size_t pixels = plane_size(image_width, image_height);
  for (size_t i = 0; i < pixels; ++i) out[i] = 0.0f;

  const int32_t last_row = 9 * (image_height / 9) - 6;
  const int32_t last_column = 9 * (image_width / 9) - 6;
  const size_t width = static_cast<size_t>(image_width);
  for (int32_t i = 7; i < last_row; ++i) {
    for (int32_t x = 7; x < last_column; ++x) {
      float sum = 0.0f;
      for (int32_t r = i - 1; r <= i + 1; ++r)
        for (int32_t c = x - 1; c <= x + 1; ++c) sum += image[r * width + c];
      const float mean = sum / 9.0f;
      float squares = 0.0f;
      for (int32_t r = i - 1; r <= i + 1; ++r)
        for (int32_t c = x - 1; c <= x + 1; ++c) {
          const float d = image[r * width + c] - mean;
          squares += d * d;
        }
      out[i * width + x] = std::sqrt(squares / 9.0f);
    }
  }

  float max = 0.0f;
  float min = 0.0f;
  for (int32_t r = 13; r < last_row; ++r)
    for (int32_t c = 7; c < last_column; ++c) {
      const float entry = out[r * width + c];
      if (entry > max) max = entry;
      if (entry <= min) min = entry;
    }
  std::printf("Maxxx=%f, Min=%f", max, min);
  // A flat image has no range to rescale over; its deviations stay as they are.
  if (max == min) return;

  const int32_t last_scaled_row = 9 * (image_height / 9) - 12;
  for (int32_t r = 13; r < last_scaled_row; ++r)
    for (int32_t c = 7; c < last_column; ++c) {
      float& entry = out[r * width + c];
      entry = static_cast<float>((static_cast<double>(entry) - min) * 255.0 /
                                 (static_cast<double>(max) - min));
    }
}

namespace {

// Index (0..8) of the vector median of a 3 x 3 neighbourhood: of the vectors
// `allowed` (the centre's always is), the one with the smallest summed
// distance to all nine; the centre scores a fixed 9000 and a later index wins
// a tie.
int32_t vector_median_index(const float (&vx)[9], const float (&vy)[9],
                            const bool (&allowed)[9]) {
  int32_t chosen = -1;
  float chosen_score = 0.0f;
  for (int32_t m = 0; m < 9; ++m) {
    if (m != 4 && !allowed[m]) continue;
    float score = 9000.0f;
    if (m != 4) {
      score = 0.0f;
      for (int32_t n = 0; n < 9; ++n) {
        const float ddx = vx[m] - vx[n];
        const float ddy = vy[m] - vy[n];
        score += std::sqrt(ddx * ddx + ddy * ddy);
      }
    }
    if (chosen == -1 || score <= chosen_score) {
      chosen = m;
      chosen_score = score;
    }
  }
  return chosen;
}

// Whether the block with top-left pixel (x, y), displaced by (dx, dy), still
// lies inside the image.
bool keeps_block_inside(const FieldGeometry& g, int32_t x, int32_t y, float dx, float dy) {
  const float left = static_cast<float>(x) + dx;
  const float top = static_cast<float>(y) + dy;
  return left >= 0.0f && top >= 0.0f && left <= static_cast<float>(g.width - g.block) &&
         top <= static_cast<float>(g.height - g.block);
}

}  // namespace

EngineStatus MotionEngine::smooth_motion_field(float** field) {
  if (!has_block_grid() || field == nullptr) return {};
  return smooth_field(field, {image_width, image_height, block_size});
}

EngineStatus smooth_field(float** field, const FieldGeometry& g) {
  if (field == nullptr || g.block < 1 || g.width < g.block || g.height < g.block) return {};
  const int32_t columns = g.width / g.block;
  const int32_t rows = g.height / g.block;
  if (columns < 3 || rows < 3) return {};

  const int32_t blocks = columns * rows;
  float** smoothed = allocate_matrix(1, 2, 1, blocks);
  if (smoothed == nullptr) return {EngineError::out_of_memory, "smooth_motion_field(): malloc error.\n"};
  // Only blocks whose whole 3 x 3 neighbourhood lies inside the grid are smoothed.
  for (int32_t r = 1; r < rows - 1; ++r) {
    for (int32_t q = 1; q < columns - 1; ++q) {
      const int32_t c = r * columns + q + 1;
      float vx[9];
      float vy[9];
      // A neighbour's vector can point past the edge from this block's
      // position; the field never holds a match outside the image.
      bool allowed[9];
      int32_t n = 0;
      for (int32_t dr = -1; dr <= 1; ++dr)
        for (int32_t dq = -1; dq <= 1; ++dq, ++n) {
          vx[n] = field[1][c + dr * columns + dq];
          vy[n] = field[2][c + dr * columns + dq];
          allowed[n] = keeps_block_inside(g, q * g.block, r * g.block, vx[n], vy[n]);
        }
      const int32_t j = vector_median_index(vx, vy, allowed);
      smoothed[1][c] = vx[j];
      smoothed[2][c] = vy[j];
    }
  }
  for (int32_t r = 1; r < rows - 1; ++r)
    for (int32_t q = 1; q < columns - 1; ++q) {
      const int32_t c = r * columns + q + 1;
      field[1][c] = smoothed[1][c];
      field[2][c] = smoothed[2][c];
    }
  free_matrix(smoothed, 1, 2, 1, blocks);
  return {};
}

}  // namespace quenby
