// The plain exhaustive block search that the engine's fast search must equal.
// Tests, the benchmark and quenby-batch --verify all compare against it.
#ifndef QUENBY_ORACLE_EXHAUSTIVE_SEARCH_H
#define QUENBY_ORACLE_EXHAUSTIVE_SEARCH_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct Displacement {
  int32_t dx;
  int32_t dy;
  bool operator==(const Displacement& o) const { return dx == o.dx && dy == o.dy; }
};

struct GreyImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
  const uint8_t* data() const { return pixels.data(); }
  uint8_t& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
  uint8_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// SAD between the B x B block of `reference` at (row, column) and that of
// `candidate` at (y, x).
int64_t block_sad(const GreyImage& reference, const GreyImage& candidate, int32_t block,
                  int32_t row, int32_t column, int32_t y, int32_t x);

// Best position of the reference block at (row, column) in `candidate`, over
// the window +/- range around (centre_row, centre_column) clamped to the image.
// Starts from the co-located block; a candidate must be strictly better;
// positions are visited in raster order.
void exhaustive_search(const GreyImage& reference, const GreyImage& candidate, int32_t block,
                       int32_t range, int32_t row, int32_t column, int32_t centre_row,
                       int32_t centre_column, int32_t& found_row, int32_t& found_column);

// Displacement of every whole block of the grid, raster order, as full-frame
// estimation defines it. direction 2 takes blocks of image 2 and searches image 1.
// `progress`, when given, hears after every row of blocks how many are done.
std::vector<Displacement> exhaustive_motion_field(
    const GreyImage& image1, const GreyImage& image2, int32_t block, int32_t range,
    int32_t direction,
    const std::function<void(int32_t rows_done, int32_t rows)>& progress = nullptr);

#endif  // QUENBY_ORACLE_EXHAUSTIVE_SEARCH_H
