// The fast block-matching heuristics that video-coding courses teach, over
// 8-bit planes. Each checks a handful of positions in the window instead of
// all of them; the exact search (the engine) is what they are measured
// against.
//
// Every method searches the whole blocks of one plane (the blocks plane), in
// raster order, in another (the searched plane). The window of the block at
// (x, y) is u in [max(0, x - R), min(x + R, W - B)], v likewise: the block
// stays inside the image, as in the exact search.
#ifndef QUENBY_METHODS_METHODS_H
#define QUENBY_METHODS_METHODS_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/motion_engine.h"

enum class SearchMethod {
  kExact, kEsa, kTss, kTdls, kNtss, kFss, kDs, kHexbs, kEpzs, kUmh, kArps, kSe3ss
};

// "exact", "esa", "tss", ... as the command line and the tables spell them.
const char* SearchMethodName(SearchMethod method);
// Its name in full, such as "three-step search" for tss.
const char* SearchMethodTitle(SearchMethod method);
// False when `name` is none of them.
bool ParseSearchMethod(const std::string& name, SearchMethod& method);
// Every heuristic (not exact), in the order of the tables.
const std::vector<SearchMethod>& HeuristicMethods();
// The names of exact and every heuristic, separated by ", ".
std::string SearchMethodNames();

struct MethodVector {
  int32_t dx = 0;
  int32_t dy = 0;
  bool operator==(const MethodVector& o) const { return dx == o.dx && dy == o.dy; }
  bool operator!=(const MethodVector& o) const { return !(*this == o); }
};

// A position the method computed the cost of, in the order it did, and the
// round it belongs to (0: the start and any predictors).
struct CheckedPoint {
  int32_t x = 0;
  int32_t y = 0;
  int32_t round = 0;
};

// One field: per whole block, raster order.
struct MethodField {
  std::vector<MethodVector> vectors;
  std::vector<int32_t> sads;      // the cost of each block's vector
  std::vector<uint32_t> checks;   // positions checked, repeats included
};

// Runs one heuristic over successive pairs. A searcher keeps the fields of
// the last two pairs it searched, which `epzs` takes as predictors: give it
// the pairs of a clip in order, and use a new searcher (or Forget()) for an
// unrelated pair. Its buffers grow with the image and are reused.
class MethodSearcher {
 public:
  // `method` must be a heuristic; block >= 1, range >= 0; SATD needs block >= 4.
  // Every check is scored with `cost`, which MethodField::sads then holds.
  MethodSearcher(SearchMethod method, int32_t block, int32_t range,
                 quenby::Cost cost = quenby::Cost::sad);

  // The field of the whole blocks of `blocks` searched in `searched`, both
  // width x height, rows back to back. With traced_block >= 0 (a block index
  // in raster order) the points that block's search checked are kept too.
  const MethodField& Search(const uint8_t* blocks, const uint8_t* searched, int32_t width,
                            int32_t height, int32_t traced_block = -1);

  // The points the traced block's search checked, in order.
  const std::vector<CheckedPoint>& Trace() const { return trace_; }

  // Drops the fields of earlier pairs: the next pair starts a sequence.
  void Forget();

 private:
  SearchMethod method_;
  int32_t block_;
  int32_t range_;
  quenby::Cost cost_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> padded_;       // the searched plane with room past its end
  std::vector<uint8_t> block_pixels_;  // the current block, row after row
  MethodField field_;
  std::vector<MethodVector> previous_;         // the last pair's field
  std::vector<MethodVector> before_previous_;  // the one before
  std::vector<CheckedPoint> trace_;
};

#endif  // QUENBY_METHODS_METHODS_H
