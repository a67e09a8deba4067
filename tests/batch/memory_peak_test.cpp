// The memory rule against the peak memory quenby-batch really uses: the
// estimate must never fall below it, at the smallest blocks too.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/memory_rule.h"
#include "support/rgb_fixtures.h"

namespace {

// Peak resident bytes of one quenby-batch run in a child process.
uint64_t PeakBytesOfRun(const std::vector<std::string>& args) {
  // Text still buffered here would be copied into the child by fork, and the child's freopen would
  // flush that copy too, so earlier test output would appear twice.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    // The pointers lead into the strings of args, which stay alive in the child until execv
    // replaces it; the closing null pointer marks the end of the list.
    std::vector<char*> argv = {const_cast<char*>(QUENBY_BATCH_PROGRAM)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Only stdout is silenced, so a failing run still shows its message on stderr.
    std::freopen("/dev/null", "w", stdout);
    execv(QUENBY_BATCH_PROGRAM, argv.data());
    // Reached only when execv fails. _exit skips the exit handlers copied from the test process,
    // and the non-zero status makes the parent return 0.
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would hold the largest of all
  // children waited for so far.
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return 0;
  // Linux gives ru_maxrss in kilobytes: 5000 becomes 5,120,000 bytes.
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace

TEST(MemoryRule, EstimateIsNotBelowTheMeasuredPeak) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine are not the program's";
#endif
  const int width = 768, height = 512;
  const std::vector<RgbImage> frames = PanningFrames(2, width, height);
  const std::string a = WritePng("peak_1.png", frames[0]);
  const std::string b = WritePng("peak_2.png", frames[1]);
  // The tiny pair runs with the same options and stands for what the program costs at almost no
  // picture size. 64 x 64 still holds one whole block at the largest size tried.
  const std::vector<RgbImage> tiny = PanningFrames(2, 64, 64);
  const std::string tinyA = WritePng("peak_tiny_1.png", tiny[0]);
  const std::string tinyB = WritePng("peak_tiny_2.png", tiny[1]);
  // 768 x 512 pixels make 393,216 blocks at size 1 but only 96 at size 64, so memory kept per
  // block weighs most at size 1.
  for (int block : {1, 8, 64}) {
    for (bool withOut : {false, true}) {
      SCOPED_TRACE(std::to_string(block) + (withOut ? " with --out" : ""));
      std::vector<std::string> options = {"-b", std::to_string(block), "-r", "1"};
      // The big and the small run write to the same folder at every block size, hence --overwrite.
      if (withOut) options.insert(options.end(), {"--out", TempPath("peak_out"), "--overwrite"});
      std::vector<std::string> big = {a, b}, small = {tinyA, tinyB};
      big.insert(big.end(), options.begin(), options.end());
      small.insert(small.end(), options.begin(), options.end());
      const uint64_t peak = PeakBytesOfRun(big);
      const uint64_t base = PeakBytesOfRun(small);
      ASSERT_GT(peak, base);
      RunExtras extras;
      extras.exports = withOut;
      const uint64_t estimate = RunMemoryBytes(width, height, block, extras);
      std::printf("B = %d%s: measured %.1f MB above the baseline, estimate %.1f MB\n", block,
                  withOut ? " with --out" : "", (peak - base) / 1e6, estimate / 1e6);
      EXPECT_GE(estimate, peak - base);
    }
  }
}

// What the extras add: the rule's share for writing the files and for the
// exhaustive comparison must cover what each adds to the measured peak, so
// that dropping either from the rule shows here.
TEST(MemoryRule, ExtrasCoverWhatTheyAddToThePeak) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine are not the program's";
#endif
  // Large enough that each extra adds megabytes, far above the allocator's noise.
  const int width = 1536, height = 1024;
  const uint64_t noise = 1 << 20;
  const std::vector<RgbImage> frames = PanningFrames(2, width, height);
  const std::string a = WritePng("extras_1.png", frames[0]);
  const std::string b = WritePng("extras_2.png", frames[1]);
  for (int block : {1, 8}) {
    const std::vector<std::string> plain = {a, b, "-b", std::to_string(block), "-r", "1"};
    // The same pictures and block size without extras, so that the difference to a later run is
    // the extra alone.
    const uint64_t base = PeakBytesOfRun(plain);
    ASSERT_GT(base, 0u);
    const struct Case {
      const char* name;
      std::vector<std::string> options;
      RunExtras extras;
    } cases[] = {
        {"--out", {"--out", TempPath("extras_out"), "--overwrite"}, RunExtras{true, false, false}},
        {"--verify", {"--verify"}, RunExtras{false, true, false}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(block) + " " + c.name);
      std::vector<std::string> args = plain;
      args.insert(args.end(), c.options.begin(), c.options.end());
      const uint64_t peak = PeakBytesOfRun(args);
      ASSERT_GT(peak, 0u);
      // Noise can put the peak below the base; the unsigned difference would then wrap to a huge
      // number, so it counts as 0.
      const uint64_t measured = peak > base ? peak - base : 0;
      const uint64_t estimated =
          RunMemoryBytes(width, height, block, c.extras) - RunMemoryBytes(width, height, block);
      std::printf("B = %d, %s: adds %.1f MB measured, %.1f MB estimated\n", block, c.name,
                  measured / 1e6, estimated / 1e6);
      // The noise allowance is on the estimate's side: with 8 MB estimated, 9 MB measured passes
      // and 10 MB fails.
      EXPECT_GE(estimated + noise, measured);
    }
  }
}
