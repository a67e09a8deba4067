// The chart over a clip: the figures of every pair found in the background,
// equal to what quenby-batch writes into sequence.csv for the same clip and
// parameters; found afresh when the parameters change; the current pair
// marked, a click jumping to a pair, and the pairs still to come in grey.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/menu.h>

#include "batch/batch.h"
#include "pipeline/pair_figures.h"
#include "results/folder_sink.h"
#include "support/clip_writer.h"
#include "viewer/canvas.h"
#include "viewer/chart_worker.h"
#include "viewer/clip_chart.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

namespace fs = std::filesystem;

// sequence.csv's rows without the header, each without its duration.
std::vector<std::string> RowsWithoutDuration(const std::string& csv) {
  std::vector<std::string> rows;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const size_t first = line.find(',');
    const size_t second = line.find(',', first + 1);
    rows.push_back(line.substr(0, first) + line.substr(second));
  }
  return rows;
}

std::string FileText(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// What quenby-batch --out writes for the clip: sequence.csv's rows without
// their durations, and each pair's mean SAD and moved share from its
// field.csv (block,x,y,dx,dy,sad).
struct BatchFigures {
  std::vector<std::string> rows;
  std::vector<double> meanSads, movedShares;
};

BatchFigures RunBatchOn(const std::string& clip, const std::vector<std::string>& options) {
  const fs::path out = fs::temp_directory_path() / "quenby-chart-batch";
  fs::remove_all(out);
  std::vector<std::string> arguments{clip};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.insert(arguments.end(), {"--out", out.string()});
  std::ostringstream stdoutText, stderrText;
  EXPECT_EQ(RunBatch(arguments, stdoutText, stderrText, false), 0) << stderrText.str();
  BatchFigures figures;
  figures.rows = RowsWithoutDuration(FileText(out / "sequence.csv"));
  for (size_t k = 0; k < figures.rows.size(); ++k) {
    std::istringstream field(FileText(out / PairFolderName(static_cast<int>(k)) / "field.csv"));
    std::string line;
    std::getline(field, line);
    double total = 0.0;
    size_t blocks = 0, moved = 0;
    while (std::getline(field, line)) {
      std::vector<long long> cells;
      std::istringstream row(line);
      for (std::string cell; std::getline(row, cell, ',');) cells.push_back(std::stoll(cell));
      total += static_cast<double>(cells.at(5));
      moved += cells.at(3) != 0 || cells.at(4) != 0;
      ++blocks;
    }
    figures.meanSads.push_back(total / static_cast<double>(blocks));
    figures.movedShares.push_back(static_cast<double>(moved) / blocks);
  }
  fs::remove_all(out);
  return figures;
}

class ChartTest : public testing::Test {
 protected:
  void SetUp() override {
    frame_ = NewFrame();
    clip_ = TempPath("chart_clip.mkv");
    std::vector<RgbImage> frames = PanningFrames(6, 96, 64);
    // A still pair among the moving ones: the moved share changes.
    frames[3] = frames[2];
    ASSERT_TRUE(WriteLosslessClip(clip_, frames));
  }
  void TearDown() override { DestroyFrame(frame_); }
  // Waits for the figures of every pair and takes them in.
  void WaitForChart() {
    ASSERT_NE(frame_->m_chartWorker, nullptr);
    frame_->m_chartWorker->Wait();
    frame_->TakeChartPoints();
  }
  // The chart agrees with quenby-batch's files, pair by pair.
  void ExpectChartIs(const BatchFigures& batch) {
    EXPECT_EQ(ChartRows(), batch.rows);
    const auto& points = frame_->m_chart->Points();
    ASSERT_EQ(points.size(), batch.meanSads.size());
    for (size_t k = 0; k < points.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_DOUBLE_EQ(points[k]->figures.meanSad, batch.meanSads[k]);
      EXPECT_DOUBLE_EQ(points[k]->figures.movedShare, batch.movedShares[k]);
    }
  }
  std::vector<std::string> ChartRows() {
    std::vector<std::string> rows;
    for (const auto& point : frame_->m_chart->Points()) {
      EXPECT_TRUE(point.has_value());
      if (!point) continue;
      const std::string row = SequenceCsvRow(point->figures);
      rows.push_back(RowsWithoutDuration("header\n" + row).front());
    }
    return rows;
  }

  MyFrame* frame_ = nullptr;
  std::string clip_;
};

}  // namespace

TEST_F(ChartTest, TheChartIsOffUntilAskedForAndTheCanvasFillsTheWindow) {
  EXPECT_FALSE(frame_->ChartShown());
  EXPECT_FALSE(frame_->GetMenuBar()->IsChecked(ID_CHART));
  EXPECT_EQ(frame_->m_canvas->GetSize(), frame_->GetClientSize());
  frame_->ShowChart(true);
  EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_CHART));
  const wxSize client = frame_->GetClientSize();
  EXPECT_LT(frame_->m_canvas->GetSize().y, client.y);
  EXPECT_EQ(frame_->m_canvas->GetSize().y + frame_->m_chart->GetSize().y, client.y);
  frame_->ShowChart(false);
  EXPECT_EQ(frame_->m_canvas->GetSize(), client);
}

TEST_F(ChartTest, FiguresEqualSequenceCsvForTheExactSearchAndAHeuristic) {
  ASSERT_TRUE(frame_->OpenClip(wxString::FromUTF8(clip_), ClipOptions()));
  frame_->ShowChart(true);
  WaitForChart();
  EXPECT_EQ(frame_->m_chart->KnownPairs(), 5);
  const BatchFigures exact = RunBatchOn(clip_, {"-b", "8", "-r", "8"});
  ASSERT_EQ(exact.rows.size(), 5u);
  ExpectChartIs(exact);
  // The still pair: nothing moved.
  EXPECT_EQ(frame_->m_chart->Points()[2]->figures.movedShare, 0.0);
  EXPECT_GT(frame_->m_chart->Points()[1]->figures.movedShare, 0.5);

  // Other parameters and a heuristic: the figures found afresh, the
  // heuristic's as quenby-batch --method gives them, the exact search's
  // PSNR beside them as its own run gives it.
  ASSERT_TRUE(frame_->SetParameters(16, 16));
  frame_->SetMethod(SearchMethod::kTss);
  WaitForChart();
  ExpectChartIs(RunBatchOn(clip_, {"-b", "16", "-r", "16", "--method", "tss"}));
  const std::vector<std::string> exact16 = RunBatchOn(clip_, {"-b", "16", "-r", "16"}).rows;
  for (size_t k = 0; k < exact16.size(); ++k) {
    SCOPED_TRACE(k);
    std::istringstream row(exact16[k]);
    std::string pair, psnr;
    std::getline(row, pair, ',');
    std::getline(row, psnr, ',');
    ASSERT_NE(psnr, "");
    const double exactPsnr = frame_->m_chart->Points()[k]->exactPsnr;
    if (psnr == "inf")
      EXPECT_TRUE(exactPsnr < 0.0 || !std::isfinite(exactPsnr));
    else
      EXPECT_NEAR(exactPsnr, std::stod(psnr), 1e-3);
  }
}

TEST_F(ChartTest, TheMarkerFollowsThePairAndAClickJumps) {
  ASSERT_TRUE(frame_->OpenClip(wxString::FromUTF8(clip_), ClipOptions()));
  frame_->ShowChart(true);
  WaitForChart();
  ClipChart& chart = *frame_->m_chart;
  EXPECT_EQ(chart.CurrentPair(), 0);
  ASSERT_TRUE(frame_->ShowClipPair(2));
  EXPECT_EQ(chart.CurrentPair(), 2);
  wxMouseEvent click(wxEVT_LEFT_DOWN);
  click.m_x = chart.PairX(4);
  click.m_y = chart.GetClientSize().y / 2;
  click.SetEventObject(&chart);
  chart.GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(frame_->m_clipPair, 4);
  EXPECT_EQ(chart.CurrentPair(), 4);

  // The marker in red at the current pair; the pairs not yet known in grey.
  const wxSize size = chart.GetClientSize();
  const auto render = [&] {
    wxBitmap bitmap(size.x, size.y, 24);
    {
      wxMemoryDC dc(bitmap);
      chart.Draw(dc);
    }
    return bitmap.ConvertToImage();
  };
  const wxImage drawn = render();
  EXPECT_EQ(At(drawn, chart.PairX(4), size.y / 3), (Rgb{220, 0, 0}));
  EXPECT_EQ(At(drawn, chart.PairX(1) + 2, 4), (Rgb{250, 250, 250}));
  chart.Reset(5, false);
  const wxImage unknown = render();
  EXPECT_EQ(At(unknown, chart.PairX(1) + 2, 4), (Rgb{225, 225, 225}));
}
