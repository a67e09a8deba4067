// The search heuristics' speed against FFmpeg's mestimate filter running the
// same method on the same frames, and against the exact search.
//
//   methods_bench [--quick] [IMAGE1.png IMAGE2.png]
//
// One row per method at 16 x 16 blocks and +-16: our time for the field of
// image 1's blocks searched in image 2, the filter's time for the same field,
// their ratio, and the exact search's time (the engine, on its default
// threads and on one) against ours. Times are medians of repeated runs.
//
// The filter searches each frame both ways: for the first frame of a pair
// also in itself, where most methods stop at once. Its time for the one
// field is taken as its time on the pair less half its time on the first
// frame twice over (two searches of a frame in itself).
//
// Every field is also compared with the filter's; any difference exits with
// status 1. Without images it uses the real 1280 x 720 pair when present,
// otherwise a synthetic textured pair of that size; --quick is a short smoke
// run on a small synthetic pair.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "engine/motion_engine.h"
#include "mestimate_filter.h"
#include "methods/methods.h"
#include "support/oracle.h"

namespace {

using bench::median_seconds;

constexpr int kBlock = 16;
constexpr int kRange = 16;

// The filter's time for its frame 0 once `second` follows `first`.
double filter_seconds(const std::string& method, const GreyImage& first, const GreyImage& second,
                      double budget, std::string& error) {
  MestimateFilter filter;
  std::vector<MethodVector> field;
  return median_seconds(
      [&] {
        error = filter.Open(method, kBlock, kRange, first.width, first.height);
        if (error.empty()) error = filter.Push(first.data());
      },
      [&] {
        if (!error.empty()) return;
        error = filter.Push(second.data());
        if (error.empty() && !filter.Pull(field)) error = "the filter gave no frame";
      },
      budget);
}

// The exact search's time on its own engine with `threads` threads (0: the
// engine's default), which `threads_used` reports.
double exact_seconds(const GreyImage& first, const GreyImage& second, int threads,
                     double budget, int& threads_used) {
  quenby::EngineOptions options = quenby::default_engine_options();
  options.threads = threads;
  quenby::MotionEngine engine(options);
  quenby::EngineJob job(engine, first.width, first.height, kBlock, kRange);
  if (!job.status()) {
    std::fprintf(stderr, "methods_bench: %s\n", job.status().message);
    std::exit(2);
  }
  threads_used = engine.threads();
  return median_seconds(
      [] {}, [&] { engine.estimate_motion_field(first.data(), second.data(), 1, 0.0f); },
      budget);
}

bool load_pair(int argc, char** argv, bool quick, GreyImage& first, GreyImage& second,
               std::string& name) {
  if (argc == 2) {
    name = std::string(argv[0]) + ", " + argv[1];
    return load_grey_png(argv[0], first) && load_grey_png(argv[1], second);
  }
  if (!quick && load_grey_png(shared_data_path("flower_720p_1.png"), first) &&
      load_grey_png(shared_data_path("flower_720p_2.png"), second)) {
    name = "flower_720p_1/2.png";
    return true;
  }
  const int width = quick ? 192 : 1280, height = quick ? 128 : 720;
  first = textured_image(width, height, 7);
  second = shifted_image(first, 3, -2);
  name = "synthetic textured pair";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::vector<char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0)
      quick = true;
    else
      files.push_back(argv[i]);
  }
  GreyImage first, second;
  std::string name;
  if ((files.size() != 0 && files.size() != 2) ||
      !load_pair(static_cast<int>(files.size()), files.data(), quick, first, second, name)) {
    std::fprintf(stderr, "usage: methods_bench [--quick] [IMAGE1.png IMAGE2.png]\n");
    return 2;
  }
  if (first.width != second.width || first.height != second.height ||
      first.width % kBlock != 0 || first.height % kBlock != 0) {
    std::fprintf(stderr, "methods_bench: the images need one size that %d divides\n", kBlock);
    return 2;
  }
  const double budget = quick ? 0.0 : 1.0;
  int threads = 0, one = 0;
  const double exact = exact_seconds(first, second, 0, budget, threads);
  const double exact_one = exact_seconds(first, second, 1, budget, one);
  std::printf("pair: %s, %d x %d; %d x %d blocks, +-%d; exact search %.2f ms (%d threads), "
              "%.2f ms (1 thread)\n",
              name.c_str(), first.width, first.height, kBlock, kBlock, kRange, 1000.0 * exact,
              threads, 1000.0 * exact_one);
  std::printf("%-6s %10s %12s %13s %13s %14s %8s\n", "method", "ours [ms]", "filter [ms]",
              "filter/ours", "exact/ours", "exact1T/ours", "fields");
  int status = 0;
  for (SearchMethod method : HeuristicMethods()) {
    const std::string method_name = SearchMethodName(method);
    MethodSearcher searcher(method, kBlock, kRange);
    std::vector<MethodVector> ours;
    const double own = median_seconds(
        [&] { searcher.Forget(); },
        [&] {
          ours = searcher.Search(first.data(), second.data(), first.width, first.height).vectors;
        },
        budget);
    if (method == SearchMethod::kArps || method == SearchMethod::kSe3ss) {  // not in the filter
      std::printf("%-6s %10.2f %12s %13s %13.2f %14.2f %8s\n", method_name.c_str(),
                  1000.0 * own, "-", "-", exact / own, exact_one / own, "-");
      continue;
    }
    std::string error;
    const double pair = filter_seconds(method_name, first, second, budget, error);
    const double self =
        error.empty() ? filter_seconds(method_name, first, first, budget, error) : 0.0;
    std::vector<std::vector<MethodVector>> theirs;
    if (error.empty())
      theirs = MestimateFields(method_name, kBlock, kRange, first.width, first.height,
                               {first.data(), second.data()}, error);
    if (!error.empty()) {
      std::fprintf(stderr, "methods_bench: %s: %s\n", method_name.c_str(), error.c_str());
      return 2;
    }
    const bool equal = theirs.size() == 1 && theirs[0] == ours;
    if (!equal) status = 1;
    const double filter = pair - self / 2.0;
    std::printf("%-6s %10.2f %12.2f %13.2f %13.2f %14.2f %8s\n", method_name.c_str(),
                1000.0 * own, 1000.0 * filter, filter / own, exact / own, exact_one / own,
                equal ? "equal" : "DIFFER");
  }
  return status;
}
