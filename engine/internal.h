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

// Compact copies of the reference block's sums, one run per level, filled by
// the search before it scans a window. Sized at set-up for the block size.
extern int32_t* reference_cache;
size_t reference_cache_size(int32_t block);

#endif  // QUENBY_ENGINE_INTERNAL_H
