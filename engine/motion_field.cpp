// Full-frame motion estimation and whole-frame measures of an image or a field.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/engine.h"
#include "engine/internal.h"

namespace {

// Deviations of every grid block of `image`, stored at the blocks' corners.
// Rescales them to 0..255 over the frame and returns true, or returns false
// and leaves them unscaled when every block has the same deviation.
bool measure_block_deviations(const unsigned char* image, float* map) {
  const size_t block_pixels = static_cast<size_t>(block_size) * block_size;
  const auto corner = [map](int32_t x, int32_t y) -> float& {
    return map[static_cast<size_t>(y) * image_width + x];
  };
  float* values = static_cast<float*>(
      allocate_or_exit(block_pixels * sizeof(float), "compute_deviation_map(): malloc error.\n"));
  for_each_grid_block([&](int32_t, int32_t x, int32_t y) {
    float* out = values;
    for (int32_t j = 0; j < block_size; ++j) {
      const unsigned char* row = image + static_cast<size_t>(y + j) * image_width + x;
      for (int32_t i = 0; i < block_size; ++i) *out++ = row[i];
    }
    corner(x, y) = std::sqrt(sample_variance(values, static_cast<int32_t>(block_pixels)));
  });
  std::free(values);

  float max = map[0];
  float min = map[0];
  for_each_grid_block([&](int32_t, int32_t x, int32_t y) {
    const float entry = corner(x, y);
    if (entry > max) max = entry;
    if (entry <= min) min = entry;
  });
  if (max == min) return false;

  for_each_grid_block([&](int32_t, int32_t x, int32_t y) {
    float& entry = corner(x, y);
    entry = static_cast<float>((static_cast<double>(entry) - min) * 255.0 /
                               (static_cast<double>(max) - min));
  });
  return true;
}

bool has_block_grid() {
  return block_size > 0 && image_width >= block_size && image_height >= block_size;
}

// Displacement of the block at (x, y) searched in the other image, or (0, 0)
// when no search applies.
void match_grid_block(int32_t x, int32_t y, int32_t direction, float& dx, float& dy) {
  int32_t found_row = -1;
  int32_t found_column = -1;
  if (direction == 1)
    bsp_search(y, x, found_row, found_column, sum_pyramid_1, sum_pyramid_2);
  else if (direction == 2)
    bsp_search(y, x, found_row, found_column, sum_pyramid_2, sum_pyramid_1);
  if (found_column == -1 || found_row == -1) {
    dx = dy = 0.0f;
    return;
  }
  dx = static_cast<float>(found_column - x);
  dy = static_cast<float>(found_row - y);
}

}  // namespace

float** estimate_motion_field(const unsigned char* image1, const unsigned char* image2,
                              int32_t direction, float deviation_threshold) {
  if (!has_block_grid()) return motion_field;

  bool skip_low_texture = false;
  if (deviation_threshold != 0.0f)
    skip_low_texture = measure_block_deviations(image1, deviation_map);

  build_sum_pyramid(image1, sum_pyramid_1);
  build_sum_pyramid(image2, sum_pyramid_2);

  for_each_grid_block([&](int32_t k, int32_t x, int32_t y) {
    if (skip_low_texture &&
        deviation_map[static_cast<size_t>(y) * image_width + x] < deviation_threshold) {
      motion_field[1][k] = 0.0f;
      motion_field[2][k] = 0.0f;
      return;
    }
    match_grid_block(x, y, direction, motion_field[1][k], motion_field[2][k]);
  });
  return motion_field;
}

void compute_deviation_map(const unsigned char* image, float* map) {
  if (has_block_grid()) measure_block_deviations(image, map);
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

void compute_local_deviation(const unsigned char* image, float* out) {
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

// Index (0..8) of the vector median of a 3 x 3 neighbourhood: the vector with
// the smallest summed distance to all nine; the centre scores a fixed 9000 and
// a later index wins a tie.
int32_t vector_median_index(const float (&vx)[9], const float (&vy)[9]) {
  int32_t chosen = 0;
  float chosen_score = 0.0f;
  for (int32_t m = 0; m < 9; ++m) {
    float score = 9000.0f;
    if (m != 4) {
      score = 0.0f;
      for (int32_t n = 0; n < 9; ++n) {
        const float ddx = vx[m] - vx[n];
        const float ddy = vy[m] - vy[n];
        score += std::sqrt(ddx * ddx + ddy * ddy);
      }
    }
    if (m == 0 || score <= chosen_score) {
      chosen = m;
      chosen_score = score;
    }
  }
  return chosen;
}

}  // namespace

void smooth_motion_field(float** field) {
  if (!has_block_grid()) return;
  const int32_t columns = image_width / block_size;
  const int32_t rows = image_height / block_size;
  if (columns < 3 || rows < 3) return;

  float** smoothed = matrix(1, 2, 1, block_count);
  // Only blocks whose whole 3 x 3 neighbourhood lies inside the grid are smoothed.
  for (int32_t r = 1; r < rows - 1; ++r) {
    for (int32_t q = 1; q < columns - 1; ++q) {
      const int32_t c = r * columns + q + 1;
      float vx[9];
      float vy[9];
      int32_t n = 0;
      for (int32_t dr = -1; dr <= 1; ++dr)
        for (int32_t dq = -1; dq <= 1; ++dq, ++n) {
          vx[n] = field[1][c + dr * columns + dq];
          vy[n] = field[2][c + dr * columns + dq];
        }
      const int32_t j = vector_median_index(vx, vy);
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
  release_matrix(smoothed, 1, 2, 1, block_count);
}
