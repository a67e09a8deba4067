/*
 * Ends the process on a broken property, and lowers a search range until a full-frame search over
 * the image fits the work budget.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Candidate positions of one clamped search window along a side.
int64_t window_span(int32_t side, int32_t block, int32_t range) {
  // The smaller of the full window and the positions inside the image: side 16 with block 4 gives
  // 7 for range 3, and 13 for range 10.
  return std::min<int64_t>(2 * int64_t{range} + 1, int64_t{side} - block + 1);
}

int64_t search_work(int32_t width, int32_t height, int32_t block, int32_t range) {
  if (block > width || block > height) return 0;
  return int64_t{width} * height * window_span(width, block, range) *
         window_span(height, block, range);
}

}  // namespace

void fail_property(const std::string& message) {
  std::fprintf(stderr, "fuzz property broken: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

int32_t range_within_work_budget(int32_t width, int32_t height, int32_t block, int32_t range) {
  while (range > 0 && search_work(width, height, block, range) > kSearchWorkBudget) --range;
  return range;
}
