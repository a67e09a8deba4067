// quenby-batch killed at random moments of a sequence run with --out: every
// pair folder is whole or absent, the sequence CSV (when there is one)
// agrees with the folders, and a rerun clears what the killed run left.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_runner.h"
#include "support/rgb_fixtures.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kPairFiles = {
    "error.png",    "field.csv",   "prediction.png",    "sad.png",
    "summary.json", "vectors.png", "vectors_plain.png", "work.png"};

std::vector<std::string> RunArgs(const std::string& out) {
  static const std::vector<std::string> frames = [] {
    std::vector<std::string> paths;
    const std::vector<RgbImage> images = PanningFrames(6, 320, 240);
    for (size_t k = 0; k < images.size(); ++k)
      paths.push_back(WritePng("killed_frame_" + std::to_string(k) + ".png", images[k]));
    return paths;
  }();
  std::vector<std::string> args = {"--sequence"};
  args.insert(args.end(), frames.begin(), frames.end());
  args.insert(args.end(), {"-b", "4", "--out", out});
  return args;
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every pair folder holds all its files; every row of the sequence CSV
// names such a folder, with its summary's PSNR.
void ExpectWholeOrAbsent(const fs::path& out) {
  if (!fs::exists(out)) return;
  for (const std::string& name : NamesIn(out)) {
    if (name.rfind("pair_", 0) != 0) continue;
    EXPECT_EQ(NamesIn(out / name), kPairFiles) << name;
  }
  std::ifstream csv(out / "sequence.csv");
  std::string line;
  std::getline(csv, line);
  while (std::getline(csv, line)) {
    char pair[32];
    std::snprintf(pair, sizeof pair, "pair_%06d", std::stoi(line));
    std::ifstream summary(out / pair / "summary.json");
    ASSERT_TRUE(summary) << line;
    const nlohmann::json parsed = nlohmann::json::parse(summary);
    EXPECT_NEAR(parsed["psnr_db"].get<double>(), std::stod(line.substr(line.rfind(',') + 1)),
                1e-3);
  }
}

}  // namespace

TEST(KilledRun, EveryPairFolderIsWholeOrAbsentAndARerunClearsTheRest) {
  const std::string out = TempPath("killed_out");
  // How long a whole run takes sets the range of the kill timings.
  fs::remove_all(out);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunBatchProgram(RunArgs(out)).status, 0);
  const auto whole = std::chrono::steady_clock::now() - started;
  std::mt19937 random(26);
  // Fifty timings; every fifth killed run is followed by a rerun, which
  // must clear what it left.
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    fs::remove_all(out);
    const StartedProgram run = StartBatchProgram(RunArgs(out), "killed");
    std::this_thread::sleep_for(
        std::uniform_real_distribution<double>(0.2, 1.0)(random) * whole);
    kill(run.pid, trial % 2 == 0 ? SIGKILL : SIGTERM);
    FinishBatchProgram(run);
    ExpectWholeOrAbsent(out);
    if (trial % 5 != 4) continue;
    const ProgramRun rerun = RunBatchProgram(RunArgs(out));
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    std::vector<std::string> expected = {"pair_000000", "pair_000001", "pair_000002",
                                         "pair_000003", "pair_000004", "sequence.csv"};
    EXPECT_EQ(NamesIn(out), expected);
    ExpectWholeOrAbsent(out);
  }
}
