// The one place a heuristic's candidate position is checked: inside the
// window or not at all, costed with the engine's pixel-error kernel, kept
// only when strictly better than the best so far (so among equal costs the
// earlier point wins), counted, and recorded on request.
#ifndef QUENBY_METHODS_BLOCK_VISITOR_H
#define QUENBY_METHODS_BLOCK_VISITOR_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "engine/motion_engine.h"
#include "engine/search_kernels.h"
#include "methods/methods.h"

struct Offset {
  int32_t dx;
  int32_t dy;
};

struct Point {
  int32_t x;
  int32_t y;
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
  bool operator!=(const Point& o) const { return !(*this == o); }
  Point operator+(const Offset& o) const { return {x + o.dx, y + o.dy}; }
};

// A pattern of offsets, in the order they are checked (which decides ties).
struct PointSet {
  const Offset* offsets;
  int32_t count;
};

// Where a block's match may lie: corners u in [x_min, x_max], v in [y_min, y_max].
struct Window {
  int32_t x_min, x_max, y_min, y_max;
  bool Contains(Point p) const {
    return p.x >= x_min && p.x <= x_max && p.y >= y_min && p.y <= y_max;
  }
};

// The SAD of one candidate for the common block sizes, whose rows the
// compiler turns into whole-row SAD instructions. The engine's pixel-error
// kernel scores eight neighbouring candidates at a time, seven of them
// wasted on a heuristic's lone point; it serves the other sizes.
template <int32_t kBlock>
int32_t FixedBlockSad(const uint8_t* block_pixels, const uint8_t* candidate, size_t stride) {
  int32_t sum = 0;
  for (int32_t m = 0; m < kBlock; ++m, candidate += stride, block_pixels += kBlock)
    for (int32_t n = 0; n < kBlock; ++n) sum += std::abs(block_pixels[n] - candidate[n]);
  return sum;
}

// The cost of the current block (block x block pixels, row after row)
// against the searched plane at a corner: the SAD unless `kind` says
// otherwise. The plane has readable padding past its end, as the kernel asks.
struct BlockCost {
  const quenby::SearchKernels* kernels;
  const uint8_t* block_pixels;
  const uint8_t* plane;
  size_t stride;
  int32_t block;
  quenby::Cost kind = quenby::Cost::sad;
  int32_t At(Point p) const {
    if (kind != quenby::Cost::sad)
      return quenby::match_cost(kind, block_pixels, plane, static_cast<int32_t>(stride), block,
                                p.y, p.x);
    const uint8_t* candidate = plane + static_cast<size_t>(p.y) * stride + p.x;
    switch (block) {
      case 8: return FixedBlockSad<8>(block_pixels, candidate, stride);
      case 16: return FixedBlockSad<16>(block_pixels, candidate, stride);
      case 32: return FixedBlockSad<32>(block_pixels, candidate, stride);
      default: break;
    }
    int32_t sad = 0;
    kernels->pixel_errors(block_pixels, plane, stride, block, p.y, p.x, 1,
                          std::numeric_limits<int32_t>::max(), &sad);
    return sad;
  }
};

class BlockVisitor {
 public:
  BlockVisitor(const BlockCost& cost, const Window& window, std::vector<CheckedPoint>* trace)
      : cost_(cost), window_(window), trace_(trace) {}

  // The common start: the co-located block is the best, with its cost.
  void StartAt(Point p) {
    best_ = p;
    best_cost_ = Cost(p);
  }
  // The predictive start: no best yet, the first point checked takes it.
  void StartEmpty(Point p) {
    best_ = p;
    best_cost_ = kNoCost;
  }

  void Check(Point p) { CheckedCost(p); }

  // Check(p), returning p's cost: the largest int64_t when p lies outside
  // the window, so that a comparison with it never favours that side.
  int64_t CheckedCost(Point p) {
    if (!window_.Contains(p)) return kNoCost;
    const int64_t cost = Cost(p);
    if (cost < best_cost_) {
      best_cost_ = cost;
      best_ = p;
    }
    return cost;
  }

  // One round: `set` scaled by `step` around `centre`, which stays put while
  // the round moves the best.
  void Around(Point centre, int32_t step, const PointSet& set) {
    ++round_;
    for (int32_t i = 0; i < set.count; ++i)
      Check({centre.x + step * set.offsets[i].dx, centre.y + step * set.offsets[i].dy});
  }

  // Rounds of `set` around the best until one leaves it in place.
  void AroundUntilStill(const PointSet& set) {
    Point centre;
    do {
      centre = best_;
      Around(centre, 1, set);
    } while (best_ != centre);
  }

  void NextRound() { ++round_; }
  Point best() const { return best_; }
  bool Perfect() const { return best_cost_ == 0; }
  int32_t best_cost() const { return static_cast<int32_t>(best_cost_); }
  int64_t best_cost64() const { return best_cost_; }
  uint32_t checks() const { return checks_; }
  const Window& window() const { return window_; }

 private:
  static constexpr int64_t kNoCost = std::numeric_limits<int64_t>::max();

  int64_t Cost(Point p) {
    ++checks_;
    if (trace_ != nullptr) trace_->push_back({p.x, p.y, round_});
    return cost_.At(p);
  }

  const BlockCost& cost_;
  const Window window_;
  std::vector<CheckedPoint>* const trace_;
  Point best_{0, 0};
  int64_t best_cost_ = kNoCost;
  uint32_t checks_ = 0;
  int32_t round_ = 0;
};

#endif  // QUENBY_METHODS_BLOCK_VISITOR_H
