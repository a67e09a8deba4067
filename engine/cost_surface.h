// One block's cost surface: the cost of every whole-pixel candidate of its
// window, as the exact search compares them, kept for looking at (where a
// heuristic stops in a local minimum, where ties lie).
#ifndef QUENBY_ENGINE_COST_SURFACE_H
#define QUENBY_ENGINE_COST_SURFACE_H

#include <cstdint>
#include <vector>

#include "engine/motion_engine.h"

namespace quenby {

struct SurfaceCell {
  int32_t dx;
  int32_t dy;
  bool operator==(const SurfaceCell& o) const { return dx == o.dx && dy == o.dy; }
};

struct CostSurface {
  // The cost of a candidate the window does not hold: its block would leave
  // the picture. No cost is negative.
  static constexpr int32_t kAbsent = -1;

  int32_t x = 0;  // the block's top-left pixel in the image its blocks come from
  int32_t y = 0;
  int32_t block = 0;
  int32_t range = 0;
  Cost cost = Cost::sad;
  // (2 range + 1)^2 costs, row after row: entry (dy + range) * side + dx + range
  // is displacement (dx, dy).
  std::vector<int32_t> costs;
  // The least cost, and the displacement the exact search returns for it:
  // zero displacement when it is among the least, else the first in raster
  // order (the engine's tie rule).
  int32_t minimum = kAbsent;
  SurfaceCell best = {0, 0};
  // Every displacement of least cost, raster order, `best` among them.
  std::vector<SurfaceCell> ties;
  // The searched pixels copied with the padding the fast kernel reads past a
  // row; kept so that the next block of the same size allocates nothing.
  std::vector<uint8_t> scratch;
  std::vector<int16_t> transforms;  // SATD's 4 x 4 transforms, kept likewise

  int32_t side() const { return 2 * range + 1; }
  bool holds(int32_t dx, int32_t dy) const {
    return dx >= -range && dx <= range && dy >= -range && dy <= range &&
           costs[static_cast<size_t>(dy + range) * side() + dx + range] != kAbsent;
  }
  // kAbsent outside the window.
  int32_t at(int32_t dx, int32_t dy) const {
    if (dx < -range || dx > range || dy < -range || dy > range) return kAbsent;
    return costs[static_cast<size_t>(dy + range) * side() + dx + range];
  }
  // The largest cost present; kAbsent before a surface is computed.
  int32_t maximum() const;
};

// The surface of the block whose top-left pixel is (x, y) in `blocks`,
// searched in `searched` (both width x height bytes, row after row) over
// +/- range, the window clamped to the picture as the exact search clamps
// it. Refuses a block that is not inside the picture, a negative range, a
// range whose surface would not fit in memory and SATD on blocks that are
// not whole 4 x 4 sub-blocks, with `surface` left as it was. SAD goes
// through the search's fast kernel.
EngineStatus compute_cost_surface(Cost cost, const uint8_t* blocks, const uint8_t* searched,
                                  int32_t width, int32_t height, int32_t block, int32_t range,
                                  int32_t x, int32_t y, CostSurface& surface);

}  // namespace quenby

#endif  // QUENBY_ENGINE_COST_SURFACE_H
