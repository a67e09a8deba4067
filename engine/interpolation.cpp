// H.264 luma interpolation over rectangles of the picture. Border handling is
// reduced to clamped row pointers and a clamped last column, so that the
// inner loops have no branches and the compiler can vectorise them.
#include "engine/interpolation.h"

#include <algorithm>
#include <cstddef>

#include "engine/internal.h"

// The interpolation runs once a job over the whole picture: where the
// processor has AVX2, a copy built for it runs (QUENBY_WITH_AVX2_CLONE).

namespace quenby {
namespace {

int32_t clamped(int32_t value, int32_t last) { return std::min(std::max(value, 0), last); }

uint8_t clip_to_byte(int32_t value) {
  return static_cast<uint8_t>(std::min(std::max(value, 0), 255));
}

template <typename T>
const T* row_of(const T* plane, int32_t width, int32_t y) {
  return plane + static_cast<size_t>(y) * width;
}

// The six rows y - 2 ... y + 3 of a plane, clamped to the picture.
template <typename T>
struct SixRows {
  const T* row[6];
  SixRows(const T* plane, int32_t width, int32_t height, int32_t y) {
    for (int32_t k = 0; k < 6; ++k) row[k] = row_of(plane, width, clamped(y + k - 2, height - 1));
  }
  int32_t taps_at(int32_t x) const {
    return six_tap_sum(row[0][x], row[1][x], row[2][x], row[3][x], row[4][x], row[5][x]);
  }
};

int32_t clamped_row_taps_at(const uint8_t* source, int32_t width, int32_t x) {
  const int32_t last = width - 1;
  return six_tap_sum(source[clamped(x - 2, last)], source[clamped(x - 1, last)],
                     source[clamped(x, last)], source[clamped(x + 1, last)],
                     source[clamped(x + 2, last)], source[clamped(x + 3, last)]);
}

void row_taps_of_row(const uint8_t* source, int32_t width, int32_t first, int32_t end,
                     int16_t* out) {
  // Columns whose six taps all lie inside the row need no clamping.
  const int32_t inner_first = std::min(std::max(first, 2), end);
  const int32_t inner_end = std::max(std::min(end, width - 3), inner_first);
  for (int32_t x = first; x < inner_first; ++x)
    out[x] = static_cast<int16_t>(clamped_row_taps_at(source, width, x));
  for (int32_t x = inner_first; x < inner_end; ++x)
    out[x] = static_cast<int16_t>(six_tap_sum(source[x - 2], source[x - 1], source[x],
                                              source[x + 1], source[x + 2], source[x + 3]));
  for (int32_t x = inner_end; x < end; ++x)
    out[x] = static_cast<int16_t>(clamped_row_taps_at(source, width, x));
}

// Planes a quarter sample is averaged from.
enum HalfPlane { kFull, kB, kH, kJ };

// One of the two samples a quarter position averages: a plane, taken one
// column to the right or one row down where the table says so.
struct Term {
  HalfPlane plane;
  int32_t right;
  int32_t down;
};

struct QuarterRule {
  Term first;
  Term second;  // equal to first where the position is a full or half sample
};

// Indexed [fy][fx], in quarters of a pixel within the cell.
const QuarterRule kQuarterRules[4][4] = {
    {{{kFull, 0, 0}, {kFull, 0, 0}},
     {{kFull, 0, 0}, {kB, 0, 0}},
     {{kB, 0, 0}, {kB, 0, 0}},
     {{kB, 0, 0}, {kFull, 1, 0}}},
    {{{kFull, 0, 0}, {kH, 0, 0}},
     {{kB, 0, 0}, {kH, 0, 0}},
     {{kB, 0, 0}, {kJ, 0, 0}},
     {{kB, 0, 0}, {kH, 1, 0}}},
    {{{kH, 0, 0}, {kH, 0, 0}},
     {{kH, 0, 0}, {kJ, 0, 0}},
     {{kJ, 0, 0}, {kJ, 0, 0}},
     {{kJ, 0, 0}, {kH, 1, 0}}},
    {{{kH, 0, 0}, {kFull, 0, 1}},
     {{kH, 0, 0}, {kB, 0, 1}},
     {{kJ, 0, 0}, {kB, 0, 1}},
     {{kH, 1, 0}, {kB, 0, 1}}},
};

const uint8_t* plane_of(const uint8_t* image, const HalfSamplePlanes& planes, HalfPlane plane) {
  switch (plane) {
    case kB: return planes.b;
    case kH: return planes.h;
    case kJ: return planes.j;
    case kFull: break;
  }
  return image;
}

// Row y of a term's plane, and how far right its samples lie.
const uint8_t* term_row(const uint8_t* image, const HalfSamplePlanes& planes, const Term& term,
                        int32_t width, int32_t height, int32_t y) {
  return row_of(plane_of(image, planes, term.plane), width, clamped(y + term.down, height - 1));
}

}  // namespace

QUENBY_WITH_AVX2_CLONE
void interpolate_row_taps(const uint8_t* image, int32_t width, const SampleRect& rect,
                          int16_t* row_taps) {
  for (int32_t y = rect.first_row; y < rect.end_row; ++y)
    row_taps_of_row(row_of(image, width, y), width, rect.first_column, rect.end_column,
                    row_taps + static_cast<size_t>(y) * width);
}

// Each plane in a loop of its own, over pointers that cannot alias, so that
// the compiler vectorises all three.
template <typename T>
void six_tap_row(const SixRows<T>& rows, int32_t first, int32_t end, int32_t rounding,
                 int32_t shift, uint8_t* __restrict out) {
  const T* __restrict r0 = rows.row[0];
  const T* __restrict r1 = rows.row[1];
  const T* __restrict r2 = rows.row[2];
  const T* __restrict r3 = rows.row[3];
  const T* __restrict r4 = rows.row[4];
  const T* __restrict r5 = rows.row[5];
  for (int32_t x = first; x < end; ++x)
    out[x] = clip_to_byte((six_tap_sum(r0[x], r1[x], r2[x], r3[x], r4[x], r5[x]) + rounding) >>
                          shift);
}

QUENBY_WITH_AVX2_CLONE
void interpolate_half_samples(const uint8_t* image, int32_t width, int32_t height,
                              const SampleRect& rect, const HalfSamplePlanes& planes) {
  for (int32_t y = rect.first_row; y < rect.end_row; ++y) {
    const size_t offset = static_cast<size_t>(y) * width;
    const int16_t* __restrict taps = planes.row_taps + offset;
    uint8_t* __restrict b = planes.b + offset;
    for (int32_t x = rect.first_column; x < rect.end_column; ++x)
      b[x] = clip_to_byte((taps[x] + 16) >> 5);
    six_tap_row(SixRows<uint8_t>(image, width, height, y), rect.first_column, rect.end_column,
                16, 5, planes.h + offset);
    six_tap_row(SixRows<int16_t>(planes.row_taps, width, height, y), rect.first_column,
                rect.end_column, 512, 10, planes.j + offset);
  }
}

QUENBY_WITH_AVX2_CLONE
void interpolate_quarter_plane(const uint8_t* image, const HalfSamplePlanes& planes,
                               int32_t width, int32_t height, int32_t fx, int32_t fy,
                               const SampleRect& rect, uint8_t* out) {
  const QuarterRule& rule = kQuarterRules[fy][fx];
  // A term one column to the right reads the last column again at the edge.
  const int32_t right_end = std::min(rect.end_column, width - 1);
  for (int32_t y = rect.first_row; y < rect.end_row; ++y) {
    const uint8_t* p = term_row(image, planes, rule.first, width, height, y) + rule.first.right;
    const uint8_t* q = term_row(image, planes, rule.second, width, height, y) + rule.second.right;
    uint8_t* row = out + static_cast<size_t>(y) * width;
    const bool reads_right = rule.first.right + rule.second.right > 0;
    const int32_t inner_end = reads_right ? right_end : rect.end_column;
    for (int32_t x = rect.first_column; x < inner_end; ++x)
      row[x] = static_cast<uint8_t>((p[x] + q[x] + 1) >> 1);
    for (int32_t x = std::max(inner_end, rect.first_column); x < rect.end_column; ++x)
      row[x] = static_cast<uint8_t>((p[x - rule.first.right] + q[x - rule.second.right] + 1) >> 1);
  }
}

SampleRect half_rect_for(const SampleRect& rect, int32_t width, int32_t height) {
  return {rect.first_row, std::min(rect.end_row + 1, height), rect.first_column,
          std::min(rect.end_column + 1, width)};
}

SampleRect taps_rect_for(const SampleRect& half_rect, int32_t height) {
  return {std::max(half_rect.first_row - 2, 0), std::min(half_rect.end_row + 3, height),
          half_rect.first_column, half_rect.end_column};
}

void prepare_half_samples(const uint8_t* image, int32_t width, int32_t height,
                          const SampleRect& rect, const HalfSamplePlanes& planes) {
  const SampleRect half = half_rect_for(rect, width, height);
  interpolate_row_taps(image, width, taps_rect_for(half, height), planes.row_taps);
  interpolate_half_samples(image, width, height, half, planes);
}

}  // namespace quenby
