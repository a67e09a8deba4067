// quenby-batch under an address-space limit, as cluster schedulers set one:
// a run that cannot have its memory is refused with the reason and exit
// status 2, never reported as a result.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/rgb_fixtures.h"

namespace {

struct LimitedRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// quenby-batch with `args` in a child whose address space is limited to
// `bytes`.
LimitedRun RunUnderLimit(const std::vector<std::string>& args, rlim_t bytes) {
  const std::string out = TempPath("limit_out.txt");
  const std::string err = TempPath("limit_err.txt");
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
      _exit(126);
    const struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
    std::vector<char*> argv = {const_cast<char*>(QUENBY_BATCH_PROGRAM)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(QUENBY_BATCH_PROGRAM, argv.data());
    _exit(127);
  }
  int status = 0;
  LimitedRun run;
  if (waitpid(child, &status, 0) != child) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  return run;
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
        if (verify) EXPECT_NE(run.out.find("vectors equal the exhaustive search"), std::string::npos);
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
