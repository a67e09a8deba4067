// The engine's speed and memory against the plain exhaustive search.
//
//   engine_bench [--quick] [--oracle-limit SECONDS] [--block B] [--range R]
//                [--no-table] [IMAGE1.png IMAGE2.png]
//
// For every block size and search range of the viewer's tool bar it prints the
// time of one job as the viewer runs it (setup_engine, estimate_motion_field,
// release_engine, repeated run after run), the time of the plain exhaustive
// search over the same blocks, their ratio, the one-thread / two-thread ratio
// of the job and the job's peak resident memory; then the viewer's whole run
// (conversion, job, prediction, error, PSNR) against the job alone, a click
// (a single-block job) on large frames and the memory of repeated large jobs.
// It exits with status 1 when any field differs from the exhaustive search.
//
// Without images it uses the real 1280 x 720 pair when present, otherwise a
// synthetic textured pair of that size. --quick is a short smoke run on a
// small synthetic pair. Where the exhaustive search would take longer than
// the oracle limit (60 s by default) its time is estimated from an evenly
// spread subset of blocks and marked "~".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_engine.h"
#include "bench_timing.h"
#include "engine/engine.h"
#include "pipeline/pipeline.h"
#include "support/oracle.h"
#include "imagefile/png_io.h"

namespace {

using bench::Clock;
using bench::median;
using bench::seconds_since;

// ---------------------------------------------------------------------------
// Resident memory, from /proc: the peak since the last reset, and now.

long status_kilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
  return -1;
}

void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_resident_mb() { return status_kilobytes("VmHWM") / 1024.0; }
double resident_mb() { return status_kilobytes("VmRSS") / 1024.0; }

// ---------------------------------------------------------------------------
// Engine jobs

std::vector<Displacement> read_field(float** field, int32_t blocks) {
  std::vector<Displacement> out;
  out.reserve(static_cast<size_t>(blocks));
  for (int32_t k = 1; k <= blocks; ++k)
    out.push_back({static_cast<int32_t>(field[1][k]), static_cast<int32_t>(field[2][k])});
  return out;
}

std::vector<Displacement> field_job(const GreyImage& image1, const GreyImage& image2,
                                    int32_t block, int32_t range) {
  setup_engine(image1.width, image1.height, block, range);
  const int32_t blocks = (image1.width / block) * (image1.height / block);
  std::vector<Displacement> field =
      read_field(estimate_motion_field(image1.data(), image2.data(), 2, 0.0f), blocks);
  release_engine();
  return field;
}

Displacement click_job(const GreyImage& image1, const GreyImage& image2, int32_t block,
                       int32_t range, int32_t x, int32_t y) {
  setup_engine(image1.width, image1.height, block, range);
  float** field = match_single_block(image1.data(), image2.data(), 2, x, y);
  const Displacement d{static_cast<int32_t>(field[1][1]), static_cast<int32_t>(field[2][1])};
  release_engine();
  return d;
}

// Median seconds of `job` over repeated runs after one warm-up run, as the
// viewer repeats jobs: at least 5 runs and about `budget` seconds.
template <typename Job>
double median_seconds(Job job, double budget = 0.5) {
  job();
  std::vector<double> times;
  const Clock::time_point start = Clock::now();
  while (times.size() < 5 || (seconds_since(start) < budget && times.size() < 101)) {
    const Clock::time_point run = Clock::now();
    job();
    times.push_back(seconds_since(run));
  }
  return median(times);
}

// One-thread time of `job` over its two-thread time. Bursts of runs at each
// count take turns, so that whatever else the machine does in the meantime
// weighs on both alike; the first run of a burst, just after the switch, is
// left out, as the viewer repeats jobs at one count.
template <typename Job>
double thread_ratio(Job job, double budget) {
  const int kRunsPerBurst = 4;
  std::vector<double> one;
  std::vector<double> two;
  const Clock::time_point start = Clock::now();
  while (one.size() < 20 || (seconds_since(start) < budget && one.size() < 400)) {
    for (int32_t threads : {1, 2}) {
      set_search_threads(threads);
      std::vector<double>& times = threads == 1 ? one : two;
      job();
      for (int i = 0; i < kRunsPerBurst; ++i) {
        const Clock::time_point run = Clock::now();
        job();
        times.push_back(seconds_since(run));
      }
    }
  }
  set_search_threads(0);
  return median(one) / median(two);
}

// ---------------------------------------------------------------------------
// The exhaustive search, on every block or on an evenly spread subset

struct OracleRun {
  double seconds = 0;  // for the whole frame, measured or estimated
  bool estimated = false;
  bool identical = true;
};

OracleRun exhaustive_run(const GreyImage& image1, const GreyImage& image2, int32_t block,
                         int32_t range, const std::vector<Displacement>& fast,
                         double limit) {
  const int32_t columns = image1.width / block;
  const int32_t blocks = columns * (image1.height / block);
  auto search_block = [&](int32_t k) {
    const int32_t x = (k % columns) * block;
    const int32_t y = (k / columns) * block;
    int32_t found_row = y;
    int32_t found_column = x;
    exhaustive_search(image2, image1, block, range, y, x, y, x, found_row, found_column);
    return Displacement{found_column - x, found_row - y};
  };

  // A first subset tells whether the whole frame fits the limit.
  const int32_t stride = std::max(1, blocks / 48);
  OracleRun run;
  int32_t sampled = 0;
  Clock::time_point start = Clock::now();
  for (int32_t k = 0; k < blocks; k += stride, ++sampled)
    run.identical &= search_block(k) == fast[static_cast<size_t>(k)];
  const double projected = seconds_since(start) * blocks / sampled;
  if (projected > limit) {
    run.seconds = projected;
    run.estimated = true;
    return run;
  }
  start = Clock::now();
  for (int32_t k = 0; k < blocks; ++k)
    run.identical &= search_block(k) == fast[static_cast<size_t>(k)];
  run.seconds = seconds_since(start);
  return run;
}

// ---------------------------------------------------------------------------

bool load_pair(const std::string& path1, const std::string& path2, GreyImage& image1,
               GreyImage& image2) {
  return load_grey_png(path1, image1) && load_grey_png(path2, image2) &&
         image1.width == image2.width && image1.height == image2.height;
}

bool print_table(const GreyImage& image1, const GreyImage& image2,
                 const std::vector<int32_t>& blocks, const std::vector<int32_t>& ranges,
                 double oracle_limit, double thread_budget) {
  std::printf("%4s %5s %10s %13s %9s %9s %9s\n", "B", "R", "job [ms]", "exhaustive [s]",
              "ratio", "1T/2T", "peak [MB]");
  bool all_identical = true;
  for (int32_t block : blocks) {
    for (int32_t range : ranges) {
      set_search_threads(0);
      reset_peak_resident();
      const std::vector<Displacement> fast = field_job(image1, image2, block, range);
      const double job = median_seconds([&] { field_job(image1, image2, block, range); });
      const double peak = peak_resident_mb();

      set_search_threads(1);
      const std::vector<Displacement> one_thread = field_job(image1, image2, block, range);
      set_search_threads(2);
      const std::vector<Displacement> two_threads = field_job(image1, image2, block, range);
      const double one_over_two =
          thread_ratio([&] { field_job(image1, image2, block, range); }, thread_budget);

      const OracleRun oracle = exhaustive_run(image1, image2, block, range, fast, oracle_limit);
      const bool identical = oracle.identical && one_thread == fast && two_threads == fast;
      all_identical &= identical;
      std::printf("%4d %5d %10.2f %1s%12.3f %9.1f %9.2f %9.1f%s\n", block, range, job * 1e3,
                  oracle.estimated ? "~" : "", oracle.seconds, oracle.seconds / job, one_over_two,
                  peak, identical ? "" : "  FIELD DIFFERS");
      std::fflush(stdout);
    }
  }
  return all_identical;
}

RunImages viewer_pair(const RgbImage& rgb1, const RgbImage& rgb2) {
  return RunImages(rgb1.width, rgb1.height, rgb1.pixels, rgb2.pixels);
}

// A grey pair as colour, for the synthetic cases.
RgbImage as_rgb(const GreyImage& grey) {
  RgbImage rgb;
  rgb.width = grey.width;
  rgb.height = grey.height;
  rgb.pixels.resize(3 * grey.pixels.size());
  for (size_t i = 0; i < grey.pixels.size(); ++i)
    rgb.pixels[3 * i] = rgb.pixels[3 * i + 1] = rgb.pixels[3 * i + 2] = grey.pixels[i];
  return rgb;
}

// The viewer's run as its processing cycle times it, against the engine job
// alone on the same intensity planes.
void print_viewer_run(RunImages& pair, int32_t block, int32_t range) {
  PipelineBuffers buffers = pair.View();
  ConvertToIntensity(buffers);
  GreyImage grey1;
  GreyImage grey2;
  grey1.width = grey2.width = buffers.width;
  grey1.height = grey2.height = buffers.height;
  grey1.pixels = pair.grey1;
  grey2.pixels = pair.grey2;
  // Run and job alternate, so that whatever else the machine does weighs on
  // both alike.
  std::vector<double> jobs;
  std::vector<double> runs;
  field_job(grey1, grey2, block, range);
  for (int i = 0; i < 31; ++i) {
    Clock::time_point start = Clock::now();
    field_job(grey1, grey2, block, range);
    jobs.push_back(seconds_since(start));
    start = Clock::now();
    int x = -1;
    int y = -1;
    RunMotionEstimation(TestEngine(), buffers, block, range, &x, &y);
    PredictionPsnr(buffers.rgb2, buffers.prediction, buffers.width, buffers.height);
    runs.push_back(seconds_since(start));
  }
  const double job = median(jobs);
  const double run = median(runs);
  std::printf("viewer run (%d x %d, +-%d): %.2f ms, engine job %.2f ms, ratio %.2f\n", block,
              block, range, run * 1e3, job * 1e3, run / job);
}

void print_clicks(const GreyImage& image1, const GreyImage& image2, bool quick) {
  struct Size {
    int32_t width, height;
  };
  const std::vector<Size> sizes =
      quick ? std::vector<Size>{{640, 360}} : std::vector<Size>{{1920, 1080}, {8000, 8000}};
  for (const Size& size : sizes) {
    const GreyImage large1 = enlarged_image(image1, size.width, size.height);
    const GreyImage large2 = enlarged_image(image2, size.width, size.height);
    const double click = median_seconds(
        [&] { click_job(large1, large2, 16, 32, size.width / 2, size.height / 2); });
    // The viewer converts both colour images again before every click.
    RunImages pair = viewer_pair(as_rgb(large1), as_rgb(large2));
    PipelineBuffers buffers = pair.View();
    const double viewer_click = median_seconds([&] {
      int x = size.width / 2;
      int y = size.height / 2;
      RunMotionEstimation(TestEngine(), buffers, 16, 32, &x, &y);
    });
    std::printf(
        "click (single block, 16 x 16, +-32) on %d x %d: engine job %.3f ms, viewer's whole "
        "click %.3f ms\n",
        size.width, size.height, click * 1e3, viewer_click * 1e3);
  }
}

// Storage that setup_engine sizes: two sum pyramids, three 2 x N matrices,
// the deviation map and two image pyramids.
double sized_storage_mb(int32_t width, int32_t height, int32_t block) {
  int32_t levels = 0;
  while ((1 << levels) < block) ++levels;
  const double plane = static_cast<double>(width) * height;
  const double pyramids = 2.0 * (levels + 1) * plane * 4;
  const double matrices = 3.0 * 2 * (plane / (static_cast<double>(block) * block)) * 4;
  double image_pyramid = plane;  // scratch plane
  for (int32_t w = width, h = height; w > 0 && h > 0; w >>= 1, h >>= 1)
    image_pyramid += 2.0 * w * h;
  return (pyramids + matrices + plane * 4 + 2 * image_pyramid) / (1024.0 * 1024.0);
}

void print_memory(const GreyImage& image1, const GreyImage& image2, bool quick) {
  const int32_t width = quick ? 640 : 1920;
  const int32_t height = quick ? 360 : 1080;
  const int32_t block = 64;
  const int32_t jobs = quick ? 20 : 200;
  const GreyImage large1 = enlarged_image(image1, width, height);
  const GreyImage large2 = enlarged_image(image2, width, height);
  const double before = resident_mb();
  reset_peak_resident();
  field_job(large1, large2, block, 16);
  const double after_first = resident_mb();
  for (int32_t i = 1; i < jobs; ++i) field_job(large1, large2, block, 16);
  const double after_all = resident_mb();
  const double sized = sized_storage_mb(width, height, block);
  const double peak = peak_resident_mb() - before;
  std::printf(
      "memory, %d x %d at %d x %d: sized storage %.1f MB; peak resident above the process's "
      "%.1f MB before the first job %.1f MB (%.1f %% of sized); resident after 1 job %.1f MB, "
      "after %d jobs %.1f MB\n",
      width, height, block, block, sized, before, peak, 100.0 * peak / sized, after_first, jobs,
      after_all);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  double oracle_limit = 60.0;
  int32_t only_block = 0;
  int32_t only_range = -1;
  bool table = true;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--oracle-limit") == 0 && i + 1 < argc) {
      oracle_limit = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--no-table") == 0) {
      table = false;
    } else if (std::strcmp(argv[i], "--block") == 0 && i + 1 < argc) {
      only_block = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--range") == 0 && i + 1 < argc) {
      only_range = std::atoi(argv[++i]);
    } else {
      paths.push_back(argv[i]);
    }
  }

  GreyImage image1;
  GreyImage image2;
  std::string source;
  if (paths.size() == 2) {
    if (!load_pair(paths[0], paths[1], image1, image2)) {
      std::fprintf(stderr, "engine_bench: cannot read a pair of equal size from %s and %s\n",
                   paths[0].c_str(), paths[1].c_str());
      return 2;
    }
    source = paths[0] + " / " + paths[1];
  } else if (!quick && load_pair(shared_data_path("flower_720p_1.png"),
                                 shared_data_path("flower_720p_2.png"), image1, image2)) {
    source = "flower_720p_1/2.png";
  } else {
    const int32_t width = quick ? 352 : 1280;
    const int32_t height = quick ? 288 : 720;
    image1 = textured_image(width, height, 1);
    image2 = shifted_image(image1, 3, -2);
    source = "synthetic textured pair";
  }
  std::printf("pair: %s, %d x %d; threads: %d\n", source.c_str(), image1.width, image1.height,
              search_threads());

  std::vector<int32_t> blocks = quick ? std::vector<int32_t>{8, 16}
                                      : std::vector<int32_t>{8, 16, 32, 64};
  std::vector<int32_t> ranges = quick ? std::vector<int32_t>{8, 32}
                                      : std::vector<int32_t>{8, 16, 32, 64, 128};
  if (only_block > 0) blocks = {only_block};
  if (only_range >= 0) ranges = {only_range};
  const bool identical =
      !table ||
      print_table(image1, image2, blocks, ranges, quick ? 5.0 : oracle_limit, quick ? 0.2 : 1.5);
  // A chosen block size or range asks for that part of the table alone.
  if (only_block == 0 && only_range < 0) {
    RgbImage rgb1;
    RgbImage rgb2;
    const bool real_colour = paths.empty() && !quick &&
                             read_png_rgb(shared_data_path("flower_720p_1.png"), rgb1) &&
                             read_png_rgb(shared_data_path("flower_720p_2.png"), rgb2);
    RunImages pair = real_colour ? viewer_pair(rgb1, rgb2)
                                 : viewer_pair(as_rgb(image1), as_rgb(image2));
    print_viewer_run(pair, 8, 8);
    print_clicks(image1, image2, quick);
    print_memory(image1, image2, quick);
  }
  return identical ? 0 : 1;
}
