// One block's cost surface, as the viewer computes it on every click: the
// median time per cost for the largest window the viewer offers, against
// the 50 ms a click may take on the window's thread. Fails when a cost is
// over it (not with --quick, a smoke run on a small pair).
//   surface_bench [--quick]
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "bench_timing.h"
#include "engine/cost_surface.h"
#include "support/oracle.h"

namespace {

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int width = quick ? 320 : 1920, height = quick ? 240 : 1080;
  const GreyImage image1 = textured_image(width, height, 1);
  const GreyImage image2 = shifted_image(image1, 3, -2);
  const double goal_ms = 50.0;
  struct Size {
    int block, range;
  };
  const Size sizes[] = {{16, 16}, {64, 128}};
  std::printf("cost surface of one block in the middle of a %d x %d pair\n", width, height);
  // The processor time of the computing thread as well: the machine may be
  // shared, and a click's computation runs on one thread.
  std::printf("%-6s %6s %6s %10s %12s %12s\n", "cost", "block", "range", "costs", "median ms",
              "thread ms");
  bool all_ok = true;
  for (const Size& size : sizes)
    for (quenby::Cost cost : {quenby::Cost::sad, quenby::Cost::ssd, quenby::Cost::satd}) {
      quenby::CostSurface surface;
      const int x = (width / 2) / size.block * size.block,
                y = (height / 2) / size.block * size.block;
      bool ok = true;
      std::vector<double> processor;
      const double seconds = bench::median_seconds(
          [] {},
          [&] {
            const double before = thread_seconds();
            ok = quenby::compute_cost_surface(cost, image2.data(), image1.data(), width, height,
                                              size.block, size.range, x, y, surface)
                     .ok();
            processor.push_back(thread_seconds() - before);
          },
          quick ? 0.2 : 2.0);
      all_ok = all_ok && ok;
      const int side = 2 * size.range + 1;
      const double cpu_ms = bench::median(processor) * 1000.0;
      std::printf("%-6s %6d %6d %10d %12.1f %12.1f%s\n", quenby::cost_name(cost), size.block,
                  size.range, side * side, seconds * 1000.0, cpu_ms,
                  cpu_ms > goal_ms ? "  over the goal" : "");
      all_ok = all_ok && (quick || cpu_ms <= goal_ms);
    }
  return all_ok ? 0 : 1;
}
