// The codec's way to half and quarter pixels: after a whole-pixel search has
// found its best vector, a few checks of the eight neighbours at half a pixel,
// then at a quarter, around it. Measured against the exact fractional search
// it shows what the shortcut loses.
#ifndef QUENBY_METHODS_REFINEMENT_H
#define QUENBY_METHODS_REFINEMENT_H

#include <cstdint>
#include <vector>

#include "methods/methods.h"

// A picture interpolated at every offset of a precision (1, 2 or 4 steps per
// pixel): Plane(fx, fy)[y * width + x] is the sample at (x + fx / p, y + fy / p).
class PhasePlanes {
 public:
  void Build(const uint8_t* image, int32_t width, int32_t height, int32_t precision);
  int32_t Precision() const { return precision_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  const uint8_t* Plane(int32_t fx, int32_t fy) const {
    return planes_[static_cast<size_t>(fy * precision_ + fx)].data();
  }

 private:
  int32_t precision_ = 1;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<std::vector<uint8_t>> planes_;
};

// A vector in steps of 1 / precision pixel.
struct FractionalVector {
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t sad = 0;
};

// One position the refinement computed the cost of, in steps, and its round
// (1: half pixels, 2: quarter pixels).
struct FractionalCheck {
  int32_t dx;
  int32_t dy;
  int32_t round;
};

// The block at (x, y) of `blocks` (width x height of `searched`), its
// whole-pixel vector `start` refined: at precision 2 the eight neighbours at
// half a pixel (S8 order), at 4 those and then the eight at a quarter around
// the new best. Only positions inside the fractional window (|d| <= p R, every
// sample inside the picture) are checked, and a check wins only with a
// strictly smaller cost (`cost`, SAD by default, which `sad` then holds).
// `checks`, when given, receives every check in order.
FractionalVector RefineToFractions(const PhasePlanes& searched, const uint8_t* blocks,
                                   int32_t block, int32_t range, int32_t x, int32_t y,
                                   MethodVector start, std::vector<FractionalCheck>* checks,
                                   quenby::Cost cost = quenby::Cost::sad);

// Whether the block at (x, y) displaced by (dx, dy) steps of 1 / precision
// pixel lies in the fractional window of `range` pixels: |d| <= p R and
// every sample inside the picture.
bool InFractionalWindow(const PhasePlanes& planes, int32_t block, int32_t range, int32_t x,
                        int32_t y, int32_t dx, int32_t dy);

// The cost of the block at (x, y) of `blocks` against the samples of
// `searched` displaced by (dx, dy) steps; the displaced block lies inside
// the picture.
int32_t FractionalCost(const PhasePlanes& searched, const uint8_t* blocks, int32_t block,
                       int32_t x, int32_t y, int32_t dx, int32_t dy,
                       quenby::Cost cost = quenby::Cost::sad);

// Every whole block of a field refined, raster order, with the checks per
// block (the start's own cost not counted).
struct RefinedField {
  std::vector<FractionalVector> vectors;
  std::vector<uint32_t> checks;
};
RefinedField RefineField(const PhasePlanes& searched, const uint8_t* blocks, int32_t block,
                         int32_t range, const std::vector<MethodVector>& start,
                         quenby::Cost cost = quenby::Cost::sad);

#endif  // QUENBY_METHODS_REFINEMENT_H
