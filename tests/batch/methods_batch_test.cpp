// quenby-batch --method and --compare: a heuristic's outputs, the loss table
// against the exact search, predictors carried along a sequence, and the
// options that do not go together.
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_runner.h"
#include "batch/batch.h"
#include "methods/methods.h"
#include "pipeline/pipeline.h"
#include "support/oracle.h"
#include "support/rgb_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Splits at every comma and knows no quoting. An empty cell in the middle is kept, so "a,,b" gives
// three cells, but an empty one at the end is lost: "a,b," gives two.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::istringstream in(row);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  return cells;
}

// Removing the folder first keeps files of an earlier run from being taken for this run's output,
// or from making the program refuse the folder.
std::string OutFolder(const std::string& name) {
  const std::string path = TempPath("methods_out_" + name);
  fs::remove_all(path);
  return path;
}

// The intensity planes the pipeline searches, as grey images.
void GreyPlanes(const RgbImage& first, const RgbImage& second, GreyImage& grey1,
                GreyImage& grey2) {
  // The planes are filled through the view, so they can be copied out only after the conversion.
  // Both pictures are taken to have the first one's size.
  RunImages images(first.width, first.height, first.pixels, second.pixels);
  ConvertToIntensity(images.View());
  grey1 = GreyImage{first.width, first.height, images.grey1};
  grey2 = GreyImage{first.width, first.height, images.grey2};
}

// field.csv's vectors, raster order.
std::vector<MethodVector> CsvVectors(const std::string& path) {
  std::vector<MethodVector> vectors;
  const std::vector<std::string> rows = Lines(ReadFileBytes(path));
  // Row 0 is the header. Cells 3 and 4 are dx and dy; atoi would cut "-0.5" to 0, so this reader
  // suits whole-pixel runs only, and at() throws on a row that is too short.
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string> cells = Cells(rows[i]);
    vectors.push_back({std::atoi(cells.at(3).c_str()), std::atoi(cells.at(4).c_str())});
  }
  return vectors;
}

// A pair whose motion the heuristics partly miss: texture moving by more
// than their first steps reach, and noise in one corner.
std::vector<std::string> HardPair(const std::string& stem) {
  // Only the first frame is used. The shift of (6, -5) stays within the range of 7 that the tests
  // search. The noise fills the 32 x 32 pixels from (64, 32) to the lower right corner, which is 4
  // of the 24 blocks of size 16.
  std::vector<RgbImage> frames = PanningFrames(4, 96, 64);
  RgbImage second = ShiftedRgb(frames[0], 6, -5);
  CopyBlock(NoiseRgb(96, 64, 3), 0, 0, second, 64, 32, 32);
  return {WritePng(stem + "_1.png", frames[0]), WritePng(stem + "_2.png", second)};
}

}  // namespace

// Every output of a --method run comes from that method: field.csv holds its
// vectors (blocks of image 2 searched in image 1), and the texts and the
// summary name it.
TEST(BatchMethod, OutputsComeFromTheMethodAndNameIt) {
  const std::vector<std::string> pair = HardPair("method");
  RgbImage first, second;
  // The expected vectors are computed from the files read back, the same input the program gets.
  ASSERT_TRUE(read_png_rgb(pair[0], first) && read_png_rgb(pair[1], second));
  GreyImage grey1, grey2;
  GreyPlanes(first, second, grey1, grey2);
  for (SearchMethod method : {SearchMethod::kTss, SearchMethod::kEpzs, SearchMethod::kArps}) {
    const std::string name = SearchMethodName(method);
    SCOPED_TRACE(name);
    const std::string out = OutFolder(name);
    const Outcome result = Batch({"-b", "16", "-r", "7", "--method", name, "--out", out,
                                  pair[0], pair[1]});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out;
    EXPECT_EQ(lines[3], "method: " + name);
    // A new searcher for each method and run: one that has already searched a pair can carry its
    // field into the next search, as epzs does along a sequence.
    MethodSearcher searcher(method, 16, 7);
    // Search takes the picture whose blocks are matched first and the one searched in second.
    // Without --direction these are images 2 and 1.
    EXPECT_TRUE(CsvVectors((fs::path(out) / "field.csv").string()) ==
                searcher.Search(grey2.data(), grey1.data(), 96, 64).vectors);
    const nlohmann::json summary =
        nlohmann::json::parse(ReadFileBytes((fs::path(out) / "summary.json").string()));
    EXPECT_EQ(summary["parameters"]["method"], name);
  }
  // Direction 1: the blocks of image 1 searched in image 2.
  const std::string reverse = OutFolder("reverse");
  ASSERT_EQ(Batch({"-b", "16", "-r", "7", "--method", "ds", "--direction", "1", "--out", reverse,
                   pair[0], pair[1]}).status, 0);
  // The arguments change places with the direction: the blocks now come from image 1.
  MethodSearcher ds(SearchMethod::kDs, 16, 7);
  EXPECT_TRUE(CsvVectors((fs::path(reverse) / "field.csv").string()) ==
              ds.Search(grey1.data(), grey2.data(), 96, 64).vectors);
  // A run without --method still names its search in the JSON it prints.
  const Outcome exact = Batch({"--format", "json", pair[0], pair[1]});
  EXPECT_EQ(nlohmann::json::parse(exact.out)["parameters"]["method"], "exact");
}

// The table's rows and compare.csv's cells against the exact search and the
// methods run here: shares of exact vectors, mean SADs and counts.
TEST(BatchCompare, TableAndCsvHoldEachMethodsLoss) {
  const std::vector<std::string> pair = HardPair("compare");
  const std::string out = OutFolder("compare");
  const Outcome result = Batch({"-b", "16", "-r", "7", "--compare", "--out", out, pair[0], pair[1]});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> table = Lines(result.out);
  // A header, then exact and every heuristic.
  const size_t methods = 1 + HeuristicMethods().size();
  ASSERT_EQ(table.size(), 1 + methods) << result.out;
  EXPECT_EQ(table[0].substr(0, 6), "method");
  // Even with --out, a comparison writes its one table and no field.csv or summary.json.
  EXPECT_EQ(FilesBelow(out), std::vector<std::string>{"compare.csv"});
  const std::vector<std::string> rows = Lines(ReadFileBytes((fs::path(out) / "compare.csv").string()));
  ASSERT_EQ(rows.size(), 1 + methods);
  EXPECT_EQ(rows[0],
            "pair,method,mean_sad,sad_excess_percent,psnr_db,psnr_loss_db,vectors_exact_percent,"
            "sads_exact_percent,checks_per_block,duration_s");

  RgbImage first, second;
  ASSERT_TRUE(read_png_rgb(pair[0], first) && read_png_rgb(pair[1], second));
  GreyImage grey1, grey2;
  GreyPlanes(first, second, grey1, grey2);
  // The reference comes from the test support's own exhaustive search, not from the pipeline, so
  // the exact row is checked as well.
  const std::vector<Displacement> exact = exhaustive_motion_field(grey1, grey2, 16, 7, 2);
  double exactSad = 0.0;
  // Blocks are in raster order, 96 / 16 = 6 to a row, and block_sad takes y before x. Block k = 8
  // lies in row 1, column 2, so it starts at y = 16, x = 32, and its match at those plus dy and
  // dx.
  for (size_t k = 0; k < exact.size(); ++k)
    exactSad += block_sad(grey2, grey1, 16, k / 6 * 16, k % 6 * 16, k / 6 * 16 + exact[k].dy,
                          k % 6 * 16 + exact[k].dx);
  exactSad /= exact.size();

  bool someMiss = false;
  // The printed table and the CSV both have one header line and list the methods in the same
  // order, so index i means the same method in both.
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string> cells = Cells(rows[i]);
    ASSERT_EQ(cells.size(), 10u) << rows[i];
    EXPECT_EQ(cells[0], "0");
    EXPECT_EQ(table[i].substr(0, cells[1].size()), cells[1]);
    SearchMethod method;
    ASSERT_TRUE(ParseSearchMethod(cells[1], method));
    // The exact search has no count of checks, so that cell is empty; it survives the splitting
    // because the duration follows it. The heuristic figures below do not apply to this row.
    if (method == SearchMethod::kExact) {
      EXPECT_NEAR(std::atof(cells[2].c_str()), exactSad, 1e-3);
      EXPECT_EQ(cells[8], "");
      continue;
    }
    MethodSearcher searcher(method, 16, 7);
    const MethodField& field = searcher.Search(grey2.data(), grey1.data(), 96, 64);
    double same = 0.0, sad = 0.0, checks = 0.0;
    for (size_t k = 0; k < exact.size(); ++k) {
      // Both components must agree. A different vector with an equally low SAD still counts as a
      // miss here, although its SAD is no worse.
      same += field.vectors[k].dx == exact[k].dx && field.vectors[k].dy == exact[k].dy;
      sad += field.sads[k];
      checks += field.checks[k];
    }
    const double blocks = static_cast<double>(exact.size());
    // With 18 of the 24 vectors equal this expects 75 percent.
    EXPECT_NEAR(std::atof(cells[6].c_str()), 100.0 * same / blocks, 1e-3) << cells[1];
    EXPECT_NEAR(std::atof(cells[2].c_str()), sad / blocks, 1e-3) << cells[1];
    // The excess is relative to the exact mean: 410 against 400 gives 2.5 percent. The division
    // needs an exact mean above zero, so the pair must not match perfectly.
    EXPECT_NEAR(std::atof(cells[3].c_str()), 100.0 * (sad / blocks - exactSad) / exactSad, 1e-2)
        << cells[1];
    EXPECT_NEAR(std::atof(cells[8].c_str()), checks / blocks, 1e-3) << cells[1];
    // The PSNR loss is not recomputed here; only its sign is held.
    EXPECT_GE(std::atof(cells[5].c_str()), 0.0) << cells[1];
    // One heuristic with one missed vector is enough. If none missed, the loss columns would be
    // compared with nothing but perfect results.
    someMiss |= same < blocks;
  }
  EXPECT_TRUE(someMiss) << "every heuristic found every exact vector: the pair proves little";
}

// Along a sequence epzs takes the earlier pairs' fields: pair 1's vectors
// are those of a searcher that saw pair 0 first. --compare gives the means
// and one row per pair and method.
TEST(BatchMethod, SequencesCarryPredictorsFromPairToPair) {
  const std::vector<RgbImage> frames = PanningFrames(4, 96, 64);
  std::vector<std::string> paths;
  // Four frames make three pairs, each frame but the first and last serving in two of them.
  for (size_t k = 0; k < frames.size(); ++k)
    paths.push_back(WritePng("pan" + std::to_string(k) + ".png", frames[k]));
  const std::string out = OutFolder("sequence");
  std::vector<std::string> args = {"-b", "8", "-r", "7", "--method", "epzs", "--out", out,
                                   "--sequence"};
  args.insert(args.end(), paths.begin(), paths.end());
  const Outcome result = Batch(args);
  ASSERT_EQ(result.status, 0) << result.err;
  // The text spans a line break: the method's line must stand directly before the means.
  EXPECT_NE(result.out.find("method: epzs\nmean PSNR"), std::string::npos) << result.out;

  // One searcher serves all three pairs and must see them in sequence order. Made anew inside the
  // loop, it would have no earlier fields to predict from.
  MethodSearcher carried(SearchMethod::kEpzs, 8, 7);
  for (int k = 0; k < 3; ++k) {
    GreyImage grey1, grey2;
    GreyPlanes(frames[k], frames[k + 1], grey1, grey2);
    const std::vector<MethodVector> expected =
        carried.Search(grey2.data(), grey1.data(), 96, 64).vectors;
    // The folder number has six digits; the fixed zeros work because k stays below 10.
    const std::string csv = (fs::path(out) / ("pair_00000" + std::to_string(k)) / "field.csv").string();
    EXPECT_TRUE(CsvVectors(csv) == expected) << "pair " << k;
  }

  const std::string compared = OutFolder("sequence_compare");
  args = {"-b", "8", "-r", "7", "--compare", "--out", compared, "--sequence"};
  args.insert(args.end(), paths.begin(), paths.end());
  const Outcome table = Batch(args);
  ASSERT_EQ(table.status, 0) << table.err;
  // A sequence's table opens with this line, where a single pair's opens with the column header.
  EXPECT_EQ(Lines(table.out).at(0), "means over 3 pairs");
  const std::vector<std::string> rows =
      Lines(ReadFileBytes((fs::path(compared) / "compare.csv").string()));
  const size_t methods = 1 + HeuristicMethods().size();
  ASSERT_EQ(rows.size(), 1 + 3 * methods);
  // Skips the header and the rows of pairs 0 and 1, then goes 8 rows into pair 2, where epzs
  // stands. With 10 methods that would be index 29. A method inserted before epzs moves it, and
  // the 8 must follow.
  EXPECT_EQ(Cells(rows[1 + 2 * methods + 8]).at(0), "2");
  EXPECT_EQ(Cells(rows[1 + 2 * methods + 8]).at(1), "epzs");
}

// Each case pairs options with a piece of the message that shows which rule refused them. Status 2
// alone would also pass if some other rule had stepped in.
TEST(BatchMethod, RefusesOptionsThatDoNotGoTogether) {
  const std::vector<std::string> pair = HardPair("refusals");
  const struct {
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {{"--method", "fast"}, "--method takes one of exact, esa, tss"},
      {{"--method", "tss", "--verify"}, "--method tss runs a heuristic"},
      {{"--method", "umh", "--stats"}, "--method umh runs a heuristic"},
      {{"--method", "ds", "--block-at", "3,3"}, "--method ds runs a heuristic"},
      {{"--method", "ds", "--threshold", "4"}, "the low-texture threshold applies to the exact"},
      {{"--compare", "--method", "exact"}, "--compare runs the exact search and every method"},
      {{"--compare", "--verify"}, "--compare runs the exact search and every method"},
      {{"--compare", "--threshold", "2"}, "--compare runs heuristics, which search every block"},
      {{"--method", "epzs", "--sequence", "--shard", "1/2"}, "--method epzs takes predictors"},
      {{"--compare", "--sequence", "--shard", "2/2"}, "--compare runs epzs, which takes"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    // The pictures are valid and come last, so the options are the reason for the refusal.
    args.insert(args.end(), pair.begin(), pair.end());
    const Outcome result = Batch(args);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // The refusal must come before anything is printed, so that a script reading stdout never sees
    // half a result.
    EXPECT_EQ(result.out, "");
  }
}
