// The plain fractional search: every sample between pixels computed from the
// interpolation formulas one at a time, every position of the window scored.
// Slow on purpose; the engine's fractional search must equal it.
#ifndef QUENBY_ORACLE_FRACTIONAL_SEARCH_H
#define QUENBY_ORACLE_FRACTIONAL_SEARCH_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "oracle/exhaustive_search.h"

// The H.264 luma sample at (qx / 4, qy / 4) pixels of `image`.
int32_t luma_sample_at_quarter(const GreyImage& image, int32_t qx, int32_t qy);

// Every sample of the image on the grid of 1 / precision pixel:
// at(precision * x + fx, precision * y + fy) is the sample at (x + fx / p, y + fy / p).
struct FineImage {
  int32_t precision = 1;
  int32_t width = 0;  // precision * image width
  int32_t height = 0;
  std::vector<uint8_t> samples;
  uint8_t at(int32_t fine_x, int32_t fine_y) const {
    return samples[static_cast<size_t>(fine_y) * width + fine_x];
  }
};
FineImage fine_image(const GreyImage& image, int32_t precision);

// SAD, SSD, or SATD (each 4 x 4 sub-block of the difference D transformed to
// H D H^T, its absolute values summed and halved down, H the 4 x 4 Hadamard
// matrix of rows (1,1,1,1), (1,-1,1,-1), (1,1,-1,-1), (1,-1,-1,1)).
enum class BlockCost { sad, ssd, satd };

// A displacement in steps of 1 / precision pixel and its cost.
struct FineMatch {
  int32_t dx;
  int32_t dy;
  int64_t sad;
  bool operator==(const FineMatch& o) const { return dx == o.dx && dy == o.dy && sad == o.sad; }
};
inline std::ostream& operator<<(std::ostream& out, const FineMatch& m) {
  return out << "(" << m.dx << ", " << m.dy << ") cost " << m.sad;
}

// Whether the block at (x, y), displaced by (dx, dy) steps, lies in the
// fractional window: |dx|, |dy| <= precision * range and every sample inside
// the picture.
bool in_fine_window(const FineImage& candidate, int32_t block, int32_t range, int32_t x,
                    int32_t y, int32_t dx, int32_t dy);

// SAD of the reference block at (x, y) against the candidate's samples
// displaced by (dx, dy) steps.
int64_t fine_block_sad(const GreyImage& reference, const FineImage& candidate, int32_t block,
                       int32_t x, int32_t y, int32_t dx, int32_t dy);
int64_t fine_block_cost(BlockCost cost, const GreyImage& reference, const FineImage& candidate,
                        int32_t block, int32_t x, int32_t y, int32_t dx, int32_t dy);

// The least-SAD displacement of the window; zero displacement wins every tie
// it is in, otherwise the smallest dy, then the smallest dx.
FineMatch fine_exhaustive_search(const GreyImage& reference, const FineImage& candidate,
                                 int32_t block, int32_t range, int32_t x, int32_t y,
                                 BlockCost cost = BlockCost::sad);

// Every whole block of the grid, raster order; direction 2 takes blocks of
// image 2 and searches image 1.
std::vector<FineMatch> fine_exhaustive_field(const GreyImage& image1, const GreyImage& image2,
                                             int32_t block, int32_t range, int32_t precision,
                                             int32_t direction, BlockCost cost = BlockCost::sad);

// The codec's refinement around the whole-pixel best `start` (a displacement
// in pixels): at precision 2 one S8 round of half steps, at 4 one of half
// steps and one of quarter steps around the new best; a position is taken
// only when strictly better and inside the fractional window. `checked`
// receives every position tried, in order, in steps.
FineMatch plain_refinement(const GreyImage& reference, const FineImage& candidate,
                           int32_t block, int32_t range, int32_t x, int32_t y,
                           Displacement start, std::vector<Displacement>* checked);

#endif  // QUENBY_ORACLE_FRACTIONAL_SEARCH_H
