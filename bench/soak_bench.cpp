// A long session in one process: quenby-batch's --out on a 30-frame 720p
// clip, 20 times over into the same folder (each a rerun with --overwrite),
// run in-process as tests run it. Resident memory and open file
// descriptors must stay flat: what a run takes, it gives back.
//   build/bench/soak_bench [--quick] [--runs N]
// bench/soak_python.py does the same for the Python module's export_pair
// from four threads.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "pipeline/memory_rule.h"
#include "support/clip_writer.h"
#include "process_usage.h"

namespace {

// AddressSanitizer keeps freed memory in quarantine, so resident memory
// says nothing there; the descriptors still must come back.
#if defined(__SANITIZE_ADDRESS__)
const bool kMemoryJudged = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool kMemoryJudged = false;
#else
const bool kMemoryJudged = true;
#endif
#else
const bool kMemoryJudged = true;
#endif

// Memory may settle over the first runs (the allocator's pools, the
// engine's storage at its largest); after that it stays within this.
const double kFlatMegabytes = 16.0;

}  // namespace

int main(int argc, char** argv) {
  int runs = 20, width = 1280, height = 720;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      runs = 4;
      width = 320;
      height = 240;
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: soak_bench [--quick] [--runs N]\n");
      return 2;
    }
  }
  KeepLargeBuffersMapped();  // as the programs do
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quenby_soak_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  SyntheticMedia media;
  media.muxer = "yuv4mpegpipe";
  media.encoder = "wrapped_avframe";
  media.pixelFormat = "yuv420p";
  media.width = width;
  media.height = height;
  media.frames = 30;
  const std::string clip = (folder / "clip30.y4m").string();
  if (!WriteSyntheticMedia(media, clip)) {
    std::fprintf(stderr, "soak_bench: FFmpeg cannot write %s\n", clip.c_str());
    return 1;
  }
  const std::string out = (folder / "out").string();
  const std::vector<std::string> args = {clip, "-b", "16", "-r", "16", "--out", out, "--overwrite"};
  const double rssBefore = bench::resident_megabytes();
  const int fdsBefore = bench::open_descriptors();
  std::vector<double> rss;
  std::vector<int> fds;
  for (int run = 0; run < runs; ++run) {
    std::ostringstream text, errors;
    const int status = RunBatch(args, text, errors, false);
    if (status != kBatchSuccess) {
      std::fprintf(stderr, "soak_bench: run %d gave status %d: %s\n", run + 1, status,
                   errors.str().c_str());
      std::filesystem::remove_all(folder);
      return 1;
    }
    rss.push_back(bench::resident_megabytes());
    fds.push_back(bench::open_descriptors());
  }
  std::filesystem::remove_all(folder);
  // Flat: after the second run, memory within kFlatMegabytes of it and the
  // descriptors those open before the first.
  const size_t settled = runs > 1 ? 1 : 0;
  double most = rss[settled];
  int mostFds = fdsBefore;
  for (size_t i = settled; i < rss.size(); ++i) most = std::max(most, rss[i]);
  for (int n : fds) mostFds = std::max(mostFds, n);
  const bool memoryFlat = !kMemoryJudged || most - rss[settled] <= kFlatMegabytes;
  const bool descriptorsFlat = fds.back() == fdsBefore;
  std::printf("soak, quenby-batch --out on a %d-frame %d x %d clip at 16 x 16, +-16, %d runs in one "
              "process: resident %.0f MB before, %.0f MB after run %zu, %.0f MB after run %d (at "
              "most %.0f MB; goal: within %.0f MB of run %zu: %s); open descriptors %d before, %d "
              "after (at most %d; goal: as before: %s)\n",
              media.frames, width, height, runs, rssBefore, rss[settled], settled + 1, rss.back(),
              runs, most, kFlatMegabytes, settled + 1,
              !kMemoryJudged ? "not judged under AddressSanitizer" : memoryFlat ? "met" : "MISSED",
              fdsBefore,
              fds.back(), mostFds, descriptorsFlat ? "met" : "MISSED");
  return memoryFlat && descriptorsFlat ? 0 : 1;
}
