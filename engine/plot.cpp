// Motion field geometry (block centres, vector end points) and line plots.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/internal.h"

namespace quenby {
namespace {

const unsigned char kLineValue = 0;
const unsigned char kClearValue = 255;

int32_t clamp_column(int32_t x, int32_t row_length) {
  if (x < 0) return 0;
  if (x >= row_length) return row_length - 1;
  return x;
}

int32_t sign_towards(int32_t from, int32_t to) { return from < to ? 1 : -1; }

int32_t distance(int32_t a, int32_t b) { return a < b ? b - a : a - b; }

void set_pixel(unsigned char* plane, int32_t row_length, int32_t x, int32_t y,
               unsigned char value) {
  plane[static_cast<size_t>(y) * static_cast<size_t>(row_length) + static_cast<size_t>(x)] =
      value;
}

// Float position -> pixel index in 0..limit-1. Clamping before truncating
// gives the same pixel as truncating toward zero and clamping after, but
// never converts a value that does not fit an integer (or a NaN).
int32_t plot_coordinate(float value, int32_t limit) {
  if (!(value > 0.0f)) return 0;
  const float last = static_cast<float>(limit - 1);
  if (value >= last) return limit - 1;
  return static_cast<int32_t>(value);
}

}  // namespace

void draw_line(unsigned char* plane, int32_t row_length, int32_t x0, int32_t y0, int32_t x1,
               int32_t y1, unsigned char value) {
  if (plane == nullptr || row_length < 1) return;
  x0 = clamp_column(x0, row_length);
  x1 = clamp_column(x1, row_length);
  // Rows are only clamped below; rows past the plane are the caller's to avoid.
  if (y0 < 0) y0 = 0;
  if (y1 < 0) y1 = 0;

  const int32_t sx = sign_towards(x0, x1);
  const int32_t sy = sign_towards(y0, y1);
  // 64-bit error terms: rows are unbounded above, so 2 * dy may not fit 32 bits.
  const int64_t dx = distance(x0, x1);
  const int64_t dy = distance(y0, y1);
  int32_t x = x0;
  int32_t y = y0;

  if (dx > dy) {
    int64_t err = 2 * dy - dx;
    set_pixel(plane, row_length, x, y, value);
    for (int64_t i = 0; i < dx; ++i) {
      if (err >= 0) {
        y += sy;
        err += 2 * dy - 2 * dx;
      } else {
        err += 2 * dy;
      }
      x += sx;
      set_pixel(plane, row_length, x, y, value);
    }
    return;
  }

  if (dy == 0) return;  // both end points equal: a zero-length line draws nothing
  int64_t err = 2 * dx - dy;
  set_pixel(plane, row_length, x, y, value);
  for (int64_t i = 0; i < dy; ++i) {
    if (err >= 0) {
      x += sx;
      err += 2 * dx - 2 * dy;
    } else {
      err += 2 * dx;
    }
    y += sy;
    set_pixel(plane, row_length, x, y, value);
  }
}

float** MotionEngine::compute_block_centres() {
  if (!has_block_grid()) return block_centres;
  const int32_t half = block_size / 2;
  for_each_grid_block(image_width, image_height, block_size, [this, half](int32_t k, int32_t x, int32_t y) {
    block_centres[1][k] = static_cast<float>(x + half - 1);
    block_centres[2][k] = static_cast<float>(y + half - 1);
  });
  return block_centres;
}

float** MotionEngine::compute_vector_ends(float** field) {
  if (!has_block_grid() || field == nullptr) return vector_ends;
  const int32_t half = block_size / 2;
  for_each_grid_block(image_width, image_height, block_size, [this, field, half](int32_t k, int32_t x, int32_t y) {
    vector_ends[1][k] = field[1][k] + static_cast<float>(x + half);
    vector_ends[2][k] = field[2][k] + static_cast<float>(y + half);
  });
  return vector_ends;
}

void MotionEngine::plot_motion_field(float** field, unsigned char* plane, bool clear) {
  // Without a set-up engine the plane's size is unknown.
  if (!engine_initialized) return;
  plot_field(field, {image_width, image_height, block_size}, plane, clear);
}

void plot_field(float** field, const FieldGeometry& g, unsigned char* plane, bool clear) {
  if (plane == nullptr || g.width < 1 || g.height < 1) return;
  if (clear)
    std::memset(plane, kClearValue, static_cast<size_t>(g.width) * static_cast<size_t>(g.height));
  if (field == nullptr || g.block < 1 || g.width < g.block || g.height < g.block) return;
  const int32_t half = g.block / 2;
  for_each_grid_block(g.width, g.height, g.block, [&g, field, plane, half](int32_t k, int32_t x, int32_t y) {
    const int32_t start_x = x + half;
    const int32_t start_y = y + half;
    // draw_line knows no plane height, so the end row is kept inside here.
    const int32_t end_x = plot_coordinate(field[1][k] + static_cast<float>(start_x), g.width);
    const int32_t end_y = plot_coordinate(field[2][k] + static_cast<float>(start_y), g.height);
    draw_line(plane, g.width, start_x, start_y, end_x, end_y, kLineValue);
  });
}

}  // namespace quenby
