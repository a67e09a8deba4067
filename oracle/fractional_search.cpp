/*
 * Computes sub-pixel samples straight from the H.264 luma formulas and searches blocks among them.
 * fine_image evaluates luma_sample_at_quarter for the whole grid of the searched picture, and the
 * cost functions then read that grid at strides of `precision`. On top of them sit two searches
 * sharing the same window test: an exhaustive one, run for each block by fine_exhaustive_field,
 * and plain_refinement, which tries only neighbours of a given start. The reference block always
 * stays on whole pixels.
 */
#include "oracle/fractional_search.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Coordinates outside the picture read the nearest edge pixel; the six-tap filters need this, as
// they reach 2 pixels before and 3 after their position.
int32_t pixel(const GreyImage& image, int32_t x, int32_t y) {
  x = std::max(0, std::min(x, image.width - 1));
  y = std::max(0, std::min(y, image.height - 1));
  return image.at(x, y);
}

int32_t clip(int32_t value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

// The taps add up to 32, hence the + 16 and >> 5 of the half samples. Across an edge 0, 0, 0, 255,
// 255, 255 the sum is 4080, which gives 128. The negative taps can push a result below 0 or above
// 255, so it is clipped.
const int32_t kTaps[6] = {1, -5, 20, 20, -5, 1};

// b1: the unrounded horizontal filter at (x + 1/2, y).
int32_t b1(const GreyImage& image, int32_t x, int32_t y) {
  int32_t sum = 0;
  for (int32_t k = 0; k < 6; ++k) sum += kTaps[k] * pixel(image, x - 2 + k, y);
  return sum;
}

int32_t half_b(const GreyImage& image, int32_t x, int32_t y) {
  return clip((b1(image, x, y) + 16) >> 5);
}

int32_t half_h(const GreyImage& image, int32_t x, int32_t y) {
  int32_t sum = 0;
  for (int32_t k = 0; k < 6; ++k) sum += kTaps[k] * pixel(image, x, y - 2 + k);
  return clip((sum + 16) >> 5);
}

// Filters the unrounded b1 values of six rows, so the weights total 32 * 32 = 1024 and rounding
// happens once, with + 512 and >> 10. Using half_b here would round and clip twice and could give
// other samples.
int32_t centre_j(const GreyImage& image, int32_t x, int32_t y) {
  int32_t j1 = 0;
  for (int32_t k = 0; k < 6; ++k) j1 += kTaps[k] * b1(image, x, y - 2 + k);
  return clip((j1 + 512) >> 10);
}

int32_t average(int32_t p, int32_t q) { return (p + q + 1) >> 1; }

// Rounds down for negative a too, which keeps fx and fy in 0 .. 3: qx = -1 is pixel -1 with fx =
// 3.
int32_t floor_div(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

int32_t luma_sample_at_quarter(const GreyImage& image, int32_t qx, int32_t qy) {
  const int32_t x = floor_div(qx, 4);
  const int32_t y = floor_div(qy, 4);
  const int32_t fx = qx - 4 * x;
  const int32_t fy = qy - 4 * y;
  const int32_t G = pixel(image, x, y);
  const int32_t G_right = pixel(image, x + 1, y);
  const int32_t G_down = pixel(image, x, y + 1);
  const int32_t b = half_b(image, x, y);
  const int32_t b_down = half_b(image, x, y + 1);
  const int32_t h = half_h(image, x, y);
  const int32_t h_right = half_h(image, x + 1, y);
  const int32_t j = centre_j(image, x, y);
  if (fx == 0 && fy == 0) return G;
  if (fx == 2 && fy == 0) return b;
  if (fx == 0 && fy == 2) return h;
  if (fx == 2 && fy == 2) return j;
  // Quarter samples average their two neighbours, halves rounding up: G = 100 and b = 103 give
  // 102.
  if (fx == 1 && fy == 0) return average(G, b);
  if (fx == 3 && fy == 0) return average(b, G_right);
  if (fx == 0 && fy == 1) return average(G, h);
  if (fx == 0 && fy == 3) return average(h, G_down);
  if (fx == 2 && fy == 1) return average(b, j);
  if (fx == 2 && fy == 3) return average(j, b_down);
  if (fx == 1 && fy == 2) return average(h, j);
  if (fx == 3 && fy == 2) return average(j, h_right);
  // The four diagonal phases average the nearest horizontal and vertical half samples and do not
  // use j.
  if (fx == 1 && fy == 1) return average(b, h);
  if (fx == 3 && fy == 1) return average(b, h_right);
  if (fx == 1 && fy == 3) return average(h, b_down);
  return average(h_right, b_down);  // (3, 3)
}

FineImage fine_image(const GreyImage& image, int32_t precision) {
  FineImage fine;
  fine.precision = precision;
  fine.width = precision * image.width;
  fine.height = precision * image.height;
  fine.samples.resize(static_cast<size_t>(fine.width) * fine.height);
  // Precision must be 1, 2 or 4 for this to be exact. At 1 each step is 4 quarters, so the samples
  // are the pixels themselves.
  const int32_t quarters_per_step = 4 / precision;
  for (int32_t fy = 0; fy < fine.height; ++fy)
    for (int32_t fx = 0; fx < fine.width; ++fx)
      fine.samples[static_cast<size_t>(fy) * fine.width + fx] = static_cast<uint8_t>(
          luma_sample_at_quarter(image, fx * quarters_per_step, fy * quarters_per_step));
  return fine;
}

bool in_fine_window(const FineImage& candidate, int32_t block, int32_t range, int32_t x,
                    int32_t y, int32_t dx, int32_t dy) {
  const int32_t p = candidate.precision;
  if (std::abs(dx) > p * range || std::abs(dy) > p * range) return false;
  // In steps: the first sample at p x + dx, the last at p (x + B - 1) + dx.
  const int32_t first_x = p * x + dx;
  const int32_t first_y = p * y + dy;
  const int32_t last_x = first_x + p * (block - 1);
  const int32_t last_y = first_y + p * (block - 1);
  // The fine grid also holds samples beyond the last pixel, made from repeated edge pixels, so its
  // own width would be too loose a bound. For 32 pixels at precision 2 the grid ends at step 63,
  // but a block may only reach 62.
  const int32_t picture_width = candidate.width / p;
  const int32_t picture_height = candidate.height / p;
  return first_x >= 0 && first_y >= 0 && last_x <= p * (picture_width - 1) &&
         last_y <= p * (picture_height - 1);
}

int64_t fine_block_sad(const GreyImage& reference, const FineImage& candidate, int32_t block,
                       int32_t x, int32_t y, int32_t dx, int32_t dy) {
  const int32_t p = candidate.precision;
  int64_t sum = 0;
  for (int32_t m = 0; m < block; ++m)
    for (int32_t n = 0; n < block; ++n)
      sum += std::abs(reference.at(x + n, y + m) -
                      candidate.at(p * (x + n) + dx, p * (y + m) + dy));
  return sum;
}

int64_t fine_block_cost(BlockCost cost, const GreyImage& reference, const FineImage& candidate,
                        int32_t block, int32_t x, int32_t y, int32_t dx, int32_t dy) {
  const int32_t p = candidate.precision;
  const auto difference = [&](int32_t n, int32_t m) {
    return reference.at(x + n, y + m) - candidate.at(p * (x + n) + dx, p * (y + m) + dy);
  };
  if (cost == BlockCost::sad) return fine_block_sad(reference, candidate, block, x, y, dx, dy);
  int64_t sum = 0;
  if (cost == BlockCost::ssd) {
    for (int32_t m = 0; m < block; ++m)
      for (int32_t n = 0; n < block; ++n) sum += difference(n, m) * difference(n, m);
    return sum;
  }
  const int32_t H[4][4] = {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}};
  // The sub-blocks tile the block exactly when its side is a multiple of 4.
  for (int32_t top = 0; top < block; top += 4)
    for (int32_t left = 0; left < block; left += 4) {
      // c = H D H^T, entry by entry.
      int64_t magnitudes = 0;
      for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j) {
          int64_t c = 0;
          for (int32_t k = 0; k < 4; ++k)
            for (int32_t l = 0; l < 4; ++l)
              c += H[i][k] * difference(left + l, top + k) * H[j][l];
          magnitudes += c < 0 ? -c : c;
        }
      // Halving loses nothing: the sixteen entries share one parity, so their sum is even. A flat
      // difference of 3 gives a single entry of 48 and adds 24.
      sum += magnitudes / 2;
    }
  return sum;
}

FineMatch fine_exhaustive_search(const GreyImage& reference, const FineImage& candidate,
                                 int32_t block, int32_t range, int32_t x, int32_t y,
                                 BlockCost cost) {
  const int32_t reach = candidate.precision * range;
  // Scoring zero first and replacing only on a strictly lower cost is what lets it win ties; the
  // loop order settles the others.
  FineMatch best = {0, 0, fine_block_cost(cost, reference, candidate, block, x, y, 0, 0)};
  for (int32_t dy = -reach; dy <= reach; ++dy)
    for (int32_t dx = -reach; dx <= reach; ++dx) {
      if (!in_fine_window(candidate, block, range, x, y, dx, dy)) continue;
      const int64_t value = fine_block_cost(cost, reference, candidate, block, x, y, dx, dy);
      if (value < best.sad) best = {dx, dy, value};
    }
  return best;
}

std::vector<FineMatch> fine_exhaustive_field(const GreyImage& image1, const GreyImage& image2,
                                             int32_t block, int32_t range, int32_t precision,
                                             int32_t direction, BlockCost cost) {
  // Any direction other than 1 acts as 2 here, whereas exhaustive_motion_field returns zero
  // displacements for unknown values.
  const GreyImage& reference = direction == 1 ? image1 : image2;
  const FineImage candidate = fine_image(direction == 1 ? image2 : image1, precision);
  std::vector<FineMatch> field;
  for (int32_t y = 0; y + block <= image1.height; y += block)
    for (int32_t x = 0; x + block <= image1.width; x += block)
      field.push_back(fine_exhaustive_search(reference, candidate, block, range, x, y, cost));
  return field;
}

FineMatch plain_refinement(const GreyImage& reference, const FineImage& candidate,
                           int32_t block, int32_t range, int32_t x, int32_t y,
                           Displacement start, std::vector<Displacement>* checked) {
  const int32_t p = candidate.precision;
  // The order matters: of equally good neighbours the first listed wins, so a comparison with
  // another refinement needs the same order there.
  const int32_t square[8][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0},
                                {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  // The start is scored without a window test, so its block must already lie inside the picture;
  // it is not added to `checked`.
  FineMatch best = {p * start.dx, p * start.dy,
                    fine_block_sad(reference, candidate, block, x, y, p * start.dx,
                                   p * start.dy)};
  for (int32_t step = p / 2; step >= 1; step /= 2) {
    // All eight neighbours are taken around this copy, even after `best` moves within the round.
    // At precision 4 a start of (3, -1) is (12, -4) in steps, and its first neighbour is (12, -6).
    const FineMatch centre = best;
    for (const auto& offset : square) {
      const int32_t dx = centre.dx + step * offset[0];
      const int32_t dy = centre.dy + step * offset[1];
      if (!in_fine_window(candidate, block, range, x, y, dx, dy)) continue;
      if (checked != nullptr) checked->push_back({dx, dy});
      const int64_t sad = fine_block_sad(reference, candidate, block, x, y, dx, dy);
      if (sad < best.sad) best = {dx, dy, sad};
    }
  }
  return best;
}
