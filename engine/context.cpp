// The engine context: one job's parameters and all of its working storage.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "engine/internal.h"

int32_t image_width = 0;
int32_t image_height = 0;
int32_t block_size = 0;
int32_t search_range = 0;
int32_t block_count = 0;
int32_t top_level = 0;
int32_t* level_step = nullptr;
SumPyramid sum_pyramid_1 = nullptr;
SumPyramid sum_pyramid_2 = nullptr;
float** block_centres = nullptr;
float** vector_ends = nullptr;
float** motion_field = nullptr;
float* deviation_map = nullptr;
ImagePyramid* image_pyramid_1 = nullptr;
ImagePyramid* image_pyramid_2 = nullptr;
bool engine_initialized = false;

uint8_t* pixel_plane_1 = nullptr;
uint8_t* pixel_plane_2 = nullptr;
int32_t plane_row_spacing = 0;
uint16_t* narrow_block_sums = nullptr;
uint16_t* narrow_quarter_sums = nullptr;

namespace {

const char* const kInitializeError = "initialize(): malloc error.\n";
const char* const kSetupError = "setup_engine(): malloc error.\n";

// Above this, 255 * B * B no longer fits a 32-bit sum.
const int32_t kLargestBlockSize = 2048;

// Per-thread search storage of the current set-up.
SearchScratch* scratch_table = nullptr;
int32_t scratch_count = 0;

// (W * H) / (B * B) in 64 bits, so that neither product can overflow; 0 for
// sizes that hold no pixel or a block size that cannot be valid.
int32_t count_blocks(int32_t width, int32_t height, int32_t block) {
  const size_t pixels = plane_size(width, height);
  if (pixels == 0 || block <= 0) return 0;
  const size_t block_pixels = static_cast<size_t>(block) * static_cast<size_t>(block);
  const size_t blocks = pixels / block_pixels;
  return blocks > INT32_MAX ? INT32_MAX : static_cast<int32_t>(blocks);
}

// The three 2-row matrices keep at least one column, so that a matching call
// that finds no block still has a cleared column 1 to hand back.
int32_t matrix_columns() { return block_count > 0 ? block_count : 1; }

float** cleared_field_matrix() {
  float** m = matrix(1, 2, 1, matrix_columns());
  for (int32_t row = 1; row <= 2; ++row)
    for (int32_t column = 1; column <= matrix_columns(); ++column) m[row][column] = 0.0f;
  return m;
}

size_t sum_level_bytes() {
  return saturating_product(plane_size(image_width, image_height), sizeof(int32_t));
}

// Kernels may load up to 32 entries past the last candidate of the last row;
// the padding is cleared so that such loads never read undefined bytes.
const size_t kPixelPlanePadding = 64;

size_t pixel_plane_bytes() {
  return saturating_product(plane_size(image_width, image_height), 1) + kPixelPlanePadding;
}

size_t narrow_plane_bytes() {
  return saturating_product(plane_size(image_width, image_height), sizeof(uint16_t)) +
         kPixelPlanePadding;
}

void clear_padding(void* plane, size_t bytes) {
  std::memset(static_cast<char*>(plane) + bytes - kPixelPlanePadding, 0, kPixelPlanePadding);
}

bool has_narrow_block_sums() { return block_size <= kLargestNarrowBlock; }

int32_t** allocate_sum_level(size_t rows, size_t columns) {
  // Slot 0 always exists: it is how the level's data block is found again.
  const size_t slots = rows > 0 ? rows : 1;
  int32_t** row_table =
      static_cast<int32_t**>(allocate_or_exit(slots * sizeof(int32_t*), kInitializeError));
  // One block per level keeps a level's rows evenly spaced for the search.
  int32_t* data = static_cast<int32_t*>(take_retained_block(sum_level_bytes(), kInitializeError));
  row_table[0] = data;
  for (size_t y = 1; y < rows; ++y) row_table[y] = data + y * columns;
  return row_table;
}

void free_sum_level(int32_t** row_table) {
  if (row_table == nullptr) return;
  retain_block(row_table[0], sum_level_bytes());
  std::free(row_table);
}

[[noreturn]] void refuse(const char* message) {
  std::printf("%s", message);
  std::exit(1);
}

// The parameters the sum pyramids and the search can work with; anything else
// ends the process with a message, before the pyramids are allocated.
void check_parameters() {
  top_level = 0;
  int64_t p = 1;
  while (p < block_size) {
    p *= 2;
    ++top_level;
  }
  if (p != block_size) refuse("This program can only deal with 2^n block size.\n");
  if (block_size > kLargestBlockSize)
    refuse("This program can only deal with block sizes up to 2048.\n");
  if (search_range < 0) refuse("This program can only deal with a search range of 0 or more.\n");
}

void allocate_search_scratch() {
  scratch_count = search_threads();
  scratch_table = static_cast<SearchScratch*>(
      allocate_or_exit(static_cast<size_t>(scratch_count) * sizeof(SearchScratch),
                       kInitializeError));
  const size_t cache_bytes =
      saturating_product(reference_cache_size(block_size), sizeof(int32_t));
  // One bit per candidate column, and a spare word for reads that straddle two.
  const size_t mask_words = (static_cast<size_t>(image_width > 0 ? image_width : 0) + 31) / 32 + 1;
  const size_t block_pixels =
      saturating_product(static_cast<size_t>(block_size), static_cast<size_t>(block_size));
  for (int32_t i = 0; i < scratch_count; ++i) {
    scratch_table[i].reference_cache =
        static_cast<int32_t*>(allocate_or_exit(cache_bytes, kInitializeError));
    scratch_table[i].reference_pixels =
        static_cast<uint8_t*>(allocate_or_exit(block_pixels, kInitializeError));
    scratch_table[i].candidate_masks = static_cast<uint32_t*>(
        allocate_or_exit(mask_words * sizeof(uint32_t), kInitializeError));
  }
}

void free_search_scratch() {
  for (int32_t i = 0; i < scratch_count; ++i) {
    std::free(scratch_table[i].reference_cache);
    std::free(scratch_table[i].reference_pixels);
    std::free(scratch_table[i].candidate_masks);
  }
  std::free(scratch_table);
  scratch_table = nullptr;
  scratch_count = 0;
}

}  // namespace

SearchScratch search_scratch(int32_t index) { return scratch_table[index]; }

int32_t scratch_thread_count() { return scratch_count; }

size_t reference_cache_size(int32_t block) {
  // Level k holds (block / 2^k)^2 sums; all levels together stay below 4/3 block^2.
  size_t total = 0;
  for (size_t side = static_cast<size_t>(block); side >= 1; side /= 2) total += side * side;
  return total;
}

void setup_engine(int32_t width, int32_t height, int32_t block, int32_t range) {
  image_width = width;
  image_height = height;
  block_size = block;
  search_range = range;
  block_count = count_blocks(width, height, block);

  block_centres = cleared_field_matrix();
  vector_ends = cleared_field_matrix();
  motion_field = cleared_field_matrix();

  deviation_map = static_cast<float*>(
      allocate_or_exit(saturating_product(plane_size(width, height), sizeof(float)), kSetupError));

  image_pyramid_1 = allocate_image_pyramid(width, height);
  image_pyramid_2 = allocate_image_pyramid(width, height);

  initialize();
  engine_initialized = true;
}

void initialize() {
  check_parameters();

  const size_t levels = static_cast<size_t>(top_level) + 1;
  level_step = static_cast<int32_t*>(allocate_or_exit(levels * sizeof(int32_t), kInitializeError));
  sum_pyramid_1 =
      static_cast<SumPyramid>(allocate_or_exit(levels * sizeof(int32_t**), kInitializeError));
  sum_pyramid_2 =
      static_cast<SumPyramid>(allocate_or_exit(levels * sizeof(int32_t**), kInitializeError));

  discard_retained_blocks_except({sum_level_bytes(), pixel_plane_bytes(), narrow_plane_bytes()});
  const size_t rows = image_height > 0 ? static_cast<size_t>(image_height) : 0;
  const size_t columns = image_width > 0 ? static_cast<size_t>(image_width) : 0;
  for (size_t k = 0; k < levels; ++k) {
    sum_pyramid_1[k] = allocate_sum_level(rows, columns);
    sum_pyramid_2[k] = allocate_sum_level(rows, columns);
  }
  pixel_plane_1 = static_cast<uint8_t*>(take_retained_block(pixel_plane_bytes(), kInitializeError));
  pixel_plane_2 = static_cast<uint8_t*>(take_retained_block(pixel_plane_bytes(), kInitializeError));
  clear_padding(pixel_plane_1, pixel_plane_bytes());
  clear_padding(pixel_plane_2, pixel_plane_bytes());
  if (has_narrow_block_sums()) {
    narrow_block_sums =
        static_cast<uint16_t*>(take_retained_block(narrow_plane_bytes(), kInitializeError));
    clear_padding(narrow_block_sums, narrow_plane_bytes());
    if (top_level >= 1) {
      narrow_quarter_sums =
          static_cast<uint16_t*>(take_retained_block(narrow_plane_bytes(), kInitializeError));
      clear_padding(narrow_quarter_sums, narrow_plane_bytes());
    }
  }
  plane_row_spacing = image_width > 0 ? image_width : 0;
  trim_retained_blocks();
  allocate_search_scratch();

  level_step[0] = 1;
  for (int32_t k = 1; k <= top_level; ++k) level_step[k] = 2 * level_step[k - 1];
}

void free_sum_pyramids() {
  std::free(level_step);
  level_step = nullptr;
  for (int32_t k = 0; k <= top_level; ++k) {
    free_sum_level(sum_pyramid_1[k]);
    free_sum_level(sum_pyramid_2[k]);
  }
  std::free(sum_pyramid_1);
  std::free(sum_pyramid_2);
  sum_pyramid_1 = nullptr;
  sum_pyramid_2 = nullptr;
  retain_block(pixel_plane_1, pixel_plane_bytes());
  retain_block(pixel_plane_2, pixel_plane_bytes());
  pixel_plane_1 = pixel_plane_2 = nullptr;
  if (narrow_block_sums != nullptr) retain_block(narrow_block_sums, narrow_plane_bytes());
  if (narrow_quarter_sums != nullptr) retain_block(narrow_quarter_sums, narrow_plane_bytes());
  narrow_block_sums = narrow_quarter_sums = nullptr;
  free_search_scratch();
}

void release_engine() {
  // A second release, or one without a set-up, has nothing to free.
  if (!engine_initialized) return;
  release_matrix(block_centres, 1, 2, 1, matrix_columns());
  release_matrix(vector_ends, 1, 2, 1, matrix_columns());
  release_matrix(motion_field, 1, 2, 1, matrix_columns());
  block_centres = vector_ends = motion_field = nullptr;

  std::free(deviation_map);
  deviation_map = nullptr;

  free_image_pyramid(image_pyramid_1);
  free_image_pyramid(image_pyramid_2);
  image_pyramid_1 = image_pyramid_2 = nullptr;

  free_sum_pyramids();
  engine_initialized = false;
}

bool is_engine_initialized() { return engine_initialized; }

bool has_block_grid() {
  return engine_initialized && block_size > 0 && image_width >= block_size &&
         image_height >= block_size;
}

bool is_valid_direction(int32_t direction) { return direction == 1 || direction == 2; }

int32_t clamped_block_corner(int32_t centre, int32_t extent) {
  int64_t corner = static_cast<int64_t>(centre) - block_size / 2;
  if (corner < 0) corner = 0;
  if (corner > extent - block_size) corner = extent - block_size;
  return static_cast<int32_t>(corner);
}

int32_t unclamped_block_corner(int32_t centre) {
  const int64_t corner = static_cast<int64_t>(centre) - block_size / 2;
  return static_cast<int32_t>(std::max<int64_t>(corner, INT32_MIN));
}

float** cleared_single_block_result() {
  if (engine_initialized && motion_field != nullptr) {
    motion_field[1][1] = 0.0f;
    motion_field[2][1] = 0.0f;
  }
  return motion_field;
}

uint8_t* pixel_plane_of(SumPyramid pyramid) {
  if (pyramid == nullptr) return nullptr;
  if (pyramid == sum_pyramid_1) return pixel_plane_1;
  if (pyramid == sum_pyramid_2) return pixel_plane_2;
  return nullptr;
}

SearchPyramids pyramids_for_direction(int32_t direction) {
  if (direction == 1)
    return {sum_pyramid_1, sum_pyramid_2, pixel_plane_1, pixel_plane_2, nullptr, nullptr};
  return {sum_pyramid_2, sum_pyramid_1, pixel_plane_2, pixel_plane_1, nullptr, nullptr};
}
