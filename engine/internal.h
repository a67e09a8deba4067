// Helpers shared by the engine's sources; not part of the public interface.
#ifndef QUENBY_ENGINE_INTERNAL_H
#define QUENBY_ENGINE_INTERNAL_H

#include <cstddef>
#include <cstdint>

// Pixel count of a width x height plane in 64 bits; 0 for a non-positive side.
size_t plane_size(int32_t width, int32_t height);

// malloc that ends the process with `message` on standard output (exit status 1)
// when it fails. A zero-byte request still returns a distinct block.
void* allocate_or_exit(size_t bytes, const char* message);

// a * b, or SIZE_MAX when the product does not fit: a request that big fails.
size_t saturating_product(size_t a, size_t b);

// Levels of an image pyramid for width x height: one per halving while both
// sides stay at least 1, at most IMAGE_PYRAMID_SLOTS.
int32_t pyramid_level_count(int32_t width, int32_t height);

// Calls visit(k, x, y) for every whole block of the current grid, k counting
// from 1 in raster order and (x, y) the block's top-left pixel. Pixels right
// of or below the last whole block belong to no block.
template <typename Visit>
void for_each_grid_block(Visit visit);

// Compact copies of the reference block's sums, one run per level, filled by
// the search before it scans a window. Sized at set-up for the block size.
extern int32_t* reference_cache;
size_t reference_cache_size(int32_t block);

#include "engine/engine.h"

template <typename Visit>
void for_each_grid_block(Visit visit) {
  if (block_size <= 0) return;
  int32_t k = 1;
  for (int32_t y = 0; y <= image_height - block_size; y += block_size)
    for (int32_t x = 0; x <= image_width - block_size; x += block_size) visit(k++, x, y);
}

#endif  // QUENBY_ENGINE_INTERNAL_H
