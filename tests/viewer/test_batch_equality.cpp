// The viewer and quenby-batch on the same files and parameters: the batch
// lines are the status bar's texts, and the exported prediction and error
// are the canvas's bytes.
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/statusbr.h>

#include "batch/batch.h"
#include "support/oracle.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

std::string Field(MyFrame* frame, int field) {
  return std::string(frame->GetStatusBar()->GetStatusText(field).utf8_str());
}

// The run line without its duration, which differs from run to run.
std::string WithoutDuration(const std::string& line) {
  return std::regex_replace(line, std::regex(R"(duration = \d+\.\d\ds\.)"), "duration = *.");
}

void Choose(MyFrame* frame, wxComboBox* combo, int id, int index) {
  combo->SetSelection(index);
  wxCommandEvent chosen(wxEVT_COMBOBOX, id);
  chosen.SetInt(index);
  frame->ProcessWindowEvent(chosen);
}

std::vector<std::string> BatchLines(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  EXPECT_EQ(RunBatch(args, out, err, false), 0) << err.str();
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(BatchEquality, BatchLinesAndExportsEqualTheViewers) {
  const RgbImage image1 = NoiseRgb(100, 70, 12);
  std::vector<std::pair<std::string, std::string>> pairs = {
      {WritePng("equal_1.png", image1), WritePng("equal_2.png", ShiftedRgb(image1, 3, -2))}};
  const std::string real1 = shared_data_path("foreman_cif_1.png");
  const std::string real2 = shared_data_path("foreman_cif_2.png");
  if (std::filesystem::exists(real1) && std::filesystem::exists(real2))
    pairs.push_back({real1, real2});

  struct Setting {
    int blockIndex, rangeIndex, block, range;
  };
  // One frame per pair, the settings one after the other: each run must
  // leave nothing of the one before, as a fresh batch run has nothing.
  for (const auto& [path1, path2] : pairs) {
    MyFrame* frame = NewFrame();
    ASSERT_TRUE(frame->OpenImage1(path1));
    ASSERT_TRUE(frame->OpenImage2(path2));
    for (const Setting s : {Setting{0, 0, 8, 8}, Setting{1, 2, 16, 32}, Setting{3, 1, 64, 16}}) {
      SCOPED_TRACE(path1 + " B=" + std::to_string(s.block) + " R=" + std::to_string(s.range));
      Choose(frame, frame->m_blockSizeCombo, ID_BLOCK_SIZE, s.blockIndex);
      Choose(frame, frame->m_searchRangeCombo, ID_SEARCH_RANGE, s.rangeIndex);
      ASSERT_EQ(frame->m_blockSizeValue, s.block);
      ASSERT_EQ(frame->m_searchRangeValue, s.range);

      const std::string out = TempPath("equality_out");
      std::filesystem::remove_all(out);
      const std::vector<std::string> lines =
          BatchLines({path1, path2, "-b", std::to_string(s.block), "-r",
                      std::to_string(s.range), "--out", out});
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[0], Field(frame, 2));
      EXPECT_EQ(lines[1], Field(frame, 3));
      EXPECT_EQ(WithoutDuration(lines[2]), WithoutDuration(Field(frame, 1)));

      const MyCanvas& canvas = *frame->m_canvas;
      const size_t bytes = static_cast<size_t>(canvas.m_width2) * canvas.m_height2 * 3;
      RgbImage prediction, error;
      ASSERT_TRUE(read_png_rgb(out + "/prediction.png", prediction));
      ASSERT_TRUE(read_png_rgb(out + "/error.png", error));
      ASSERT_EQ(prediction.pixels.size(), bytes);
      EXPECT_EQ(0, std::memcmp(prediction.pixels.data(), canvas.m_prediction.get(), bytes));
      EXPECT_EQ(0, std::memcmp(error.pixels.data(), canvas.m_error.get(), bytes));
    }
    DestroyFrame(frame);
  }
}
