// The engine context: one job's parameters and all of its working storage.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/internal.h"

namespace quenby {

namespace {

const EngineStatus kOutOfMemory = {EngineError::out_of_memory, "initialize(): malloc error.\n"};

// Above this, 255 * B * B no longer fits a 32-bit sum.
const int32_t kLargestBlockSize = 2048;

// Blocks up to this size keep 16-bit copies of their two coarsest levels.
constexpr int32_t kLargestNarrowBlock = 16;

// What the allocator may add to one block: its header and, for a block it
// maps on its own, the rest of the last page.
const size_t kAllocationSlack = 4096;

// Kernels may load up to 32 entries past the last candidate of the last row;
// the padding is cleared so that such loads never read undefined bytes.
const size_t kPixelPlanePadding = 64;

// (W * H) / (B * B) in 64 bits, so that neither product can overflow; 0 for
// sizes that hold no pixel or a block size that cannot be valid.
int32_t count_blocks(int32_t width, int32_t height, int32_t block) {
  const size_t pixels = plane_size(width, height);
  if (pixels == 0 || block <= 0) return 0;
  const size_t block_pixels = static_cast<size_t>(block) * static_cast<size_t>(block);
  const size_t blocks = pixels / block_pixels;
  return blocks > INT32_MAX ? INT32_MAX : static_cast<int32_t>(blocks);
}

// log2(block), or -1 when the block size is not a power of two.
int32_t power_of_two_exponent(int32_t block) {
  int32_t exponent = 0;
  int64_t p = 1;
  while (p < block) {
    p *= 2;
    ++exponent;
  }
  return p == block ? exponent : -1;
}

// The parameters the sum pyramids and the search can work with.
EngineStatus parameter_status(int32_t block, int32_t range) {
  if (power_of_two_exponent(block) < 0)
    return {EngineError::block_size_not_power_of_two,
            "This program can only deal with 2^n block size.\n"};
  if (block > kLargestBlockSize)
    return {EngineError::block_size_too_large,
            "This program can only deal with block sizes up to 2048.\n"};
  if (range < 0)
    return {EngineError::negative_search_range,
            "This program can only deal with a search range of 0 or more.\n"};
  return {};
}

// The three 2-row matrices keep at least one column, so that a matching call
// that finds no block still has a cleared column 1 to hand back.
int32_t matrix_columns_for(int32_t blocks) { return blocks > 0 ? blocks : 1; }

float** cleared_field_matrix(int32_t columns) {
  float** m = allocate_matrix(1, 2, 1, columns);
  if (m == nullptr) return nullptr;
  for (int32_t row = 1; row <= 2; ++row)
    for (int32_t column = 1; column <= columns; ++column) m[row][column] = 0.0f;
  return m;
}

// Sizes of the job's arrays, shared by the allocation and by bytes_for().
struct JobSizes {
  size_t sum_level;     // one level of one sum pyramid
  size_t pixel_plane;   // one 8-bit copy of an image, padded
  size_t narrow_plane;  // one 16-bit level, padded
  size_t levels;        // sum-pyramid levels
  bool narrow;          // blocks with 16-bit copies of the top level
  bool narrow_quarters; // and of the level below it
  size_t row_table;     // pointers of one level's row table
  size_t field_matrix;  // one 2-row float matrix
  size_t deviation_map;
  size_t cache;         // per thread: the reference block's sums
  size_t block_pixels;  // per thread: the reference block's pixels
  size_t mask_words;    // per thread: filter bits of one candidate row
};

JobSizes job_sizes(int32_t width, int32_t height, int32_t block) {
  JobSizes s{};
  const size_t pixels = plane_size(width, height);
  const int32_t top = std::max(power_of_two_exponent(block), 0);
  s.sum_level = saturating_product(pixels, sizeof(int32_t));
  s.pixel_plane = saturating_product(pixels, 1) + kPixelPlanePadding;
  s.narrow_plane = saturating_product(pixels, sizeof(uint16_t)) + kPixelPlanePadding;
  s.levels = static_cast<size_t>(top) + 1;
  s.narrow = block <= kLargestNarrowBlock;
  s.narrow_quarters = s.narrow && top >= 1;
  s.row_table = static_cast<size_t>(std::max(height, 1)) * sizeof(int32_t*);
  s.field_matrix =
      (static_cast<size_t>(2) * static_cast<size_t>(
           matrix_columns_for(count_blocks(width, height, block))) + 1) * sizeof(float) +
      3 * sizeof(float*);
  s.deviation_map = saturating_product(pixels, sizeof(float));
  s.cache = saturating_product(reference_cache_size(block), sizeof(int32_t));
  s.block_pixels = saturating_product(static_cast<size_t>(block), static_cast<size_t>(block));
  // One bit per candidate column, and a spare word for reads that straddle two.
  s.mask_words = (static_cast<size_t>(width > 0 ? width : 0) + 31) / 32 + 1;
  return s;
}

}  // namespace

int32_t quarter_tile_side(int32_t quarter_side) {
  // Larger tiles cost less to test but drop fewer candidates: 4 x 4 did best
  // on real pairs with 8 x 8 and 16 x 16 blocks.
  for (int32_t side : {4, 2})
    if (quarter_side % side == 0) return side;
  return 0;
}

// Only blocks with 16-bit quarter sums get tiles.
size_t quarter_tile_plane_bytes(int32_t width, int32_t height, int32_t block) {
  const int32_t top = power_of_two_exponent(block);
  if (block > kLargestNarrowBlock || top < 1 || width < block || height < block) return 0;
  const int32_t quarter_side = block / 2;
  const int32_t side = quarter_tile_side(quarter_side);
  if (side == 0) return 0;
  const size_t rows = static_cast<size_t>((height - quarter_side) / side + 1);
  const size_t spacing = static_cast<size_t>((width - quarter_side) / side + 1 + kTileRowPadding);
  return saturating_product(saturating_product(rows, spacing), sizeof(uint16_t));
}

namespace {

size_t image_pyramid_bytes(int32_t width, int32_t height) {
  size_t bytes = sizeof(ImagePyramid) + plane_size(width, height);
  const int32_t levels = pyramid_level_count(width, height);
  for (int32_t i = 0; i < levels; ++i)
    bytes = std::min<size_t>(SIZE_MAX / 2, bytes) + 2 * std::min<size_t>(
        SIZE_MAX / 8, plane_size(width >> i, height >> i));
  return bytes;
}

void clear_padding(void* plane, size_t bytes) {
  std::memset(static_cast<char*>(plane) + bytes - kPixelPlanePadding, 0, kPixelPlanePadding);
}

}  // namespace

size_t reference_cache_size(int32_t block) {
  // Level k holds (block / 2^k)^2 sums; all levels together stay below 4/3 block^2.
  size_t total = 0;
  for (size_t side = static_cast<size_t>(block); side >= 1; side /= 2) total += side * side;
  return total;
}

EngineOptions default_engine_options() {
  EngineOptions options;
  const char* requested = std::getenv("QUENBY_KERNELS");
  options.plain_kernels = requested != nullptr && std::strcmp(requested, "plain") == 0;
  return options;
}

void SearchCounters::add(const SearchCounters& other) {
  for (int i = 0; i < kMaxLevels; ++i) {
    reached[i] += other.reached[i];
    rejected[i] += other.rejected[i];
  }
  fused_top_levels = fused_top_levels || other.fused_top_levels;
  pixel_sads += other.pixel_sads;
  window_positions += other.window_positions;
  searched_blocks += other.searched_blocks;
}

namespace {

std::atomic<int32_t> live_engines{0};

}  // namespace

MotionEngine::MotionEngine(const EngineOptions& options)
    : options_(options), retained_(new RetainedBlocks()), pool_(new WorkerPool()) {
  live_engines.fetch_add(1);
}

MotionEngine::~MotionEngine() {
  release();
  live_engines.fetch_sub(1);
}

int32_t MotionEngine::live_count() { return live_engines.load(); }

void MotionEngine::set_threads(int32_t threads) { options_.threads = threads > 0 ? threads : 0; }
void MotionEngine::set_plain_kernels(bool plain) { options_.plain_kernels = plain; }
void MotionEngine::set_count_work(bool count) { options_.count_work = count; }
void MotionEngine::set_precision(Precision precision) { options_.precision = precision; }
void MotionEngine::set_cost(Cost cost) { options_.cost = cost; }
int32_t MotionEngine::threads() const { return requested_thread_count(options_.threads); }

size_t MotionEngine::bytes_for(int32_t width, int32_t height, int32_t block, int32_t range,
                               int32_t threads, Precision precision, Cost cost) {
  const size_t whole_pixels = bytes_for(width, height, block, range, threads);
  if (precision == Precision::full && cost == Cost::sad) return whole_pixels;
  // Three half-sample planes, one phase plane, the 16-bit row taps, the two
  // tile planes, up to two planes of tiled sums and each block's own sums.
  const size_t pixels = plane_size(width, height);
  // The tiled sums serve fractional jobs of 8 x 8 and 16 x 16 blocks under SAD.
  const size_t tiled_plane = precision != Precision::full && cost == Cost::sad
                                 ? tiled_sum_plane_bytes(width, height, block)
                                 : 0;
  const size_t tiled =
      tiled_plane == 0
          ? 0
          : saturating_product(retained_block_bytes(tiled_plane), block == 16 ? 2 : 1) +
                saturating_product(static_cast<size_t>(count_blocks(width, height, block)),
                                   sizeof(TiledReference));
  const size_t tile_ranges = saturating_product(quarter_tile_plane_bytes(width, height, block), 2);
  const size_t tiles = tile_ranges > SIZE_MAX - tiled ? SIZE_MAX : tile_ranges + tiled;
  const size_t planes = saturating_product(pixels, 4 + sizeof(int16_t));
  const size_t fractional =
      (planes > SIZE_MAX - tiles ? SIZE_MAX : planes + tiles) + 10 * kAllocationSlack;
  return whole_pixels > SIZE_MAX - fractional ? SIZE_MAX : whole_pixels + fractional;
}

size_t MotionEngine::bytes_for(int32_t width, int32_t height, int32_t block, int32_t range,
                               int32_t threads) {
  (void)range;  // the window costs no storage of its own
  const JobSizes s = job_sizes(width, height, block);
  const auto add = [](size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; };
  const auto times = saturating_product;
  const size_t per_thread = add(add(s.cache, s.block_pixels),
                                add(times(s.mask_words, 2 * sizeof(uint32_t)), sizeof(SearchScratch)));
  const size_t sum_level = retained_block_bytes(s.sum_level);
  const size_t pixel_plane = retained_block_bytes(s.pixel_plane);
  const size_t narrow_plane = retained_block_bytes(s.narrow_plane);
  size_t bytes = times(2 * s.levels, add(sum_level, s.row_table));
  bytes = add(bytes, times(2, pixel_plane));
  if (s.narrow) bytes = add(bytes, narrow_plane);
  if (s.narrow_quarters) bytes = add(bytes, narrow_plane);
  bytes = add(bytes, times(3, s.field_matrix));
  bytes = add(bytes, s.deviation_map);
  bytes = add(bytes, times(2, image_pyramid_bytes(width, height)));
  bytes = add(bytes, times(static_cast<size_t>(requested_thread_count(threads)), per_thread));
  // The field handed out after a full-frame search, and the per-block counts.
  bytes = add(bytes, times(static_cast<size_t>(count_blocks(width, height, block)),
                           sizeof(FieldBlock) + sizeof(uint32_t)));
  // The allocator rounds every block up, large ones to whole pages.
  const size_t allocations = 4 * s.levels + 10 +
                             4 * static_cast<size_t>(pyramid_level_count(width, height)) +
                             4 * static_cast<size_t>(requested_thread_count(threads));
  return add(bytes, times(allocations, kAllocationSlack));
}

EngineStatus MotionEngine::setup(int32_t width, int32_t height, int32_t block, int32_t range) {
  release();
  const EngineStatus parameters = parameter_status(block, range);
  if (!parameters) return parameters;
  if (options_.cost == Cost::satd && block < 4)
    return {EngineError::satd_block_too_small,
            "SATD needs blocks of 4 x 4 pixels or more.\n"};
  image_width = width;
  image_height = height;
  block_size = block;
  search_range = range;
  block_count = count_blocks(width, height, block);
  top_level = power_of_two_exponent(block);
  job_precision_ = options_.precision;
  job_cost_ = options_.cost;
  field_.clear();
  single_match_ = {};
  clear_counters();
  const EngineStatus allocated = allocate_job();
  if (!allocated) {
    free_job();
    return allocated;
  }
  engine_initialized = true;
  return {};
}

EngineStatus MotionEngine::allocate_job() {
  const int32_t columns = matrix_columns_for(block_count);
  block_centres = cleared_field_matrix(columns);
  vector_ends = cleared_field_matrix(columns);
  motion_field = cleared_field_matrix(columns);
  deviation_map = static_cast<float*>(
      allocate_block(saturating_product(plane_size(image_width, image_height), sizeof(float))));
  image_pyramid_1 = allocate_image_pyramid(image_width, image_height);
  image_pyramid_2 = allocate_image_pyramid(image_width, image_height);
  if (block_centres == nullptr || vector_ends == nullptr || motion_field == nullptr ||
      deviation_map == nullptr || image_pyramid_1 == nullptr || image_pyramid_2 == nullptr)
    return {EngineError::out_of_memory, "setup_engine(): malloc error.\n"};
  const EngineStatus pyramids = allocate_sum_pyramids();
  if (!pyramids) return pyramids;
  const EngineStatus fractional = allocate_fractional_planes();
  // Kept blocks that this job took no use for go back to the system.
  retained_->free_all();
  if (!fractional) return fractional;
  const EngineStatus scratch = allocate_search_scratch();
  if (!scratch) return scratch;
  return reserve_field();
}

// Zero counts that keep the per-block storage reserved at set-up.
void MotionEngine::clear_counters() {
  std::vector<uint32_t> block_work = std::move(counters_.block_work);
  block_work.clear();
  counters_ = SearchCounters();
  counters_.block_work = std::move(block_work);
}

// The field handed out and the per-block counts get their storage here, so
// that no search, refresh or count ever grows a vector: the interface then
// reports a want of memory as a status instead of throwing it.
EngineStatus MotionEngine::reserve_field() {
  try {
    field_.reserve(static_cast<size_t>(block_count));
    counters_.block_work.reserve(static_cast<size_t>(block_count));
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::length_error&) {
    return kOutOfMemory;
  }
  return {};
}

// Kept from one job to the next like the sum pyramids: each fractional job
// writes every sample of these planes before it reads it.
EngineStatus MotionEngine::allocate_fractional_planes() {
  // The other costs search the whole-pixel plane as a phase plane too.
  if (job_precision_ == Precision::full && job_cost_ == Cost::sad) return {};
  const size_t pixels = plane_size(image_width, image_height);
  for (uint8_t** plane : {&half_b_, &half_h_, &half_j_, &phase_plane_}) {
    *plane = static_cast<uint8_t*>(retained_->take(pixels));
    if (*plane == nullptr) return kOutOfMemory;
  }
  row_taps_ = static_cast<int16_t*>(retained_->take(saturating_product(pixels, sizeof(int16_t))));
  if (row_taps_ == nullptr) return kOutOfMemory;
  const size_t tiles = quarter_tile_plane_bytes(image_width, image_height, block_size);
  if (tiles == 0 || job_cost_ != Cost::sad) return {};
  quarter_tile_min_ = static_cast<uint16_t*>(retained_->take(tiles));
  quarter_tile_max_ = static_cast<uint16_t*>(retained_->take(tiles));
  if (quarter_tile_min_ == nullptr || quarter_tile_max_ == nullptr) return kOutOfMemory;
  const size_t tiled = tiled_sum_plane_bytes(image_width, image_height, block_size);
  if (tiled == 0 || job_precision_ == Precision::full) return {};
  for (uint16_t** plane : {&tiled_fours_, &tiled_quarters_}) {
    if (plane == &tiled_quarters_ && block_size != 16) break;
    *plane = static_cast<uint16_t*>(retained_->take(tiled));
    if (*plane == nullptr) return kOutOfMemory;
  }
  tiled_references_ = static_cast<TiledReference*>(
      allocate_block(saturating_product(static_cast<size_t>(block_count), sizeof(TiledReference))));
  if (tiled_references_ == nullptr) return kOutOfMemory;
  return {};
}

void MotionEngine::free_fractional_planes() {
  const size_t pixels = plane_size(image_width, image_height);
  for (uint8_t** plane : {&half_b_, &half_h_, &half_j_, &phase_plane_}) {
    retained_->keep(*plane, pixels);
    *plane = nullptr;
  }
  retained_->keep(row_taps_, saturating_product(pixels, sizeof(int16_t)));
  row_taps_ = nullptr;
  const size_t tiles = quarter_tile_plane_bytes(image_width, image_height, block_size);
  retained_->keep(quarter_tile_min_, tiles);
  retained_->keep(quarter_tile_max_, tiles);
  quarter_tile_min_ = quarter_tile_max_ = nullptr;
  const size_t tiled = tiled_sum_plane_bytes(image_width, image_height, block_size);
  for (uint16_t** plane : {&tiled_fours_, &tiled_quarters_}) {
    retained_->keep(*plane, tiled);
    *plane = nullptr;
  }
  std::free(tiled_references_);
  tiled_references_ = nullptr;
}

EngineStatus MotionEngine::allocate_sum_pyramids() {
  const JobSizes s = job_sizes(image_width, image_height, block_size);
  level_step = static_cast<int32_t*>(allocate_block(s.levels * sizeof(int32_t)));
  sum_pyramid_1 = static_cast<SumPyramid>(std::calloc(s.levels, sizeof(int32_t**)));
  sum_pyramid_2 = static_cast<SumPyramid>(std::calloc(s.levels, sizeof(int32_t**)));
  if (level_step == nullptr || sum_pyramid_1 == nullptr || sum_pyramid_2 == nullptr)
    return kOutOfMemory;
  level_step[0] = 1;
  for (int32_t k = 1; k <= top_level; ++k) level_step[k] = 2 * level_step[k - 1];

  const size_t pixels = plane_size(image_width, image_height);
  retained_->free_other_sizes({s.sum_level, s.pixel_plane, s.narrow_plane, pixels,
                               saturating_product(pixels, sizeof(int16_t)),
                               quarter_tile_plane_bytes(image_width, image_height, block_size),
                               tiled_sum_plane_bytes(image_width, image_height, block_size)});
  const size_t rows = image_height > 0 ? static_cast<size_t>(image_height) : 0;
  const size_t columns = image_width > 0 ? static_cast<size_t>(image_width) : 0;
  // One block per level keeps a level's rows evenly spaced for the search;
  // row slot 0 always exists, as it is how the level's data block is found again.
  const auto allocate_level = [&](int32_t**& row_table) {
    row_table = static_cast<int32_t**>(allocate_block(std::max<size_t>(rows, 1) * sizeof(int32_t*)));
    if (row_table == nullptr) return false;
    int32_t* data = static_cast<int32_t*>(retained_->take(s.sum_level));
    row_table[0] = data;
    if (data == nullptr) return false;
    for (size_t y = 1; y < rows; ++y) row_table[y] = data + y * columns;
    return true;
  };
  for (size_t k = 0; k < s.levels; ++k)
    if (!allocate_level(sum_pyramid_1[k]) || !allocate_level(sum_pyramid_2[k])) return kOutOfMemory;

  pixel_plane_1_ = static_cast<uint8_t*>(retained_->take(s.pixel_plane));
  pixel_plane_2_ = static_cast<uint8_t*>(retained_->take(s.pixel_plane));
  if (pixel_plane_1_ == nullptr || pixel_plane_2_ == nullptr) return kOutOfMemory;
  clear_padding(pixel_plane_1_, s.pixel_plane);
  clear_padding(pixel_plane_2_, s.pixel_plane);
  if (s.narrow) {
    narrow_block_sums_ = static_cast<uint16_t*>(retained_->take(s.narrow_plane));
    if (narrow_block_sums_ == nullptr) return kOutOfMemory;
    clear_padding(narrow_block_sums_, s.narrow_plane);
  }
  if (s.narrow_quarters) {
    narrow_quarter_sums_ = static_cast<uint16_t*>(retained_->take(s.narrow_plane));
    if (narrow_quarter_sums_ == nullptr) return kOutOfMemory;
    clear_padding(narrow_quarter_sums_, s.narrow_plane);
  }
  plane_row_spacing_ = image_width > 0 ? image_width : 0;
  return {};
}

EngineStatus MotionEngine::allocate_search_scratch() {
  const JobSizes s = job_sizes(image_width, image_height, block_size);
  const int32_t count = threads();
  scratch_table_ = new (std::nothrow) SearchScratch[static_cast<size_t>(count)]();
  if (scratch_table_ == nullptr) return kOutOfMemory;
  scratch_count_ = count;
  for (int32_t i = 0; i < count; ++i) {
    SearchScratch& scratch = scratch_table_[i];
    scratch.reference_cache = static_cast<int32_t*>(allocate_block(s.cache));
    scratch.reference_pixels = static_cast<uint8_t*>(allocate_block(s.block_pixels));
    scratch.candidate_masks =
        static_cast<uint32_t*>(allocate_block(s.mask_words * sizeof(uint32_t)));
    scratch.tile_masks = static_cast<uint32_t*>(allocate_block(s.mask_words * sizeof(uint32_t)));
    if (scratch.reference_cache == nullptr || scratch.reference_pixels == nullptr ||
        scratch.candidate_masks == nullptr || scratch.tile_masks == nullptr)
      return kOutOfMemory;
  }
  return {};
}

void MotionEngine::free_search_scratch() {
  for (int32_t i = 0; i < scratch_count_; ++i) {
    std::free(scratch_table_[i].reference_cache);
    std::free(scratch_table_[i].reference_pixels);
    std::free(scratch_table_[i].candidate_masks);
    std::free(scratch_table_[i].tile_masks);
  }
  delete[] scratch_table_;
  scratch_table_ = nullptr;
  scratch_count_ = 0;
}

void MotionEngine::free_sum_pyramids() {
  const JobSizes s = job_sizes(image_width, image_height, block_size);
  std::free(level_step);
  level_step = nullptr;
  const auto free_level = [&](int32_t** row_table) {
    if (row_table == nullptr) return;
    retained_->keep(row_table[0], s.sum_level);
    std::free(row_table);
  };
  for (size_t k = 0; k < s.levels; ++k) {
    if (sum_pyramid_1 != nullptr) free_level(sum_pyramid_1[k]);
    if (sum_pyramid_2 != nullptr) free_level(sum_pyramid_2[k]);
  }
  std::free(sum_pyramid_1);
  std::free(sum_pyramid_2);
  sum_pyramid_1 = sum_pyramid_2 = nullptr;
  retained_->keep(pixel_plane_1_, s.pixel_plane);
  retained_->keep(pixel_plane_2_, s.pixel_plane);
  retained_->keep(narrow_block_sums_, s.narrow_plane);
  retained_->keep(narrow_quarter_sums_, s.narrow_plane);
  pixel_plane_1_ = pixel_plane_2_ = nullptr;
  narrow_block_sums_ = narrow_quarter_sums_ = nullptr;
}

// Frees whatever a job holds, also a job whose set-up stopped part-way.
void MotionEngine::free_job() {
  const int32_t columns = matrix_columns_for(block_count);
  free_matrix(block_centres, 1, 2, 1, columns);
  free_matrix(vector_ends, 1, 2, 1, columns);
  free_matrix(motion_field, 1, 2, 1, columns);
  block_centres = vector_ends = motion_field = nullptr;
  std::free(deviation_map);
  deviation_map = nullptr;
  free_image_pyramid(image_pyramid_1);
  free_image_pyramid(image_pyramid_2);
  image_pyramid_1 = image_pyramid_2 = nullptr;
  free_sum_pyramids();
  free_fractional_planes();
  free_search_scratch();
  engine_initialized = false;
}

void MotionEngine::release() {
  // A second release, or one without a set-up, has nothing to free.
  if (!engine_initialized) return;
  free_job();
}

bool MotionEngine::has_block_grid() const {
  return engine_initialized && block_size > 0 && image_width >= block_size &&
         image_height >= block_size;
}

bool is_valid_direction(int32_t direction) { return direction == 1 || direction == 2; }

int32_t clamped_block_corner(int32_t centre, int32_t extent, int32_t block) {
  int64_t corner = static_cast<int64_t>(centre) - block / 2;
  if (corner < 0) corner = 0;
  if (corner > extent - block) corner = extent - block;
  return static_cast<int32_t>(corner);
}

int32_t unclamped_block_corner(int32_t centre, int32_t block) {
  const int64_t corner = static_cast<int64_t>(centre) - block / 2;
  return static_cast<int32_t>(std::max<int64_t>(corner, INT32_MIN));
}

float** MotionEngine::cleared_single_block_result() {
  single_match_ = {};
  if (engine_initialized && motion_field != nullptr) {
    motion_field[1][1] = 0.0f;
    motion_field[2][1] = 0.0f;
  }
  return motion_field;
}

uint8_t* MotionEngine::pixel_plane_of(SumPyramid pyramid) const {
  if (pyramid == nullptr) return nullptr;
  if (pyramid == sum_pyramid_1) return pixel_plane_1_;
  if (pyramid == sum_pyramid_2) return pixel_plane_2_;
  return nullptr;
}

SearchScratch* MotionEngine::scratch(int32_t index) const { return &scratch_table_[index]; }

SearchPyramids MotionEngine::pyramids_for_direction(int32_t direction) const {
  if (direction == 1)
    return {sum_pyramid_1, sum_pyramid_2, pixel_plane_1_, pixel_plane_2_, nullptr, nullptr};
  return {sum_pyramid_2, sum_pyramid_1, pixel_plane_2_, pixel_plane_1_, nullptr, nullptr};
}

SearchGeometry MotionEngine::geometry() const {
  const SearchKernels& kernels = kernels_override_ != nullptr ? *kernels_override_
                                 : options_.plain_kernels ? plain_search_kernels()
                                                          : active_search_kernels();
  return {image_width, image_height, block_size,         top_level,
          search_range, level_step,  plane_row_spacing_, &kernels};
}

void MotionEngine::run_in_parallel(int32_t count, void (*work)(int32_t, void*), void* context) {
  pool_->run(count, work, context);
}

int32_t MotionEngine::grid_columns() const {
  return block_size > 0 && engine_initialized ? image_width / block_size : 0;
}

int32_t MotionEngine::grid_rows() const {
  return block_size > 0 && engine_initialized ? image_height / block_size : 0;
}

}  // namespace quenby
