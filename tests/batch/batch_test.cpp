// quenby-batch run in-process: texts, exports, --verify, --stats, sequences,
// clips, shards, and every bad input.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_runner.h"
#include "batch/batch.h"
#include "support/clip_writer.h"
#include "support/forced_memory.h"
#include "support/oracle.h"
#include "support/rgb_fixtures.h"

namespace fs = std::filesystem;

namespace {

// A fresh, absent folder name for one test's outputs.
std::string OutFolder(const std::string& name) {
  // The removal matters because tests compare the whole list of files below the folder, so a file
  // left by an earlier run would fail them. The folder is not created again here: making it is
  // part of what a run with --out has to do.
  const std::string path = TempPath("out_" + name);
  fs::remove_all(path);
  return path;
}

// Frame k goes to the stem, k and ".png", and the paths come back in frame order, so the list can
// follow --sequence as it stands.
std::vector<std::string> WriteFrames(const std::string& stem, const std::vector<RgbImage>& frames) {
  std::vector<std::string> paths;
  for (size_t k = 0; k < frames.size(); ++k)
    paths.push_back(WritePng(stem + std::to_string(k) + ".png", frames[k]));
  return paths;
}

// The first list is taken by value, so the caller's own list, often reused for a second run, stays
// as it was. The order counts on a command line: b's arguments come after a's.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Text that is not JSON makes parse throw, which gtest reports as a failure of the running test,
// so callers need no check of their own.
nlohmann::json Json(const std::string& text) { return nlohmann::json::parse(text); }

}  // namespace

// The third line carries a measured duration, so it is matched by its form, while the two name
// lines, which give the file name without its folder, are compared exactly.
TEST(Batch, PairPrintsTheViewersThreeTexts) {
  const RgbImage image1 = NoiseRgb(64, 48, 1);
  const std::string a = WritePng("first.png", image1);
  const std::string b = WritePng("second.png", ShiftedRgb(image1, 2, 1));
  const Outcome result = Batch({a, b});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[0], "first.png (64 x 48)");
  EXPECT_EQ(lines[1], "second.png (64 x 48)");
  // regex_match has to cover the whole line, so extra text before or after the two numbers fails
  // as well.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(duration = \d+\.\d\ds\. PSNR = \d+\.\d\d)")))
      << lines[2];
  EXPECT_TRUE(result.err.empty());

  // An image paired with itself has no error at all, and the PSNR is then a word instead of a
  // number. The line is cut from "PSNR" on because the duration before it changes from run to run.
  const Outcome same = Batch({a, a});
  EXPECT_EQ(Lines(same.out).at(2).substr(Lines(same.out).at(2).find("PSNR")), "PSNR = infinite");
}

// Options with a default are looked for together with it, as in "INT=8", so changing a default
// without meaning to fails here too.
TEST(Batch, HelpListsTheOptionsWithDefaults) {
  const Outcome result = Batch({"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char* text : {"-b,--block INT=8", "-r,--range INT=8", "--direction INT=2",
                           "--threshold FLOAT=0", "--smooth", "--block-at", "--levels",
                           "--verify", "--stats", "-o,--out", "--format", "--sequence",
                           "--frames", "--size", "--shard"})
    EXPECT_NE(result.out.find(text), std::string::npos) << text;
}

// Noise gives each block a pattern of its own, so the true displacement is the one exact match to
// be expected. The shift of (3, -2) lies within the range of 4, and the field must hold its
// opposite, (-3, 2).
TEST(Batch, FieldCsvHoldsAKnownDisplacement) {
  const RgbImage image1 = NoiseRgb(96, 64, 2);
  const std::string a = WritePng("known1.png", image1);
  const RgbImage image2 = ShiftedRgb(image1, 3, -2);
  const std::string b = WritePng("known2.png", image2);
  const std::string out = OutFolder("known");
  const Outcome result = Batch({a, b, "-b", "16", "-r", "4", "--out", out});
  ASSERT_EQ(result.status, 0) << result.err;
  // The list is compared whole and in sorted order, so an unexpected file, such as a temporary one
  // left behind, fails the test just as a lacking one does.
  EXPECT_EQ(FilesBelow(out),
            (std::vector<std::string>{"error.png", "field.csv", "prediction.png", "sad.png",
                                      "summary.json", "vectors.png", "vectors_plain.png",
                                      "work.png"}));
  const std::vector<std::string> rows = Lines(ReadFileBytes(fs::path(out) / "field.csv"));
  // 96 x 64 pixels in blocks of 16 make 6 columns and 4 rows, so 24 rows follow the header.
  ASSERT_EQ(rows.size(), 1u + 6 * 4);
  EXPECT_EQ(rows[0], "block,x,y,dx,dy,sad");
  // Block (x, y) of image 2 is image 1's block at (x - 3, y + 2), whole
  // inside image 1 for the blocks away from the left and bottom edges.
  for (size_t k = 0; k < 24; ++k) {
    // Blocks are numbered row by row: k = 7 gives x = 7 % 6 * 16 = 16 and y = 7 / 6 * 16 = 16, so
    // its row begins "7,16,16,".
    const int x = static_cast<int>(k % 6) * 16, y = static_cast<int>(k / 6) * 16;
    const std::string prefix = std::to_string(k) + "," + std::to_string(x) + "," +
                               std::to_string(y) + ",";
    // rfind with position 0 can match at the start only, so this asks whether the row begins with
    // the prefix. It holds for edge blocks too, whose vectors are not fixed by the shift.
    EXPECT_EQ(rows[k + 1].rfind(prefix, 0), 0u) << rows[k + 1];
    // A block at x = 0 would need columns from -3 on, and one at y = 48 would need rows 50 to 65
    // of an image 64 high. Neither source lies inside image 1, so no exact match is promised
    // there.
    if (x >= 16 && y < 48) {
      EXPECT_EQ(rows[k + 1], prefix + "-3,2,0");
    }
  }
  RgbImage prediction, vectors, plain;
  ASSERT_TRUE(read_png_rgb((fs::path(out) / "prediction.png").string(), prediction));
  ASSERT_TRUE(read_png_rgb((fs::path(out) / "vectors.png").string(), vectors));
  ASSERT_TRUE(read_png_rgb((fs::path(out) / "vectors_plain.png").string(), plain));
  EXPECT_EQ(prediction.width, 96);
  EXPECT_EQ(vectors.height, 64);
  // The product comes before the division: a value of 201 gives 402 / 5 = 80 in whole numbers,
  // whereas 2 / 5 worked out first would be 0.
  EXPECT_EQ(plain.pixels[0], 0);  // the engine's plot: white lines on black
  // Image 2 dimmed to two fifths where no arrow passes.
  EXPECT_EQ(vectors.pixels[0], image2.pixels[0] * 2 / 5);
  const nlohmann::json summary = Json(ReadFileBytes(fs::path(out) / "summary.json"));
  EXPECT_EQ(summary["image1"]["path"], a);
  EXPECT_EQ(summary["image2"]["width"], 96);
  EXPECT_EQ(summary["parameters"]["block"], 16);
  EXPECT_EQ(summary["parameters"]["range"], 4);
  EXPECT_EQ(summary["blocks"], 24);
  // Both values are checked by type alone: the duration is measured, and the PSNR depends on the
  // edge blocks, for which the shift promises no match.
  EXPECT_TRUE(summary["psnr_db"].is_number());
  EXPECT_TRUE(summary["duration_s"].is_number());
}

// Each run compares the fast search's field with an exhaustive one. The shift of (-1, 2) fits even
// the smallest range used, 2, so every parameter set can reach the true match.
TEST(Batch, VerifyPassesOnSyntheticAndRealPairs) {
  const RgbImage image1 = NoiseRgb(80, 64, 3);
  const std::string a = WritePng("verify1.png", image1);
  const std::string b = WritePng("verify2.png", ShiftedRgb(image1, -1, 2));
  // The first list spells out its type so that the loop can deduce the element type; the lists in
  // plain braces then convert to it.
  for (const std::vector<std::string>& parameters :
       {std::vector<std::string>{"-b", "8", "-r", "5"}, {"-b", "16", "-r", "3", "--direction", "1"},
        {"-b", "1", "-r", "2"}, {"-b", "8", "-r", "4", "--smooth"}}) {
    const Outcome result = Batch(Concat({a, b, "--verify"}, parameters));
    EXPECT_EQ(result.status, 0) << result.err;
    // The count is left open because it follows the block size: an 80 x 64 image has 80 blocks of
    // 8, 20 blocks of 16 and 5120 blocks of 1.
    EXPECT_TRUE(std::regex_search(result.out, std::regex("verify: all \\d+ vectors equal")))
        << result.out;
  }
  const std::string real1 = shared_data_path("foreman_cif_1.png");
  const std::string real2 = shared_data_path("foreman_cif_2.png");
  // The skip ends the test here, after the synthetic pairs have been checked, so only the real
  // frames go untested on a machine without them.
  if (!fs::exists(real1) || !fs::exists(real2)) GTEST_SKIP() << "real frames not found";
  const Outcome real = Batch({real1, real2, "-b", "16", "-r", "8", "--verify"});
  EXPECT_EQ(real.status, 0) << real.err;
  // 396 is 22 x 18, the number of 16 x 16 blocks in a CIF frame of 352 x 288 pixels.
  EXPECT_NE(real.out.find("verify: all 396 vectors equal the exhaustive search"),
            std::string::npos);
}

// This shows that --verify can fail at all: one vector is changed behind the search's back, and
// the comparison must find exactly that one.
TEST(Batch, VerifyFailsOnATamperedField) {
  const RgbImage image1 = NoiseRgb(64, 64, 4);
  const std::string a = WritePng("tamper1.png", image1);
  const std::string b = WritePng("tamper2.png", ShiftedRgb(image1, 1, 1));
  // Block 5 exists because a 64 x 64 image in the default blocks of 8 has 64 of them. A change of
  // one in dx is enough to make a vector differ.
  SetFieldTamperingForTesting([](std::vector<BlockVector>& field) { field[5].dx += 1; });
  const Outcome result = Batch({a, b, "--verify", "--format", "json"});
  // The hook outlives the run, so it has to be cleared before the next one; otherwise the text run
  // below, and later tests, would get changed fields too.
  SetFieldTamperingForTesting(nullptr);
  // A failed comparison ends with status 1, apart from the 2 that refused input gives.
  EXPECT_EQ(result.status, 1);
  const nlohmann::json summary = Json(result.out);
  EXPECT_EQ(summary["verify"]["identical"], false);
  EXPECT_EQ(summary["verify"]["differing_blocks"], 1);
  // The same pair passes once the hook is gone, so the failure above came from the changed vector
  // and not from the images.
  const Outcome text = Batch({a, b, "--verify"});
  EXPECT_EQ(text.status, 0);
}

// The counters are checked against each other and against a count of the search windows made here.
// That count must use the same block, range and image size as the arguments of the run.
TEST(Batch, StatsAddUpOverTheLevels) {
  const RgbImage image1 = NoiseRgb(70, 50, 5);
  const std::string a = WritePng("stats1.png", image1);
  const std::string b = WritePng("stats2.png", ShiftedRgb(image1, 2, -1));
  const int block = 16, range = 7, width = 70, height = 50;
  const Outcome result = Batch({a, b, "-b", "16", "-r", "7", "--stats", "--format", "json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json stats = Json(result.out)["stats"];
  int64_t windows = 0;
  // Only blocks wholly inside the image count: 70 x 50 pixels hold 4 x 3 blocks of 16, and the 6
  // columns and 2 rows left over belong to none.
  for (int y = 0; y + block <= height; y += block)
    for (int x = 0; x + block <= width; x += block) {
      // The window is clipped so that the block stays inside the image. For y = 0, 16 and 32 this
      // gives 8, 15 and 10 rows; for x = 0, 16, 32 and 48 the next line gives 8, 15, 15 and 14
      // columns. The sum over all blocks is 33 * 52 = 1716 positions.
      const int rows = std::min(height - block, y + range) - std::max(0, y - range) + 1;
      const int columns = std::min(width - block, x + range) - std::max(0, x - range) + 1;
      windows += static_cast<int64_t>(rows) * columns;
    }
  EXPECT_EQ(stats["window_positions"], windows);
  const nlohmann::json& levels = stats["levels"];
  // A block of 16 halves four times down to single pixels, so there are levels 4 to 0, listed from
  // the coarsest.
  ASSERT_EQ(levels.size(), 5u);
  EXPECT_EQ(levels[0]["level"], 4);
  // No position can be dropped before the first test, so the coarsest level sees the whole window
  // count.
  EXPECT_EQ(levels[0]["reached"], windows);
  // Positions pass down the list: what a level does not reject is what the next one reaches.
  // Writing k + 1 < size keeps the last level from looking past the end.
  for (size_t k = 0; k + 1 < levels.size(); ++k)
    EXPECT_EQ(levels[k + 1]["reached"].get<int64_t>(),
              levels[k]["reached"].get<int64_t>() - levels[k]["rejected"].get<int64_t>());
  const nlohmann::json& pixels = levels.back();
  // A position that survives even the pixel level beats the best one so far, so the survivors of
  // the last level are the improvements.
  EXPECT_EQ(stats["improvements"].get<int64_t>(),
            pixels["reached"].get<int64_t>() - pixels["rejected"].get<int64_t>());
  EXPECT_GT(stats["work_share"].get<double>(), 0.0);
  EXPECT_LT(stats["work_share"].get<double>(), 1.0);

  const Outcome text = Batch({a, b, "-b", "16", "-r", "7", "--stats"});
  EXPECT_NE(text.out.find("stats: level 4 (1 x 1 sums of 16 x 16 pixels): reached " +
                          std::to_string(windows)),
            std::string::npos)
      << text.out;
}

// ShiftedRgb moves the picture by (2, 3), so the block's content is found at the opposite
// displacement, (-2, -3), in the first image.
TEST(Batch, BlockAtPrintsTheCornerAndTheDisplacement) {
  const RgbImage image1 = NoiseRgb(64, 64, 6);
  const std::string a = WritePng("click1.png", image1);
  const std::string b = WritePng("click2.png", ShiftedRgb(image1, 2, 3));
  const Outcome plain = Batch({a, b, "-b", "16", "--block-at", "40,20"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The point is rounded down to its block's corner: 40 / 16 = 2 and 20 / 16 = 1 give (32, 16).
  // With blocks of 8 the same point gives (40, 16).
  EXPECT_EQ(Lines(plain.out).at(2), "block at (32, 16): displacement (-2, -3)");
  const Outcome coarse = Batch({a, b, "-b", "8", "--block-at", "40,20", "--levels", "2"});
  ASSERT_EQ(coarse.status, 0) << coarse.err;
  // Only the corner is compared here, since the displacement found with --levels is not the one
  // under test.
  EXPECT_EQ(Lines(coarse.out).at(2).rfind("block at (40, 16): displacement (", 0), 0u);
}

TEST(Batch, SequenceOfThreeFramesGivesTwoPairsAndTheirMean) {
  const std::vector<std::string> paths = WriteFrames("seq", PanningFrames(3, 64, 48));
  const Outcome text = Batch(Concat({"--sequence"}, paths));
  ASSERT_EQ(text.status, 0) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 3u) << text.out;
  EXPECT_EQ(lines[0].rfind("pair 0: duration = ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("pair 1: duration = ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("mean PSNR = ", 0), 0u);

  const nlohmann::json json = Json(Batch(Concat({"--sequence", "--format", "json"}, paths)).out);
  // Each pair is also run alone, so the sequence is held to the numbers of separate runs.
  const double first = Json(Batch({paths[0], paths[1], "--format", "json"}).out)["psnr_db"];
  const double second = Json(Batch({paths[1], paths[2], "--format", "json"}).out)["psnr_db"];
  ASSERT_EQ(json["pairs"].size(), 2u);
  EXPECT_EQ(json["pairs"][0]["psnr_db"].get<double>(), first);
  EXPECT_EQ(json["pairs"][1]["psnr_db"].get<double>(), second);
  // The mean gets a small rounding tolerance, unlike the two values above, because the order of
  // the additions may change its last bits.
  EXPECT_DOUBLE_EQ(json["mean_psnr_db"].get<double>(), (first + second) / 2);
  char mean[32];
  std::snprintf(mean, sizeof mean, "mean PSNR = %.2f over 2 pairs", (first + second) / 2);
  EXPECT_EQ(lines[2].rfind(mean, 0), 0u) << lines[2];
}

TEST(Batch, ClipGivesTheNumbersOfTheSameFramesAsPngs) {
  const std::vector<RgbImage> frames = PanningFrames(3, 64, 48);
  const std::vector<std::string> paths = WriteFrames("clipframe", frames);
  const std::string clip = TempPath("clip.mkv");
  // The clip must be lossless: a lossy codec would change pixels, and the exact comparisons with
  // the PNG run below would fail.
  ASSERT_TRUE(WriteLosslessClip(clip, frames));
  const std::string fromClip = OutFolder("fromclip");
  const std::string fromFiles = OutFolder("fromfiles");
  const Outcome a = Batch({clip, "--format", "json", "--out", fromClip});
  const Outcome b = Batch(Concat({"--sequence", "--format", "json", "--out", fromFiles}, paths));
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const nlohmann::json clipJson = Json(a.out), filesJson = Json(b.out);
  ASSERT_EQ(clipJson["pairs"].size(), 2u);
  for (size_t k = 0; k < 2; ++k)
    EXPECT_EQ(clipJson["pairs"][k]["psnr_db"], filesJson["pairs"][k]["psnr_db"]);
  EXPECT_EQ(clipJson["mean_psnr_db"], filesJson["mean_psnr_db"]);
  // A frame of a clip: the file in "path", the frame number beside it.
  for (size_t k = 0; k < 2; ++k) {
    // Appending one digit to "pair_00000" gives the six-digit folder name only while k is below
    // 10.
    const nlohmann::json written =
        Json(ReadFileBytes(fs::path(fromClip) / ("pair_00000" + std::to_string(k)) / "summary.json"));
    for (const nlohmann::json& summary : {clipJson["pairs"][k], written}) {
      EXPECT_EQ(summary["image1"]["path"], clip);
      EXPECT_EQ(summary["image1"]["frame"], k);
      EXPECT_EQ(summary["image2"]["path"], clip);
      EXPECT_EQ(summary["image2"]["frame"], k + 1);
    }
    EXPECT_EQ(filesJson["pairs"][k]["image1"]["path"], paths[k]);
    EXPECT_FALSE(filesJson["pairs"][k]["image1"].contains("frame"));
  }
  for (const char* file : {"pair_000000/field.csv", "pair_000001/prediction.png"})
    EXPECT_EQ(ReadFileBytes(fs::path(fromClip) / file), ReadFileBytes(fs::path(fromFiles) / file))
        << file;
  EXPECT_EQ(Lines(ReadFileBytes(fs::path(fromClip) / "sequence.csv")).at(0),
            "pair,duration_s,psnr_db");

  // The range includes both ends, so 1:2 is two frames and one pair. That pair keeps its number in
  // the clip, 1, and the second line is the mean.
  const Outcome range = Batch({clip, "--frames", "1:2"});
  ASSERT_EQ(range.status, 0) << range.err;
  EXPECT_EQ(Lines(range.out).size(), 2u);
  EXPECT_EQ(Lines(range.out)[0].rfind("pair 1: ", 0), 0u);
}

// Six frames give five pairs, which three runs share out while writing into one folder. Every pair
// has to be done exactly once and must not depend on the shard that ran it.
TEST(Batch, ThreeShardsTogetherGiveTheUnshardedResults) {
  const std::vector<std::string> paths = WriteFrames("shard", PanningFrames(6, 48, 32));
  const std::string whole = OutFolder("whole");
  const std::string split = OutFolder("split");
  ASSERT_EQ(Batch(Concat({"--sequence", "--out", whole}, paths)).status, 0);
  std::vector<std::string> shardLines;
  for (int i = 1; i <= 3; ++i) {
    const Outcome shard = Batch(
        Concat({"--sequence", "--out", split, "--shard", std::to_string(i) + "/3"}, paths));
    ASSERT_EQ(shard.status, 0) << shard.err;
    // The mean line is left out, and the cut at the colon drops the duration. A pair run by two
    // shards would appear twice and fail the comparison below.
    for (const std::string& line : Lines(shard.out))
      if (line.rfind("pair ", 0) == 0) shardLines.push_back(line.substr(0, line.find(':')));
  }
  // Sorting removes the order of the shards, so the test does not fix which shard takes which
  // pair. As text this works for single-digit numbers.
  std::sort(shardLines.begin(), shardLines.end());
  EXPECT_EQ(shardLines, (std::vector<std::string>{"pair 0", "pair 1", "pair 2", "pair 3",
                                                  "pair 4"}));
  for (int k = 0; k < 5; ++k) {
    const std::string pair = "pair_00000" + std::to_string(k);
    for (const char* file : {"prediction.png", "error.png", "vectors.png", "field.csv"})
      EXPECT_EQ(ReadFileBytes(fs::path(whole) / pair / file),
                ReadFileBytes(fs::path(split) / pair / file))
          << pair << "/" << file;
    nlohmann::json a = Json(ReadFileBytes(fs::path(whole) / pair / "summary.json"));
    nlohmann::json b = Json(ReadFileBytes(fs::path(split) / pair / "summary.json"));
    // The duration is the one value here that two correct runs may disagree on; everything else in
    // the summary must match.
    a.erase("duration_s");
    b.erase("duration_s");
    EXPECT_EQ(a, b) << pair;
  }
  EXPECT_TRUE(fs::exists(fs::path(split) / "sequence_shard_2_of_3.csv"));
  // Three lines are the header and two rows: shard 2 has two of the five pairs.
  EXPECT_EQ(Lines(ReadFileBytes(fs::path(split) / "sequence_shard_2_of_3.csv")).size(), 3u);
}

TEST(Batch, EveryBadInputNamesTheProblemAndWritesNothing) {
  const std::string good = WritePng("good.png", NoiseRgb(32, 32, 8));
  const std::string tall = WritePng("tall.png", NoiseRgb(32, 40, 9));
  const std::string junk = WriteFile("junk.png", "not an image at all");
  const std::string huge = WriteFile("huge.png", DeclaringPng(20000, 20000));
  std::vector<RgbImage> one = {NoiseRgb(32, 32, 1)};
  const std::string single = TempPath("single.mkv");
  ASSERT_TRUE(WriteLosslessClip(single, one));
  // A 32 x 32 frame takes 32 * 32 * 3 / 2 = 1536 bytes, so two frames and 5 bytes more make 3077,
  // which is no whole number of frames.
  const std::string raw = WriteFile("raw.yuv", std::string(32 * 32 * 3 / 2 * 2 + 5, '\x80'));
  const std::string blocker = WriteFile("blocker", "a file where a folder should be");

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The large numbers are chosen to look valid if cut to 32 bits: 4294967297 would become 1,
  // 4294967304 would become 8, and -4294967295 would become 1. In the same way 65536 x 65536
  // pixels would come to 0. Each has to be refused by its full value.
  const std::vector<Case> cases = {
      {{good, TempPath("absent.png")}, "absent.png: no such file"},
      {{good, TempPath("")}, "not an image or clip that can be decoded"},
      {{junk, good}, "junk.png: not an image or clip that can be decoded"},
      {{good, tall}, "images of different sizes: " + good + " is 32 x 32, " + tall + " is 32 x 40"},
      {{good, good, "-b", "12"}, "the block size must be a power of two from 1 to 256"},
      {{good, good, "-b", "512"}, "the block size must be a power of two from 1 to 256"},
      {{good, good, "-b", "0"}, "the block size must be a power of two from 1 to 256"},
      {{good, good, "-r", "1025"}, "the search range must be from 0 to 1024"},
      {{good, good, "-r", "-1"}, "the search range must be from 0 to 1024"},
      {{good, good, "--direction", "3"}, "the direction must be 1 or 2"},
      {{good, good, "--threshold", "-2"}, "the threshold must be a number of at least 0"},
      {{good, good, "-b", "64"}, "the images (32 x 32) are smaller than one block of 64 x 64"},
      {{huge, good}, "huge.png: too large for the memory this machine has to spare (20000 x 20000"},
      {{good, good, "--block-at", "32,5"}, "--block-at 32,5 lies outside the 32 x 32 images"},
      {{good, good, "--block-at", "5"}, "--block-at takes X,Y"},
      {{good, good, "--block-at", "1,1", "--levels", "3"}, "--levels 3: after that many halvings"},
      {{single}, "single.mkv holds one picture: quenby-batch needs two images (or a clip)"},
      {{good}, "good.png holds one picture: quenby-batch needs two images (or a clip)"},
      {{"--sequence", single}, "single.mkv has 1 frame: a sequence needs at least two"},
      {{"--sequence", good}, "good.png has 1 frame: a sequence needs at least two"},
      {{"--sequence", good, good, "--frames", "1:1"}, "--frames A:B needs 0 <= A < B"},
      {{raw}, "raw.yuv: a raw .yuv clip needs its frame size (--size WxH)"},
      {{raw, "--size", "32x32"}, "raw.yuv: the raw .yuv clip's length is not a whole number"},
      {{good, good, "--size", "32x32"}, "--size applies to raw .yuv clips only"},
      {{good, good, "--out", blocker}, "cannot write to " + blocker + ": not a folder"},
      {{good, good, "--out", blocker + "/inside"}, "cannot write to " + blocker + "/inside"},
      {{good, good, "--frames", "0:1"}, "--frames and --shard apply to sequences and clips"},
      {{"--sequence", good, good, "--frames", "0:5"}, "--frames 0:5 goes past the last frame, 1"},
      {{"--sequence", good, good, "--shard", "4/3"}, "--shard I/N needs 1 <= I <= N"},
      {{good, good, "--verify", "--threshold", "3"}, "--verify compares every block"},
      {{good, good, good}, "give two images, or --sequence for more than two"},
      {{}, "no input"},
      {{"--sequence", good, good, "--frames", "0:4294967297"},
       "--frames 0:4294967297: 4294967297 is out of range"},
      {{"--sequence", good, good, "--shard", "4294967297/4294967298"},
       "--shard 4294967297/4294967298: 4294967297 is out of range"},
      {{good, good, "--block-at", "4294967296,0"},
       "--block-at 4294967296,0: 4294967296 is out of range"},
      {{raw, "--size", "4294967328x32"}, "--size 4294967328x32: 4294967328 is out of range"},
      {{raw, "--size", "65536x65536"}, "raw.yuv: too large for the memory this machine has to "
                                       "spare (65536 x 65536 needs about"},
      {{good, good, "-b", "4294967304"}, "Could not convert: --block = 4294967304"},
      {{good, good, "-r", "-4294967295"}, "Could not convert: --range = -4294967295"},
      {{good, good, "--bogus"}, "quenby-batch: The following argument was not expected: --bogus\n"
                                "Run with --help for more\n"},
      // The --out the test adds is taken as the missing value.
      {{good, good, "-b"}, "quenby-batch: Could not convert: --block = --out\n"
                           "Run with --help for more\n"},
      {{good, good, "--format", "xml"}, "--format: xml not in {text,json}\nRun with --help for more\n"},
  };
  // A fixed memory figure makes the "too large" cases come out alike on every machine, whatever it
  // has installed.
  ForcedMemory memory(2000000000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The folder is renewed for each case, so files written by one case cannot be blamed on the
    // next.
    const std::string out = OutFolder("bad");
    std::vector<std::string> args = c.args;
    // --block-at writes no files and refuses --out.
    const bool keepsOut = std::find(args.begin(), args.end(), "--out") != args.end() ||
                          std::find(args.begin(), args.end(), "--block-at") != args.end();
    if (!keepsOut) args = Concat(args, {"--out", out});
    const Outcome result = Batch(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_TRUE(FilesBelow(out).empty());
  }
  EXPECT_EQ(ReadFileBytes(blocker), "a file where a folder should be");
}

TEST(Batch, UnreadableFileIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string good = WritePng("readable.png", NoiseRgb(16, 16, 1));
  const std::string locked = WritePng("locked.png", NoiseRgb(16, 16, 2));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  const Outcome result = Batch({good, locked});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("locked.png: permission denied"), std::string::npos);
}

TEST(Batch, AFailedExportLeavesNoFileBehind) {
  const std::string a = WritePng("export1.png", NoiseRgb(32, 32, 11));
  const std::string out = OutFolder("failed_export");
  // A file cannot be renamed onto a folder, so the export fails at this name while its other files
  // could be written. The check at the end then shows that those were taken back as well.
  fs::create_directories(fs::path(out) / "field.csv");  // a folder where a file must go
  const Outcome result = Batch({a, a, "--out", out});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("cannot write " + (fs::path(out) / "field.csv").string()),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(FilesBelow(out).empty()) << testing::PrintToString(FilesBelow(out));
}
