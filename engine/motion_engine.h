// Quenby motion estimation engine as a library.
//
// All state of a job lives in one MotionEngine that the caller owns: the
// parameters, both sum pyramids with their pixel planes and 16-bit levels,
// the per-thread scratch, the storage kept between jobs and the worker
// threads. Two engines share nothing mutable, so two jobs may run at once on
// two engines. A job is
//   quenby::MotionEngine engine;
//   quenby::EngineJob job(engine, W, H, B, R);   // or engine.setup(...)
//   if (!job.status()) { report job.status().message }
//   engine.estimate_motion_field(image1, image2, 2, 0.0f);
//   for (const quenby::FieldBlock& b : engine.field()) ...
// Failures come back as an EngineStatus carrying the message to print; the
// library never ends the process.
//
// Conventions: pixel positions are 0-based (x = column, y = row); matrix
// indices are 1-based and in every two-row matrix row 1 holds x, row 2 holds y.
#ifndef QUENBY_ENGINE_MOTION_ENGINE_H
#define QUENBY_ENGINE_MOTION_ENGINE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine_types.h"

namespace quenby {

enum class EngineError {
  none,
  block_size_not_power_of_two,
  block_size_too_large,
  negative_search_range,
  out_of_memory,
  satd_block_too_small,
  block_outside_image,
  surface_too_large,
};

// What went wrong, with the message the engine's command-line users print.
struct EngineStatus {
  EngineError error = EngineError::none;
  const char* message = "";
  bool ok() const { return error == EngineError::none; }
  explicit operator bool() const { return ok(); }
};

// How finely the search places a match: the number of steps per pixel. At
// half and quarter precision the search is exact over every fractional
// position of the window (H.264's luma interpolation between pixels), and
// displacements count in steps: FieldBlock's dx = -5 at quarter precision is
// -1.25 pixels.
enum class Precision : int32_t { full = 1, half = 2, quarter = 4 };

// What a match costs: the sum of absolute differences, of squared
// differences, or of the 4 x 4 Hadamard transforms' absolute values halved
// (SATD, blocks of 4 x 4 pixels and more). The search is exact for each.
enum class Cost : int32_t { sad, ssd, satd };

// The cost of a block (block x block pixels, row after row) against the block
// whose top-left corner is (x, y) in a plane whose rows lie `stride` bytes
// apart: what the search minimises, for callers that score vectors of their
// own (heuristics, refinement, smoothed fields). SATD needs block >= 4.
int32_t match_cost(Cost cost, const uint8_t* pixels, const uint8_t* plane, int32_t stride,
                   int32_t block, int32_t y, int32_t x);

// "sad", "ssd", "satd"; "full", "half", "quarter".
const char* cost_name(Cost cost);
const char* precision_name(Precision precision);

struct EngineOptions {
  // Threads of full-frame estimation. 0 follows QUENBY_THREADS when it holds a
  // positive number, otherwise the processors this process may run on.
  int32_t threads = 0;
  // The plain kernels instead of the fastest the processor has (results are
  // identical). Defaults to QUENBY_KERNELS=plain.
  bool plain_kernels = false;
  // Count the search's work (counters()). Costs nothing when off.
  bool count_work = false;
  // Precision of the matching calls; full gives the whole-pixel search.
  Precision precision = Precision::full;
  // Cost of the matching calls; FieldBlock::sad then holds this cost.
  Cost cost = Cost::sad;
};
// Options with plain_kernels read from the environment.
EngineOptions default_engine_options();

// The thread count that EngineOptions::threads = 0 gives.
int32_t automatic_thread_count();

// The sizes a field of whole blocks was found for, which is all that
// smoothing and plotting it need: no job.
struct FieldGeometry {
  int32_t width;
  int32_t height;
  int32_t block;
};

// Vector-median smoothing of `field` (rows 1..2, columns 1..blocks in raster
// order), as smooth_motion_field() does it; fails only for want of memory.
EngineStatus smooth_field(float** field, const FieldGeometry& geometry);

// The field drawn as plot_motion_field() draws it, into a plane of
// width x height bytes.
void plot_field(float** field, const FieldGeometry& geometry, unsigned char* plane, bool clear);

// One whole block of a full-frame field: its top-left corner, where its match
// lies relative to it (in steps of the job's precision: pixels at full
// precision, quarters of a pixel at quarter precision), and the SAD of that
// match on the two images (on the interpolated samples between pixels).
struct FieldBlock {
  int32_t x;
  int32_t y;
  int32_t dx;
  int32_t dy;
  int32_t sad;
};

// Work of one full-frame search, as the search does it. Levels are those of
// the sum pyramid, top_level (whole-block sums) down to 0 (pixels).
struct SearchCounters {
  enum { kMaxLevels = 16 };
  // Candidate positions that reached a level and were rejected there. When
  // `fused_top_levels` holds, the two coarsest levels are tested in one pass
  // and counted at the top level together. A level the search skips
  // reaches nothing.
  uint64_t reached[kMaxLevels] = {};
  uint64_t rejected[kMaxLevels] = {};
  bool fused_top_levels = false;
  // Pixel SADs computed, the starting points included (a pass over eight
  // neighbouring candidates counts eight).
  uint64_t pixel_sads = 0;
  // Candidate positions in the windows of the searched blocks.
  uint64_t window_positions = 0;
  int32_t searched_blocks = 0;
  // Per whole block in raster order: candidates that passed the row filter
  // (the whole-block test, and the quarter test when fused), 0 for a block
  // the threshold skipped.
  std::vector<uint32_t> block_work;

  void add(const SearchCounters& other);
};

// Lets another thread follow and stop a full-frame search: the search counts
// the rows of blocks it has finished and, once `stop` holds, begins no
// further row, so its field is then incomplete and must be thrown away.
// Checked between rows only: a search left running gives the exact field.
struct SearchWatch {
  std::atomic<int32_t> rows_done{0};
  std::atomic<bool> stop{false};
};

class WorkerPool;
class RetainedBlocks;
struct SearchKernels;
struct SearchScratch;
struct SearchPyramids;
struct SearchWindow;
struct PixelRect;
struct SearchGeometry;
struct SearchPhase;
struct FoundMatch;
struct QuarterTiles;
struct TiledSums;
struct TiledReference;

class MotionEngine {
 public:
  explicit MotionEngine(const EngineOptions& options = default_engine_options());
  ~MotionEngine();
  MotionEngine(const MotionEngine&) = delete;
  MotionEngine& operator=(const MotionEngine&) = delete;

  // Allocates every array of a job for this image size, block size and
  // search range. A refused set-up leaves the engine released.
  EngineStatus setup(int32_t width, int32_t height, int32_t block, int32_t range);
  // Frees the job's storage (large blocks are kept for the next job of the
  // same size). A second release does nothing.
  void release();
  bool is_set_up() const { return engine_initialized; }

  // Engines that exist in this process now: each may keep a job's storage,
  // which a caller's memory budget must count.
  static int32_t live_count();

  // Bytes a job of these parameters allocates, the blocks kept between jobs
  // included (an upper bound of its heap growth).
  static size_t bytes_for(int32_t width, int32_t height, int32_t block, int32_t range,
                          int32_t threads);
  static size_t bytes_for(int32_t width, int32_t height, int32_t block, int32_t range,
                          int32_t threads, Precision precision, Cost cost = Cost::sad);

  const EngineOptions& options() const { return options_; }
  void set_threads(int32_t threads);  // takes effect at the next setup()
  void set_plain_kernels(bool plain);
  void set_count_work(bool count);
  // Takes effect at the next setup(), which allocates what the precision needs.
  void set_precision(Precision precision);
  void set_cost(Cost cost);  // takes effect at the next setup()
  Cost cost() const { return engine_initialized ? job_cost_ : options_.cost; }
  // The set-up job's precision (the options' until the first setup()).
  Precision precision() const { return engine_initialized ? job_precision_ : options_.precision; }
  // Steps per pixel of the set-up job: 1, 2 or 4.
  int32_t steps_per_pixel() const { return static_cast<int32_t>(precision()); }
  int32_t threads() const;
  // The next full-frame searches report to `watch` (null: to nobody); the
  // caller keeps it alive while they run.
  void watch_search(SearchWatch* watch) { watch_ = watch; }
  // Makes this engine's search use `kernels` (null: as the options say).
  void use_kernels(const SearchKernels* kernels) { kernels_override_ = kernels; }

  // Block sum pyramid and BSP search (see the facade's documentation).
  void build_sum_pyramid(const unsigned char* image, SumPyramid pyramid);
  void bsp_search(int32_t row, int32_t column, int32_t& found_row, int32_t& found_column,
                  SumPyramid reference, SumPyramid candidate);
  void bsp_search_around(int32_t row, int32_t column, int32_t centre_row,
                         int32_t centre_column, int32_t& found_row, int32_t& found_column,
                         SumPyramid reference, SumPyramid candidate);

  // Matching. direction 1: blocks of image 1 searched in image 2;
  //           direction 2: blocks of image 2 searched in image 1.
  // Each returns motion_field. Full-frame estimation also fills field(), and
  // single-block matching single_match(). At half or quarter precision
  // motion_field holds the displacements in pixels (multiples of 1/2 or 1/4,
  // exact in a float), field() and single_match() in steps; full-frame
  // estimation then leaves the candidate image's sum pyramid holding the
  // last searched phase plane, not the image, and a SearchWatch hears the
  // rows of that last plane's pass only.
  float** match_single_block(const unsigned char* image1, const unsigned char* image2,
                             int32_t direction, int32_t centre_x, int32_t centre_y);
  float** estimate_motion_field(const unsigned char* image1, const unsigned char* image2,
                                int32_t direction, float deviation_threshold);
  float** match_hierarchical(const unsigned char* image1, const unsigned char* image2,
                             int32_t direction, int32_t centre_x, int32_t centre_y,
                             int32_t levels);
  // Vector-median smoothing of `field` in place; fails only for want of memory.
  EngineStatus smooth_motion_field(float** field);

  void compute_deviation_map(const unsigned char* image, float* map);
  void compute_local_deviation(const unsigned char* image, float* out);

  float** compute_block_centres();
  float** compute_vector_ends(float** field);
  void plot_motion_field(float** field, unsigned char* plane, bool clear);

  // The last full-frame field, whole blocks in raster order, with SADs on the
  // images that estimate_motion_field() was given (after smoothing, call
  // refresh_field() to bring it in line with motion_field; at fractional
  // precision or another cost it rounds the matrix to the nearest step,
  // keeps the block it reads inside the picture and scores the job's cost).
  const std::vector<FieldBlock>& field() const { return field_; }
  // The last single-block match: the matched block's corner, its
  // displacement in steps and its SAD.
  const FieldBlock& single_match() const { return single_match_; }
  int32_t grid_columns() const;
  int32_t grid_rows() const;
  // Rebuilds field() from `matrix` (for example a smoothed motion_field) and
  // the two images, direction as given to the search.
  void refresh_field(float** matrix, const unsigned char* image1, const unsigned char* image2,
                     int32_t direction);

  // The last full-frame search's counters; empty unless counting is on.
  const SearchCounters& counters() const { return counters_; }

  // ---- The context as the document names it. Read it; the engine writes it.
  int32_t image_width = 0;
  int32_t image_height = 0;
  int32_t block_size = 0;
  int32_t search_range = 0;
  int32_t block_count = 0;  // (W * H) / (B * B): columns of the matrices below
  int32_t top_level = 0;    // log2(block_size)
  int32_t* level_step = nullptr;  // level_step[k] = 2^k, k = 0..top_level
  SumPyramid sum_pyramid_1 = nullptr;
  SumPyramid sum_pyramid_2 = nullptr;
  float** block_centres = nullptr;  // 2 x block_count
  float** vector_ends = nullptr;    // 2 x block_count
  float** motion_field = nullptr;   // 2 x block_count: row 1 = dx, row 2 = dy
  float* deviation_map = nullptr;   // W * H working values of the estimator
  ImagePyramid* image_pyramid_1 = nullptr;
  ImagePyramid* image_pyramid_2 = nullptr;
  bool engine_initialized = false;

  // ---- Internals shared by the engine's sources.
  SearchScratch* scratch(int32_t index) const;
  int32_t scratch_thread_count() const { return scratch_count_; }
  SearchPyramids pyramids_for_direction(int32_t direction) const;
  SearchGeometry geometry() const;
  // Runs work(index) for index = 0..count-1 on this engine's workers, index 0
  // on the calling thread.
  void run_in_parallel(int32_t count, void (*work)(int32_t index, void* context), void* context);
  template <typename Work>
  void run_in_parallel(int32_t count, Work& work) {
    run_in_parallel(
        count, [](int32_t index, void* context) { (*static_cast<Work*>(context))(index); },
        &work);
  }

 private:
  EngineStatus allocate_job();
  EngineStatus allocate_sum_pyramids();
  EngineStatus allocate_search_scratch();
  EngineStatus reserve_field();
  void clear_counters();
  void free_search_scratch();
  void free_sum_pyramids();
  void free_job();
  bool has_block_grid() const;
  float** cleared_single_block_result();
  void build_sum_pyramid_region(const unsigned char* image, SumPyramid pyramid,
                                const PixelRect& rect, int32_t width);
  void build_sum_pyramid_in_parallel(const unsigned char* image, SumPyramid pyramid);
  void build_narrow_block_sums(SumPyramid pyramid);
  bool has_search_sums() const;
  void build_search_sums_in_parallel(SumPyramid pyramid);
  uint8_t* pixel_plane_of(SumPyramid pyramid) const;
  bool measure_block_deviations(const unsigned char* image, float* map);
  void fill_field(const unsigned char* image1, const unsigned char* image2, int32_t direction);
  int32_t block_cost_at(const unsigned char* blocks, const unsigned char* searched, int32_t x,
                        int32_t y, int32_t dx, int32_t dy);
  EngineStatus allocate_fractional_planes();
  void free_fractional_planes();
  void interpolate_half_samples_in_parallel(const unsigned char* image);
  bool build_quarter_tiles_in_parallel(QuarterTiles& tiles);
  // The tiled sums of a phase plane and the ranges of its quarter sums over
  // the tiles; false when this job has no tiled planes.
  // Whether phase planes are searched on tiled sums: the counted search
  // keeps the row-by-row scan, whose work the counters describe.
  bool searches_tiled_sums() const { return tiled_fours_ != nullptr && !options_.count_work; }
  bool build_tiled_sums_in_parallel(const uint8_t* plane, TiledSums& sums, QuarterTiles& tiles);
  // Every block's own sums for the search on tiled sums, from its image.
  void build_tiled_references_in_parallel(const unsigned char* image);
  void interpolate_phase_plane_in_parallel(const unsigned char* image, const SearchPhase& phase,
                                           uint8_t* plane);
  void search_fractional_phases(const unsigned char* candidate_image, SearchPyramids pyramids,
                                bool skip_low_texture, float deviation_threshold);
  void estimate_field_with_cost(const unsigned char* reference_image,
                                const unsigned char* candidate_image, SearchPyramids pyramids,
                                bool skip_low_texture, float deviation_threshold);
  FoundMatch match_single_block_with_cost(const unsigned char* reference_image,
                                          const unsigned char* candidate_image,
                                          const SearchPyramids& pyramids, int32_t x0,
                                          int32_t y0, const SearchWindow& window);
  FoundMatch match_single_block_fractions(const unsigned char* candidate_image,
                                          const SearchPyramids& pyramids, int32_t x0,
                                          int32_t y0, const SearchWindow& window,
                                          const FoundMatch& whole_pixel_best);

  EngineOptions options_;
  const SearchKernels* kernels_override_ = nullptr;
  SearchWatch* watch_ = nullptr;
  uint8_t* pixel_plane_1_ = nullptr;
  uint8_t* pixel_plane_2_ = nullptr;
  int32_t plane_row_spacing_ = 0;
  uint16_t* narrow_block_sums_ = nullptr;
  uint16_t* narrow_quarter_sums_ = nullptr;
  SearchScratch* scratch_table_ = nullptr;
  int32_t scratch_count_ = 0;
  std::unique_ptr<RetainedBlocks> retained_;
  std::unique_ptr<WorkerPool> pool_;
  std::vector<FieldBlock> field_;
  FieldBlock single_match_ = {};
  SearchCounters counters_;
  // Fractional jobs: the half samples of the searched image and one phase
  // plane at a time.
  Precision job_precision_ = Precision::full;
  Cost job_cost_ = Cost::sad;
  uint8_t* half_b_ = nullptr;
  uint8_t* half_h_ = nullptr;
  uint8_t* half_j_ = nullptr;
  int16_t* row_taps_ = nullptr;
  uint8_t* phase_plane_ = nullptr;
  // The phase planes' quarter-block sums over tiles of candidates.
  uint16_t* quarter_tile_min_ = nullptr;
  uint16_t* quarter_tile_max_ = nullptr;
  // The phase planes' sums in tiles, for 8 x 8 and 16 x 16 blocks.
  uint16_t* tiled_fours_ = nullptr;
  uint16_t* tiled_quarters_ = nullptr;
  TiledReference* tiled_references_ = nullptr;  // one per block
};

// One job for the length of a scope: set-up on entry, release on exit, also
// when an exception leaves the scope.
class EngineJob {
 public:
  EngineJob(MotionEngine& engine, int32_t width, int32_t height, int32_t block, int32_t range)
      : engine_(engine), status_(engine.setup(width, height, block, range)) {}
  ~EngineJob() { engine_.release(); }
  EngineJob(const EngineJob&) = delete;
  EngineJob& operator=(const EngineJob&) = delete;
  const EngineStatus& status() const { return status_; }

 private:
  MotionEngine& engine_;
  EngineStatus status_;
};

}  // namespace quenby

#endif  // QUENBY_ENGINE_MOTION_ENGINE_H
