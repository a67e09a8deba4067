// One results folder gets one set of parameters: writers of the same
// parameters (shards, reruns) share it, a writer of other parameters is
// refused while another writes, even when started at the same moment.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_runner.h"
#include "program_runner.h"
#include "results/folder_lock.h"
#include "support/rgb_fixtures.h"

namespace fs = std::filesystem;

namespace {

std::string FreshFolder(const std::string& name) {
  const std::string path = TempPath("lock_" + name);
  fs::remove_all(path);
  return path;
}

// Frames that take a few tenths of a second to run and write, so that two
// runs started together overlap.
const std::vector<std::string>& SequenceFrames() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> written;
    const std::vector<RgbImage> frames = PanningFrames(7, 480, 272);
    for (size_t k = 0; k < frames.size(); ++k)
      written.push_back(WritePng("lock_frame_" + std::to_string(k) + ".png", frames[k]));
    return written;
  }();
  return paths;
}

std::vector<std::string> SequenceArgs(const std::string& out, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--sequence"};
  args.insert(args.end(), SequenceFrames().begin(), SequenceFrames().end());
  args.insert(args.end(), {"-b", "4", "--out", out});
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

nlohmann::json ReadJson(const fs::path& path) {
  std::ifstream file(path);
  return nlohmann::json::parse(file, nullptr, false);
}

// The search ranges of the pair folders' summaries.
std::set<int> RangesInFolder(const std::string& out) {
  std::set<int> ranges;
  for (const fs::directory_entry& entry : fs::directory_iterator(out))
    if (entry.path().filename().string().rfind("pair_", 0) == 0)
      ranges.insert(ReadJson(entry.path() / "summary.json")["parameters"]["range"].get<int>());
  return ranges;
}

// Each row of a sequence CSV has the PSNR its pair's summary gives.
void ExpectCsvAgreesWithPairs(const std::string& out, const std::string& csvName) {
  std::ifstream csv(fs::path(out) / csvName);
  ASSERT_TRUE(csv) << csvName;
  std::string line;
  std::getline(csv, line);
  int rows = 0;
  while (std::getline(csv, line)) {
    ++rows;
    const int pair = std::stoi(line.substr(0, line.find(',')));
    const double psnr = std::stod(line.substr(line.rfind(',') + 1));
    char name[32];
    std::snprintf(name, sizeof name, "pair_%06d", pair);
    const nlohmann::json summary = ReadJson(fs::path(out) / name / "summary.json");
    EXPECT_NEAR(summary["psnr_db"].get<double>(), psnr, 1e-3) << line;
  }
  EXPECT_GT(rows, 0);
}

}  // namespace

TEST(FolderLock, WritersOfOtherParametersAreRefusedWhileOneWrites) {
  const std::string a = WritePng("lock_a.png", NoiseRgb(32, 32, 5));
  const std::string b = WritePng("lock_b.png", NoiseRgb(32, 32, 6));
  struct Case {
    std::vector<std::string> options;
    int status;
  };
  // Another writer holds the folder with block 8, range 4.
  const Case cases[] = {{{"-r", "4"}, 0},
                        {{"-r", "4", "--overwrite"}, 0},
                        {{"-r", "6"}, 2},
                        {{"-r", "6", "--overwrite"}, 2},
                        {{"-r", "4", "--direction", "1", "--overwrite"}, 2}};
  for (const bool sequence : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.options) + (sequence ? " sequence" : ""));
      const std::string out = FreshFolder("held");
      fs::create_directories(out);
      RunParameters held;
      held.searchRange = 4;
      FolderLock other;
      ASSERT_EQ(other.Join(out, held, nullptr), "");
      std::vector<std::string> args = sequence ? std::vector<std::string>{"--sequence", a, b, a}
                                               : std::vector<std::string>{a, b};
      args.insert(args.end(), {"--out", out});
      args.insert(args.end(), c.options.begin(), c.options.end());
      const Outcome refusedOrShared = Batch(args);
      EXPECT_EQ(refusedOrShared.status, c.status) << refusedOrShared.err;
      if (c.status == 2) {
        EXPECT_NE(refusedOrShared.err.find("another run is writing results made with other "
                                           "parameters ({\"block\":8,\"range\":4"),
                  std::string::npos)
            << refusedOrShared.err;
        EXPECT_EQ(FilesBelow(out), std::vector<std::string>{kFolderLockName});
      }
      // The lock file stays while a writer holds the folder, and goes with
      // the last one; then the refused run may write.
      EXPECT_TRUE(fs::exists(fs::path(out) / kFolderLockName));
      other.Release();
      EXPECT_FALSE(fs::exists(fs::path(out) / kFolderLockName));
      args.push_back("--overwrite");
      EXPECT_EQ(Batch(args).status, 0);
      EXPECT_FALSE(fs::exists(fs::path(out) / kFolderLockName));
    }
  }
}

TEST(FolderLock, RunsStartedTogetherNeverMixParameters) {
  struct Case {
    std::vector<std::string> first, second;
    bool sameParameters;
  };
  const Case cases[] = {
      {{"-r", "4", "--shard", "1/2"}, {"-r", "4", "--shard", "2/2"}, true},
      {{"-r", "2"}, {"-r", "6"}, false},
      {{"-r", "2", "--overwrite"}, {"-r", "6", "--overwrite"}, false},
      {{"-r", "2", "--shard", "1/2"}, {"-r", "6", "--shard", "2/2"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.first) + " with " + testing::PrintToString(c.second));
    const std::string out = FreshFolder("together");
    const StartedProgram first = StartBatchProgram(SequenceArgs(out, c.first), "lock_first");
    const StartedProgram second = StartBatchProgram(SequenceArgs(out, c.second), "lock_second");
    const ProgramRun runs[] = {FinishBatchProgram(first), FinishBatchProgram(second)};
    int succeeded = 0;
    for (const ProgramRun& run : runs) {
      if (run.status == 0) {
        ++succeeded;
        continue;
      }
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_NE(run.err.find("other parameters"), std::string::npos) << run.err;
    }
    if (c.sameParameters) {
      EXPECT_EQ(succeeded, 2);
      EXPECT_EQ(RangesInFolder(out), std::set<int>{4});
      ExpectCsvAgreesWithPairs(out, "sequence_shard_1_of_2.csv");
      ExpectCsvAgreesWithPairs(out, "sequence_shard_2_of_2.csv");
      continue;
    }
    // Without --overwrite, the later of two runs is refused even when the
    // earlier one has finished; with it, the later may replace the results.
    if (c.first.back() != "--overwrite") {
      EXPECT_EQ(succeeded, 1);
    }
    EXPECT_GE(succeeded, 1);
    EXPECT_EQ(RangesInFolder(out).size(), 1u);
    if (c.first.size() == 2 || c.first.back() == "--overwrite")
      ExpectCsvAgreesWithPairs(out, "sequence.csv");
    EXPECT_FALSE(fs::exists(fs::path(out) / kFolderLockName));
  }
}
