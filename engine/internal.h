// Helpers shared by the engine's sources; not part of the public interface.
#ifndef QUENBY_ENGINE_INTERNAL_H
#define QUENBY_ENGINE_INTERNAL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "engine/engine.h"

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

// The engine is set up and at least one whole block fits the current image size.
bool has_block_grid();

bool is_valid_direction(int32_t direction);

// 8-bit copies of level 0 of sum_pyramid_1 and sum_pyramid_2 (the images
// themselves), rows spaced like the pyramids' rows, written by the pyramid
// builder. Byte kernels compare whole pixel rows at once on them.
extern uint8_t* pixel_plane_1;
extern uint8_t* pixel_plane_2;
// Row spacing of the pyramids and pixel planes: the width given to setup_engine.
extern int32_t plane_row_spacing;
// 16-bit copy of the searched image's whole-block sums, for block sizes whose
// sums fit 16 bits (up to 16 x 16); null otherwise. Full-frame estimation
// fills it, and its whole-block filter then takes twice the candidates per
// instruction.
extern uint16_t* narrow_block_sums;
// And of its sums of quarter blocks (the level below the whole-block sums),
// which the filter checks in the same pass; null for blocks of 1 pixel.
extern uint16_t* narrow_quarter_sums;
constexpr int32_t kLargestNarrowBlock = 16;

// The pixel plane kept beside `pyramid`, or null for a pyramid the engine does
// not own.
uint8_t* pixel_plane_of(SumPyramid pyramid);

// The pyramid of the image whose blocks are matched, and that of the image
// they are searched in, with their pixel planes when the search may use them
// (null otherwise). direction must be valid.
struct SearchPyramids {
  SumPyramid reference;
  SumPyramid candidate;
  const uint8_t* reference_pixels;
  const uint8_t* candidate_pixels;
  const uint16_t* candidate_narrow_sums;  // null unless filled for this search
  const uint16_t* candidate_narrow_quarters;  // the same
};
// The engine's own flows build the pyramids and their pixel planes together.
SearchPyramids pyramids_for_direction(int32_t direction);

// The corner of the block centred on `centre` (centre - block_size / 2,
// computed in 64 bits, as callers may pass any centre), pulled inside
// [0, extent - block_size].
int32_t clamped_block_corner(int32_t centre, int32_t extent);
// centre - block_size / 2 without overflow, saturated to 32 bits: a window
// centre that lies as far outside the image as the caller's centre does.
int32_t unclamped_block_corner(int32_t centre);

// Column 1 of motion_field set to (0, 0), for a single-block call that
// matches nothing; motion_field itself (null when the engine is not set up).
float** cleared_single_block_result();

// Calls visit(k, x, y) for every whole block of the current grid, k counting
// from 1 in raster order and (x, y) the block's top-left pixel. Pixels right
// of or below the last whole block belong to no block.
template <typename Visit>
void for_each_grid_block(Visit visit) {
  if (block_size <= 0) return;
  int32_t k = 1;
  for (int32_t y = 0; y <= image_height - block_size; y += block_size)
    for (int32_t x = 0; x <= image_width - block_size; x += block_size) visit(k++, x, y);
}

// A rectangle of pixel positions, end exclusive.
struct PixelRect {
  int32_t first_row;
  int32_t end_row;
  int32_t first_column;
  int32_t end_column;
};

// Fills the sum pyramid over `rect` only: level k gets every entry whose
// 2^k square lies inside the rectangle. The whole image is the usual case;
// a single block needs no more than its block and its search window.
void build_sum_pyramid_region(const unsigned char* image, SumPyramid pyramid,
                              const PixelRect& rect);

// The whole pyramid, each level split into bands of rows over `threads`.
void build_sum_pyramid_in_parallel(const unsigned char* image, SumPyramid pyramid,
                                   int32_t threads);

// Fills narrow_block_sums and narrow_quarter_sums (when the block size has
// them) from the pyramid's two coarsest levels.
void build_narrow_block_sums(SumPyramid pyramid, int32_t threads);


// ---------------------------------------------------------------------------
// Search

// Candidate positions of one search, inclusive.
struct SearchWindow {
  int32_t first_row;
  int32_t last_row;
  int32_t first_column;
  int32_t last_column;
  bool contains(int32_t row, int32_t column) const {
    return row >= first_row && row <= last_row && column >= first_column &&
           column <= last_column;
  }
};

// Window of +/- search_range around a centre, clamped so that every candidate
// block lies inside the image.
SearchWindow clamped_window(int32_t centre_row, int32_t centre_column);

// Per-thread working storage of the search, sized at set-up.
struct SearchScratch {
  int32_t* reference_cache;   // the reference block's sums, one run per level
  uint8_t* reference_pixels;  // the reference block's pixels, row after row
  uint32_t* candidate_masks;  // whole-block filter bits of one candidate row
};
size_t reference_cache_size(int32_t block);

// Scratch of thread `index` (0 for the caller's thread).
SearchScratch search_scratch(int32_t index);
// Threads the current set-up has scratch for, and so the threads a job uses.
int32_t scratch_thread_count();

// bsp_search (or bsp_search_around) on explicit pyramids and scratch.
void bsp_search_window(int32_t row, int32_t column, const SearchWindow& window,
                       int32_t& found_row, int32_t& found_column, const SearchPyramids& pyramids,
                       const SearchScratch& scratch);

// bsp_search over the window around the block's own position, seeded with a
// candidate displacement (for example the neighbouring block's) that only
// serves to start from a smaller best error: the result is the same as
// without it, tie rule included.
void bsp_search_seeded(int32_t row, int32_t column, int32_t seed_dy, int32_t seed_dx,
                       int32_t& found_row, int32_t& found_column, const SearchPyramids& pyramids,
                       const SearchScratch& scratch);

// ---------------------------------------------------------------------------
// Threads

// Runs work(index) for index = 0..count-1, index 0 on the calling thread,
// and returns when all are done.
void run_in_parallel(int32_t count, void (*work)(int32_t index, void* context), void* context);

template <typename Work>
void run_in_parallel(int32_t count, Work& work) {
  run_in_parallel(
      count, [](int32_t index, void* context) { (*static_cast<Work*>(context))(index); }, &work);
}

// Calls work(first_row, end_row) for runs of `chunk` rows covering 0..rows-1,
// on `threads` threads. Each thread takes the next run when it is done with
// one, so a thread the system holds back delays the rest by one run at most.
template <typename Work>
void for_row_runs_in_parallel(int32_t threads, int32_t rows, int32_t chunk, Work& work) {
  std::atomic<int32_t> next_run{0};
  const int32_t runs = rows > 0 ? (rows + chunk - 1) / chunk : 0;
  auto take_runs = [&](int32_t) {
    for (int32_t run = next_run++; run < runs; run = next_run++)
      work(run * chunk, std::min(rows, (run + 1) * chunk));
  };
  run_in_parallel(std::max(1, std::min(threads, runs)), take_runs);
}

// ---------------------------------------------------------------------------
// Storage kept between jobs

// Blocks for large arrays that the process keeps when a job releases them, so
// that the next job of the same size does not fault every page in again.
// Every entry a job reads is written by that job first.
void* take_retained_block(size_t bytes, const char* message);
void retain_block(void* block, size_t bytes);
// Frees kept blocks of any other size, before a job of a new size allocates,
// so that the old and the new job's storage never add up.
void discard_retained_blocks_except(std::initializer_list<size_t> sizes);
// Frees kept blocks that the current job did not take.
void trim_retained_blocks();

#endif  // QUENBY_ENGINE_INTERNAL_H
