// Helpers shared by the engine's sources; not part of the public interface.
#ifndef QUENBY_ENGINE_INTERNAL_H
#define QUENBY_ENGINE_INTERNAL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/motion_engine.h"
#include "engine/search_kernels.h"

// A loop over whole planes that the compiler vectorises: where the processor
// has AVX2, a copy built for it runs (the same integer arithmetic, so the
// same values).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
#define QUENBY_WITH_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define QUENBY_WITH_AVX2_CLONE
#endif

namespace quenby {

// Pixel count of a width x height plane in 64 bits; 0 for a non-positive side.
size_t plane_size(int32_t width, int32_t height);

// malloc of at least one byte, so that a zero-byte request still returns a
// distinct block; null when the memory is not there.
void* allocate_block(size_t bytes);

// a * b, or SIZE_MAX when the product does not fit: a request that big fails.
size_t saturating_product(size_t a, size_t b);

// Levels of an image pyramid for width x height: one per halving while both
// sides stay at least 1, at most IMAGE_PYRAMID_SLOTS.
int32_t pyramid_level_count(int32_t width, int32_t height);

bool is_valid_direction(int32_t direction);

// What the search reads of the engine: the size of the image it searches (a
// reduced one in hierarchical matching), the block, the range and the row
// spacing of the pyramids and pixel planes.
struct SearchGeometry {
  int32_t width;
  int32_t height;
  int32_t block_size;
  int32_t top_level;
  int32_t search_range;
  const int32_t* level_step;
  int32_t row_spacing;
  const SearchKernels* kernels;
};

// The corner of the block centred on `centre` (centre - block / 2, computed
// in 64 bits, as callers may pass any centre), pulled inside [0, extent - block].
int32_t clamped_block_corner(int32_t centre, int32_t extent, int32_t block);
// centre - block / 2 without overflow, saturated to 32 bits: a window centre
// that lies as far outside the image as the caller's centre does.
int32_t unclamped_block_corner(int32_t centre, int32_t block);

// The pyramid of the image whose blocks are matched, and that of the image
// they are searched in, with their pixel planes when the search may use them
// (null otherwise).
struct QuarterTiles;
struct SearchPyramids {
  SumPyramid reference;
  SumPyramid candidate;
  const uint8_t* reference_pixels;
  const uint8_t* candidate_pixels;
  const uint16_t* candidate_narrow_sums;      // null unless filled for this search
  const uint16_t* candidate_narrow_quarters;  // the same
  const QuarterTiles* candidate_quarter_tiles = nullptr;  // the same
  // With these, the search reads only them, the tiles and the pixels, and
  // each block's sums from `tiled_references` (blocks in raster order).
  const TiledSums* candidate_tiled_sums = nullptr;
  const struct TiledReference* tiled_references = nullptr;
};

// A block's own sums as the search on tiled sums reads them, made once a job:
// its quarter sums for the tile filter, and for the tile kernel its sum, its
// quarters and (16 x 16 blocks) its 4 x 4 sums, as TileSumFilter lays them out.
struct TiledReference {
  int32_t quarters[4];
  uint16_t sums[5 + 16];
};

// The least and the greatest 16-bit quarter-block sum over square tiles of
// `side` x `side` positions, tile (ty, tx) at entry ty * spacing + tx holding
// the positions side * ty + i, side * tx + j (i, j < side). When the quarter
// side is a multiple of the tile side, the four quarters of every candidate in
// one tile of candidates lie in four tiles of this grid, `quarter_offset`
// tiles apart: a whole tile of candidates is then dropped at once when its
// quarter-block error cannot come below the best. Rows have 32 readable
// entries past the last tile.
constexpr int32_t kTileRowPadding = 32;
struct QuarterTiles {
  const uint16_t* minimum;
  const uint16_t* maximum;
  int32_t side;
  int32_t quarter_offset;
  int32_t rows;
  int32_t columns;
  int32_t spacing;
};

// The tile side for a block's quarter side, 0 where tiles cannot serve.
int32_t quarter_tile_side(int32_t quarter_side);
// Bytes of one tile plane (the least or the greatest sums) for a job.
size_t quarter_tile_plane_bytes(int32_t width, int32_t height, int32_t block);

// Bytes of one plane of tiled sums (TiledSums) for a job; 0 for block sizes
// other than 8 and 16, which search without them.
size_t tiled_sum_plane_bytes(int32_t width, int32_t height, int32_t block);

// Calls visit(k, x, y) for every whole block of a width x height grid of
// `block` pixels, k counting from 1 in raster order and (x, y) the block's
// top-left pixel. Pixels right of or below the last whole block belong to no
// block.
template <typename Visit>
void for_each_grid_block(int32_t width, int32_t height, int32_t block, Visit visit) {
  if (block <= 0) return;
  int32_t k = 1;
  for (int32_t y = 0; y <= height - block; y += block)
    for (int32_t x = 0; x <= width - block; x += block) visit(k++, x, y);
}

// A rectangle of pixel positions, end exclusive.
struct PixelRect {
  int32_t first_row;
  int32_t end_row;
  int32_t first_column;
  int32_t end_column;
};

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
// block lies inside the geometry's image.
SearchWindow clamped_window(const SearchGeometry& geometry, int32_t centre_row,
                            int32_t centre_column);

// Per-thread working storage of the search, sized at set-up.
struct SearchScratch {
  int32_t* reference_cache;   // the reference block's sums, one run per level
  uint8_t* reference_pixels;  // the reference block's pixels, row after row
  uint32_t* candidate_masks;  // whole-block filter bits of one candidate row
  uint32_t* tile_masks;       // tile filter bits of one row of candidate tiles
  SearchCounters counters;    // this thread's share, when counting
};
size_t reference_cache_size(int32_t block);

// Which plane a search reads: entry (x, y) of the candidate plane is the
// sample at (x + fx / precision, y + fy / precision) of the searched image.
struct SearchPhase {
  int32_t precision;
  int32_t fx;
  int32_t fy;
};
constexpr SearchPhase kWholePixels = {1, 0, 0};

// A block's search result. A fractional search gives the position in units of
// 1 / precision of a pixel: row = precision * y + fy.
struct FoundMatch {
  int32_t row;
  int32_t column;
  int32_t sad;
  uint32_t work;  // candidates past the row filter, when counting
};

// The best match of the block at (row, column) in `window`, equal to an
// exhaustive search from the co-located block. A seed (for example the
// neighbouring block's displacement) only serves to start from a smaller best
// error: the result is the same as without it, tie rule included.
// `counters` is null unless the search is counted.
FoundMatch bsp_search_window(const SearchGeometry& geometry, int32_t row, int32_t column,
                             const SearchWindow& window, const SearchPyramids& pyramids,
                             const SearchScratch& scratch, SearchCounters* counters,
                             const int32_t* seed_row = nullptr,
                             const int32_t* seed_column = nullptr);

// The positions of one phase plane that the fractional window allows for the
// block at (row, column): within range, and every sample of the displaced
// block inside the picture.
SearchWindow phase_window(const SearchGeometry& geometry, int32_t row, int32_t column,
                          const SearchPhase& phase);

// Goes on with a fractional search of the block at (row, column) in one more
// phase plane, whose sum pyramid and pixels `pyramids` holds as the
// candidate's: `best` is the best over the planes searched so far, its
// position in units of 1 / precision, and becomes the best including this
// plane. The tie rule is the whole-pixel search's over the fractional grid:
// zero displacement keeps every tie, then the smallest row, then column.
void bsp_search_phase(const SearchGeometry& geometry, int32_t row, int32_t column,
                      const SearchPhase& phase, const SearchPyramids& pyramids,
                      const SearchScratch& scratch, SearchCounters* counters, FoundMatch& best);

// The cost of a block (block x block pixels, row after row) against the
// block at (x, y) of a plane whose rows lie `stride` bytes apart.
int32_t cost_of_block(Cost cost, const uint8_t* pixels, const uint8_t* plane, int32_t stride,
                      int32_t block, int32_t y, int32_t x);

// ---------------------------------------------------------------------------
// Threads

// Workers started once per engine and kept; index 0 of every step runs on
// the caller's thread. A work function that asks its own pool for a step
// fails an assertion instead of waiting on itself.
class WorkerPool {
 public:
  WorkerPool();
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  void run(int32_t count, void (*work)(int32_t index, void* context), void* context);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The thread count for a request: the request when positive, otherwise
// automatic_thread_count().
int32_t requested_thread_count(int32_t requested);

// Calls work(first_row, end_row) for runs of `chunk` rows covering 0..rows-1,
// on the engine's threads. Each thread takes the next run when it is done
// with one, so a thread the system holds back delays the rest by one run at most.
template <typename Work>
void for_row_runs_in_parallel(MotionEngine& engine, int32_t rows, int32_t chunk, Work& work) {
  std::atomic<int32_t> next_run{0};
  const int32_t runs = rows > 0 ? (rows + chunk - 1) / chunk : 0;
  auto take_runs = [&](int32_t) {
    for (int32_t run = next_run++; run < runs; run = next_run++)
      work(run * chunk, std::min(rows, (run + 1) * chunk));
  };
  engine.run_in_parallel(std::max(1, std::min(engine.scratch_thread_count(), runs)), take_runs);
}

// ---------------------------------------------------------------------------
// Storage kept between jobs

// What a kept block of `bytes` takes: large ones are rounded up to whole
// huge pages (see retained_storage.cpp).
size_t retained_block_bytes(size_t bytes);

// Blocks for large arrays that an engine keeps when a job releases them, so
// that its next job of the same size does not fault every page in again.
// Every entry a job reads is written by that job first.
class RetainedBlocks {
 public:
  ~RetainedBlocks();
  // A kept block of `bytes`, or a new one; null when the memory is not there.
  void* take(size_t bytes);
  void keep(void* block, size_t bytes);
  // Frees kept blocks of any other size, before a job of a new size
  // allocates, so that the old and the new job's storage never add up.
  void free_other_sizes(std::initializer_list<size_t> sizes);
  void free_all();

 private:
  struct Block {
    void* block;
    size_t bytes;
  };
  std::vector<Block> blocks_;
};

}  // namespace quenby

#endif  // QUENBY_ENGINE_INTERNAL_H
