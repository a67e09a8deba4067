// Times full-frame estimation against the plain exhaustive search on the same
// pair, for every block size and search range of the viewer's tool bar, and
// checks that both give the same field.
//
//   engine_bench [--quick] [IMAGE1.png IMAGE2.png]
//
// Without images it uses the real 1280 x 720 pair when present, otherwise a
// synthetic textured pair of that size. --quick uses a 352 x 288 synthetic pair.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/oracle.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<Displacement> engine_field(const GreyImage& image1, const GreyImage& image2,
                                       int32_t block, int32_t range, double& seconds) {
  // Best of a few runs: the engine is fast enough for the clock's noise to matter.
  seconds = 1e30;
  std::vector<Displacement> field;
  for (int run = 0; run < 3; ++run) {
    const Clock::time_point start = Clock::now();
    setup_engine(image1.width, image1.height, block, range);
    float** f = estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
    field.clear();
    const int32_t blocks = (image1.width / block) * (image1.height / block);
    for (int32_t k = 1; k <= blocks; ++k)
      field.push_back({static_cast<int32_t>(f[1][k]), static_cast<int32_t>(f[2][k])});
    release_engine();
    seconds = std::min(seconds, seconds_since(start));
  }
  return field;
}

bool load_pair(const std::string& path1, const std::string& path2, GreyImage& image1,
               GreyImage& image2) {
  return load_grey_png(path1, image1) && load_grey_png(path2, image2) &&
         image1.width == image2.width && image1.height == image2.height;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0)
      quick = true;
    else
      paths.push_back(argv[i]);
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
  std::printf("pair: %s, %d x %d\n", source.c_str(), image1.width, image1.height);
  std::printf("%4s %4s %12s %12s %8s %s\n", "B", "R", "engine [s]", "oracle [s]", "ratio",
              "identical");

  bool all_identical = true;
  for (int32_t block : {8, 16, 32, 64}) {
    for (int32_t range : {8, 16, 32}) {
      double engine_seconds = 0;
      const std::vector<Displacement> fast =
          engine_field(image1, image2, block, range, engine_seconds);
      const Clock::time_point start = Clock::now();
      const std::vector<Displacement> plain =
          exhaustive_motion_field(image1, image2, block, range, 2);
      const double oracle_seconds = seconds_since(start);
      const bool identical = fast == plain;
      all_identical &= identical;
      std::printf("%4d %4d %12.4f %12.4f %8.1f %s\n", block, range, engine_seconds,
                  oracle_seconds, oracle_seconds / engine_seconds, identical ? "yes" : "NO");
      std::fflush(stdout);
    }
  }
  return all_identical ? 0 : 1;
}
