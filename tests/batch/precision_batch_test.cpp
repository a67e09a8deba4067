// quenby-batch --precision, --cost and --truth: vectors between pixels in
// field.csv and summary.json, the refined methods of --compare measured
// against the exact fractional search, the endpoint error against a true
// motion the test writes itself, and the values and options refused.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_runner.h"
#include "pipeline/true_motion.h"
#include "support/rgb_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::istringstream in(row);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  return cells;
}

// A smooth scene sampled with its content moved by (u, v) pixels: the true
// motion from the first picture (u = v = 0) to this one is (u, v) everywhere.
RgbImage SmoothScene(int width, int height, double u, double v) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double sx = x - u;
      const double sy = y - v;
      const double value = 128.0 + 55.0 * std::sin(2.0 * kPi * sx / 23.0 + 0.3) *
                                       std::cos(2.0 * kPi * sy / 19.0) +
                           40.0 * std::sin(2.0 * kPi * (sx + 0.7 * sy) / 31.0);
      const auto byte = static_cast<unsigned char>(std::lround(value));
      for (int c = 0; c < 3; ++c) image.pixels[(static_cast<size_t>(y) * width + x) * 3 + c] = byte;
    }
  return image;
}

std::string FlowFile(const std::string& name, int width, int height, float u, float v) {
  TrueFlow flow;
  flow.width = width;
  flow.height = height;
  flow.u.assign(static_cast<size_t>(width) * height, u);
  flow.v.assign(flow.u.size(), v);
  const std::string path = TempPath(name);
  EXPECT_EQ(WriteFlowFile(path, flow), "");
  return path;
}

std::string OutFolder(const std::string& name) {
  const std::string path = TempPath("precision_out_" + name);
  fs::remove_all(path);
  return path;
}

nlohmann::json Summary(const std::string& folder) {
  return nlohmann::json::parse(ReadFileBytes(folder + "/summary.json"));
}

struct Shifted {
  std::string image1, image2, flow;
};

// Pictures moved by (u, v) pixels, with the true motion written as a .flo.
Shifted ShiftedPair(const std::string& stem, double u, double v) {
  const int width = 128, height = 96;
  return {WritePng(stem + "_1.png", SmoothScene(width, height, 0.0, 0.0)),
          WritePng(stem + "_2.png", SmoothScene(width, height, u, v)),
          FlowFile(stem + ".flo", width, height, static_cast<float>(u), static_cast<float>(v))};
}

TEST(PrecisionBatch, QuarterPixelMotionIsFoundAndWrittenInDecimalPixels) {
  const Shifted pair = ShiftedPair("quarter_shift", 0.25, 0.5);
  const std::string out = OutFolder("quarter");
  const Outcome run = Batch({pair.image1, pair.image2, "-b", "16", "-r", "3", "--precision",
                             "quarter", "--truth", pair.flow, "-o", out});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> rows = Lines(ReadFileBytes(out + "/field.csv"));
  ASSERT_EQ(rows.at(0), "block,x,y,dx,dy,sad,endpoint_error");
  // Blocks of image 2 point to their match in image 1: against the motion.
  // Blocks on the top and left edges cannot reach it: the match would need
  // samples outside the picture.
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string> cells = Cells(rows[i]);
    ASSERT_EQ(cells.size(), 7u) << rows[i];
    if (cells[1] == "0" || cells[2] == "0") continue;
    EXPECT_EQ(cells[3], "-0.25") << rows[i];
    EXPECT_EQ(cells[4], "-0.5") << rows[i];
    EXPECT_EQ(cells[6], "0.0000") << rows[i];
  }
  const nlohmann::json summary = Summary(out);
  EXPECT_EQ(summary["parameters"]["precision"], "quarter");
  EXPECT_EQ(summary["parameters"]["cost"], "sad");
  EXPECT_LT(summary["truth"]["mean_endpoint_error"].get<double>(), 0.15);
  EXPECT_EQ(summary["truth"]["blocks_with_truth"], 48);
}

TEST(PrecisionBatch, WholePixelsCannotReachAQuarterPixelMotion) {
  const Shifted pair = ShiftedPair("quarter_shift_full", 0.25, 0.5);
  const std::string out = OutFolder("quarter_full");
  const Outcome run = Batch({pair.image1, pair.image2, "-b", "16", "-r", "3", "--truth",
                             pair.flow, "-o", out, "--outputs", "summary"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The nearest whole vectors, (0, 0) and (0, -1), both lie 0.56 pixels off.
  EXPECT_GT(Summary(out)["truth"]["mean_endpoint_error"].get<double>(), 0.5);
}

// A whole-pixel translation gives 0 in both directions: the sign convention.
TEST(PrecisionBatch, EndpointErrorOfAWholeTranslationIsZeroInBothDirections) {
  const Shifted pair = ShiftedPair("whole_shift", 3.0, -2.0);
  for (const char* direction : {"1", "2"}) {
    const std::string out = OutFolder(std::string("whole_") + direction);
    const Outcome run = Batch({pair.image1, pair.image2, "-b", "16", "-r", "4", "--direction",
                               direction, "--truth", pair.flow, "-o", out});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> rows = Lines(ReadFileBytes(out + "/field.csv"));
    int zero = 0;
    for (size_t i = 1; i < rows.size(); ++i) zero += Cells(rows[i]).at(6) == "0.0000";
    // Blocks at the edges see pixels the shift brought in.
    EXPECT_GE(zero, static_cast<int>(rows.size() - 1) / 2) << "direction " << direction;
  }
}

TEST(PrecisionBatch, FullPrecisionFilesStayAsTheyWere) {
  const Shifted pair = ShiftedPair("plain", 2.0, 1.0);
  const std::string out = OutFolder("plain");
  const Outcome run = Batch({pair.image1, pair.image2, "-b", "16", "-r", "3", "-o", out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(ReadFileBytes(out + "/field.csv")).at(0), "block,x,y,dx,dy,sad");
  const nlohmann::json summary = Summary(out);
  EXPECT_FALSE(summary["parameters"].contains("precision"));
  EXPECT_FALSE(summary.contains("truth"));
  EXPECT_EQ(run.out.find("precision"), std::string::npos) << run.out;
}

TEST(PrecisionBatch, VerifyHoldsTheFractionalSearchToItsPlainTwin) {
  const Shifted pair = ShiftedPair("verify", 0.75, -0.25);
  for (const char* cost : {"sad", "satd"}) {
    const Outcome run = Batch({pair.image1, pair.image2, "-b", "8", "-r", "2", "--precision",
                               "half", "--cost", cost, "--verify"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("verify: all 192 vectors equal"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("precision: half pixel, cost: ") + cost),
              std::string::npos) << run.out;
  }
}

// The exact fractional search is the least cost there is: no refined
// whole-pixel search beats it, and each shows its loss against it.
TEST(PrecisionBatch, CompareMeasuresRefinementAgainstTheExactFractionalSearch) {
  const Shifted pair = ShiftedPair("compare", 1.25, -0.75);
  const Outcome run = Batch({pair.image1, pair.image2, "-b", "16", "-r", "4", "--precision",
                             "quarter", "--cost", "ssd", "--compare", "--format", "json",
                             "--truth", pair.flow});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json table = nlohmann::json::parse(run.out);
  EXPECT_EQ(table["precision"], "quarter");
  EXPECT_EQ(table["cost"], "ssd");
  const nlohmann::json& methods = table["methods"];
  ASSERT_GE(methods.size(), 3u);
  EXPECT_EQ(methods[0]["method"], "exact");
  EXPECT_EQ(methods[1]["method"], "exact+refine");
  EXPECT_EQ(methods[2]["method"].get<std::string>().find("+refine") != std::string::npos, true);
  const double exact = methods[0]["mean_ssd"].get<double>();
  for (const nlohmann::json& method : methods) {
    EXPECT_GE(method["mean_ssd"].get<double>(), exact) << method["method"];
    EXPECT_TRUE(method.contains("mean_endpoint_error")) << method["method"];
  }
  EXPECT_EQ(methods[0]["vectors_exact_percent"], 100.0);
  // Blocks on the left edge cannot reach the motion; the others find it.
  EXPECT_LT(methods[0]["mean_endpoint_error"].get<double>(), 0.3);
}

TEST(PrecisionBatch, RefusesBadValuesAndOptionsThatDoNotGo) {
  const Shifted pair = ShiftedPair("refused", 1.0, 0.0);
  const std::string text = TempPath("not_a_flow.flo");
  WriteFile("not_a_flow.flo", "hello, this is no flow");
  const std::string small = FlowFile("small.flo", 64, 48, 0.0f, 0.0f);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--precision", "eighth"}, "--precision takes full, half or quarter, not \"eighth\""},
      {{"--cost", "mad"}, "--cost takes sad, ssd or satd, not \"mad\""},
      {{"--cost", "satd", "-b", "2"}, "the SATD cost needs blocks of at least 4 x 4 pixels"},
      {{"--stats", "--precision", "half"}, "--stats replays the whole-pixel SAD search"},
      {{"--truth", text}, "is not a .flo file"},
      {{"--truth", small}, "holds the motion of 64 x 48 pixels, the images are 128 x 96"},
      {{"--truth", pair.flow, "--block-at", "3,3"}, "--truth holds the true motion of one pair"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {pair.image1, pair.image2};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Batch(args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// Whole-pixel results and quarter-pixel ones are other parameters: one
// folder does not mix them unless told to overwrite.
TEST(PrecisionBatch, AFolderDoesNotMixPrecisions) {
  const Shifted pair = ShiftedPair("mixed", 0.5, 0.0);
  const std::string out = OutFolder("mixed");
  ASSERT_EQ(Batch({pair.image1, pair.image2, "-b", "16", "-r", "2", "-o", out}).status, 0);
  const Outcome quarter = Batch({pair.image1, pair.image2, "-b", "16", "-r", "2", "--precision",
                                 "quarter", "-o", out});
  EXPECT_EQ(quarter.status, 2);
  EXPECT_NE(quarter.err.find("holds results made with other parameters"), std::string::npos)
      << quarter.err;
  EXPECT_EQ(Lines(ReadFileBytes(out + "/field.csv")).at(1).find('.'), std::string::npos);
  EXPECT_EQ(Batch({pair.image1, pair.image2, "-b", "16", "-r", "2", "--precision", "quarter",
                   "-o", out, "--overwrite"}).status, 0);
  EXPECT_EQ(Summary(out)["parameters"]["precision"], "quarter");
}

TEST(PrecisionBatch, BlockAtGivesTheFractionalVectorAndItsCost) {
  const Shifted pair = ShiftedPair("block_at", 0.5, 0.25);
  const Outcome run = Batch({pair.image1, pair.image2, "-b", "16", "-r", "2", "--precision",
                             "quarter", "--block-at", "40,40"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("block at (32, 32): displacement (-0.5, -0.25), sad "),
            std::string::npos) << run.out;
}

}  // namespace
