// quenby-batch under the limits cluster schedulers set: a run that cannot
// have its memory, or a file that outgrows the file-size limit, is refused
// with the reason and exit status 2, never reported as a result.
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.h"
#include "support/rgb_fixtures.h"

namespace {

using LimitedRun = ProgramRun;

// quenby-batch with `args` in a child whose address space is limited to
// `bytes`.
LimitedRun RunUnderLimit(const std::vector<std::string>& args, rlim_t bytes) {
  return RunBatchProgram(args, {RLIMIT_AS, bytes});
}

// "PSNR = ..." to the end of its line.
std::string PsnrOf(const std::string& out) {
  const size_t start = out.find("PSNR = ");
  if (start == std::string::npos) return std::string();
  return out.substr(start, out.find('\n', start) - start);
}

}  // namespace

TEST(MemoryLimit, EveryLimitGivesTheResultOrARefusalWithItsReason) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
  const std::vector<RgbImage> frames = PanningFrames(2, 960, 540);
  const std::vector<std::string> pair = {WritePng("limit_1.png", frames[0]),
                                         WritePng("limit_2.png", frames[1])};
  const std::vector<std::string> options = {"-b", "2", "-r", "8"};
  std::vector<std::string> args = pair;
  args.insert(args.end(), options.begin(), options.end());
  const LimitedRun unlimited = RunUnderLimit(args, RLIM_INFINITY);
  ASSERT_EQ(unlimited.status, 0) << unlimited.err;
  // The program and its libraries alone take a few hundred megabytes of
  // address space: the limits start where it can start at all.
  rlim_t start = 100;
  while (start < 1000 && RunUnderLimit({"--help"}, start << 20).status != 0) start += 10;
  ASSERT_LT(start, 1000u) << "quenby-batch --help did not run under any limit";
  int refusals = 0;
  for (rlim_t above : {0, 5, 10, 20, 40, 80, 160, 320}) {
    const rlim_t megabytes = start + above;
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    for (bool verify : {false, true}) {
      std::vector<std::string> limited = args;
      if (verify) limited.push_back("--verify");
      const LimitedRun run = RunUnderLimit(limited, megabytes << 20);
      if (run.status == 0) {
        EXPECT_EQ(PsnrOf(run.out), PsnrOf(unlimited.out));
        if (verify) {
          EXPECT_NE(run.out.find("vectors equal the exhaustive search"), std::string::npos);
        }
        continue;
      }
      ++refusals;
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_EQ(run.out, "") << "a refused run printed a result";
      EXPECT_EQ(run.err.rfind("quenby-batch: ", 0), 0u) << run.err;
      // The reason: memory the system refused (in the engine's words, too),
      // or a thread it would not start.
      EXPECT_TRUE(run.err.find("memory") != std::string::npos ||
                  run.err.find("malloc error") != std::string::npos ||
                  run.err.find("pthread_create") != std::string::npos)
          << run.err;
    }
  }
  EXPECT_GT(refusals, 0) << "no limit was low enough to refuse the run";
}

// Under a file-size limit (ulimit -f) a result that does not fit is a
// write that failed, with its reason: exit status 2 and nothing left, not
// a death by SIGXFSZ with temporary files behind.
TEST(FileSizeLimit, AResultBeyondItIsRefusedWithTheReasonAndLeavesNothing) {
  const std::string a = WritePng("fsize_1.png", NoiseRgb(256, 256, 1));
  const std::string b = WritePng("fsize_2.png", NoiseRgb(256, 256, 2));
  const std::string out = TempPath("fsize_out");
  const std::vector<std::vector<std::string>> runs = {{a, b, "--out", out},
                                                      {"--sequence", a, b, a, "--out", out}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::filesystem::remove_all(out);
    // A noise picture's PNG takes about 200 KB: more than the limit.
    const ProgramRun run = RunBatchProgram(args, {RLIMIT_FSIZE, 100 * 1024});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind("quenby-batch: cannot write ", 0), 0u) << run.err;
    EXPECT_EQ(FilesBelow(out), std::vector<std::string>());
  }
}
