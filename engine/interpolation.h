// H.264 luma interpolation: the samples between pixels that the half- and
// quarter-pixel search compares blocks on.
//
// Every plane here has the image's size and layout (width bytes a row, no
// gaps): entry (x, y) of a plane is the sample at (x + fx / 4, y + fy / 4) for
// the plane's quarter offset (fx, fy). Full samples outside the picture take
// the nearest edge sample's value, so every entry is defined, also in the
// last row and column.
//
// The work is split in three steps so that threads can share out rows and a
// single block can interpolate only the area it searches: the unrounded
// horizontal six-tap sums, then the half samples, then one quarter-offset
// plane at a time.
#ifndef QUENBY_ENGINE_INTERPOLATION_H
#define QUENBY_ENGINE_INTERPOLATION_H

#include <cstdint>

namespace quenby {

// Samples (x, y) with first_row <= y < end_row and first_column <= x < end_column.
struct SampleRect {
  int32_t first_row;
  int32_t end_row;
  int32_t first_column;
  int32_t end_column;
};

// s(-2) - 5 s(-1) + 20 s(0) + 20 s(1) - 5 s(2) + s(3), unrounded.
inline int32_t six_tap_sum(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

// The half samples: b at (x + 1/2, y), h at (x, y + 1/2), j at (x + 1/2, y + 1/2).
// row_taps holds b's unrounded sums, which j is made of (they fit 16 bits:
// -2550 ... 10710).
struct HalfSamplePlanes {
  uint8_t* b;
  uint8_t* h;
  uint8_t* j;
  int16_t* row_taps;
};

// Step 1: the unrounded horizontal sums over `rect`.
void interpolate_row_taps(const uint8_t* image, int32_t width, const SampleRect& rect,
                          int16_t* row_taps);

// Step 2: b, h and j over `rect`. The row taps must cover the rows of `rect`
// grown by 2 above and 3 below, clamped to the picture (taps_rect_for).
void interpolate_half_samples(const uint8_t* image, int32_t width, int32_t height,
                              const SampleRect& rect, const HalfSamplePlanes& planes);

// Step 3: the plane of quarter offset (fx, fy), 0..3 each, over `rect`. The
// half samples must cover `rect` grown by one row below and one column to the
// right, clamped to the picture (half_rect_for).
void interpolate_quarter_plane(const uint8_t* image, const HalfSamplePlanes& planes,
                               int32_t width, int32_t height, int32_t fx, int32_t fy,
                               const SampleRect& rect, uint8_t* out);

// The areas steps 2 and 1 must cover for step 3 to fill `rect`.
SampleRect half_rect_for(const SampleRect& rect, int32_t width, int32_t height);
SampleRect taps_rect_for(const SampleRect& half_rect, int32_t height);

// Steps 1 and 2, on one thread, over what step 3 needs to fill `rect`.
void prepare_half_samples(const uint8_t* image, int32_t width, int32_t height,
                          const SampleRect& rect, const HalfSamplePlanes& planes);

}  // namespace quenby

#endif  // QUENBY_ENGINE_INTERPOLATION_H
