// The search method combo box, a heuristic's loss in the status bar, the
// misses map, the selected block's search path and the two vectors of the
// hover text, each against the pipeline's own numbers.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "support/test_engine.h"
#include "methods/methods.h"
#include "pipeline/field_maps.h"
#include "pipeline/method_loss.h"
#include "pipeline/motion_vectors.h"
#include "pipeline/pipeline.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

// 128 x 96 images at scale 1 in a client area of 400 x 300: the panel grid
// starts at (72, 54). Blocks of 16, range 8: a grid of 8 x 6.
const int kWidth = 128, kHeight = 96, kOriginX = 72, kOriginY = 54, kBlock = 16, kRange = 8;
const int kLossField = 5;

// Noise whose right half moves by (5, 3): the left half stands still, which
// every method finds at once, and the three-step search misses much of the
// right half.
RgbImage MovedRightHalf(const RgbImage& image1) {
  const RgbImage moved = ShiftedRgb(image1, 5, 3);
  RgbImage image2 = image1;
  for (int y = 0; y < kHeight; ++y)
    for (int x = kWidth / 2; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * kWidth + x) * 3 + c;
        image2.pixels[i] = moved.pixels[i];
      }
  return image2;
}

class MethodTest : public testing::Test {
 protected:
  void SetUp() override {
    frame_ = NewFrame();
    canvas().m_showTitles = false;
    ASSERT_TRUE(frame_->SetParameters(kBlock, kRange));
    image1_ = NoiseRgb(kWidth, kHeight, 171);
    image2_ = MovedRightHalf(image1_);
    ASSERT_TRUE(frame_->OpenImage1(WritePng("method1.png", image1_)));
    ASSERT_TRUE(frame_->OpenImage2(WritePng("method2.png", image2_)));
    canvas().m_panelWidth = kWidth;
    canvas().m_panelHeight = kHeight;
  }
  void TearDown() override { DestroyFrame(frame_); }
  MyCanvas& canvas() { return *frame_->m_canvas; }

  // What the toolkit sends when the user picks an entry.
  void Choose(wxComboBox* combo, int index) {
    combo->SetSelection(index);
    wxCommandEvent event(wxEVT_COMBOBOX, combo->GetId());
    event.SetEventObject(combo);
    event.SetInt(index);
    combo->GetEventHandler()->ProcessEvent(event);
  }
  int EntryOf(SearchMethod method) {
    return frame_->m_methodCombo->FindString(wxString(SearchMethodName(method)), true);
  }

  // The pipeline's run of the method beside the exact search, apart from
  // any window.
  MethodCheck PipelineCheck(SearchMethod method) {
    RunImages images(kWidth, kHeight, image1_.pixels, image2_.pixels);
    RunParameters parameters;
    parameters.blockSize = kBlock;
    parameters.searchRange = kRange;
    parameters.method = method;
    FrameRun run;
    MethodCheck check;
    RunAgainstExact(TestEngine(), images.View(), parameters, RunRequests(), &run, &check);
    return check;
  }

  MyFrame* frame_ = nullptr;
  RgbImage image1_, image2_;
};



}  // namespace

TEST_F(MethodTest, ComboFollowsTheSearchRangeAndStartsOnExact) {
  wxComboBox* combo = frame_->m_methodCombo;
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(frame_->m_toolBar->GetToolPos(ID_METHOD),
            frame_->m_toolBar->GetToolPos(ID_SEARCH_RANGE) + 1);
  const std::vector<SearchMethod>& heuristics = HeuristicMethods();
  ASSERT_EQ(combo->GetCount(), heuristics.size() + 1);
  EXPECT_EQ(combo->GetString(0), "exact");
  for (size_t i = 0; i < heuristics.size(); ++i)
    EXPECT_EQ(combo->GetString(i + 1), SearchMethodName(heuristics[i]));
  EXPECT_EQ(combo->GetSelection(), 0);
  EXPECT_EQ(canvas().m_method, SearchMethod::kExact);
  // The exact search has no loss to show, and no field of its own for it.
  EXPECT_TRUE(canvas().m_methodCheck.empty());
  EXPECT_TRUE(StatusField(frame_, kLossField).empty());
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusWidth(kLossField), 0);
}

TEST_F(MethodTest, ChoosingAHeuristicRerunsWithItAndShowsItsLoss) {
  const std::vector<int> exactDx = canvas().m_vectors.dx;
  for (SearchMethod method : {SearchMethod::kTss, SearchMethod::kDs, SearchMethod::kEsa}) {
    SCOPED_TRACE(SearchMethodName(method));
    Choose(frame_->m_methodCombo, EntryOf(method));
    EXPECT_EQ(canvas().m_method, method);
    const MethodCheck expected = PipelineCheck(method);
    ASSERT_EQ(canvas().m_vectors.dx.size(), expected.methodField.size());
    for (size_t k = 0; k < expected.methodField.size(); ++k) {
      EXPECT_EQ(canvas().m_vectors.dx[k], expected.methodField[k].dx) << k;
      EXPECT_EQ(canvas().m_vectors.dy[k], expected.methodField[k].dy) << k;
    }
    // The canvas's prediction is the method's.
    EXPECT_EQ(CanvasPrediction(canvas()).size(), image2_.pixels.size());
    EXPECT_EQ(StatusField(frame_, kLossField), MethodLossText(expected.loss));
    EXPECT_GT(frame_->GetStatusBar()->GetStatusWidth(kLossField), 0);
    // The document's run line keeps its text.
    EXPECT_EQ(StatusField(frame_, 1).rfind("duration = ", 0), 0u);
  }
  // The fixture's pair sets the three-step search apart from the exact one.
  const MethodCheck tss = PipelineCheck(SearchMethod::kTss);
  EXPECT_LT(tss.loss.vectorsExactPercent, 100.0);
  EXPECT_EQ(PipelineCheck(SearchMethod::kEsa).loss.vectorsExactPercent, 100.0);

  Choose(frame_->m_methodCombo, 0);
  EXPECT_EQ(canvas().m_vectors.dx, exactDx);
  EXPECT_TRUE(StatusField(frame_, kLossField).empty());
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusWidth(kLossField), 0);
}

TEST_F(MethodTest, MissesMapTintsOnlyTheBlocksAboveTheExactSad) {
  frame_->SetMethod(SearchMethod::kTss);
  frame_->SetOverlay(FieldMap::kMisses);
  EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_OVERLAY_MISSES));
  const MethodCheck check = PipelineCheck(SearchMethod::kTss);
  const std::vector<double> excess = SadExcess(check);
  const double worst = *std::max_element(excess.begin(), excess.end());
  const int columns = kWidth / kBlock;
  // A missed block clear of the colour bar in the top right corner.
  size_t missed = 0;
  while (missed < excess.size() &&
         (excess[missed] <= 0.0 || static_cast<int>(missed % columns) >= columns - 2))
    ++missed;
  ASSERT_LT(missed, excess.size());
  const wxImage shot = Render(canvas(), 400, 300);
  const auto pictureAt = [&](const unsigned char* rgb, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * kWidth + x) * 3;
    return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
  };
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    const unsigned char* picture =
        row == 0 ? canvas().m_rgb2.get() : canvas().m_prediction.get();
    const int top = kOriginY + row * kHeight, left = kOriginX + kWidth;
    // A block inside a miss, and one of the still half, found exactly.
    const int x = static_cast<int>(missed % columns) * kBlock + 5;
    const int y = static_cast<int>(missed / columns) * kBlock + 6;
    const Rgb p = pictureAt(picture, x, y);
    const VectorColour hot = HeatColour(excess[missed] / worst);
    EXPECT_EQ(At(shot, left + x, top + y),
              (Rgb{TintByte(p.r, hot.red), TintByte(p.g, hot.green), TintByte(p.b, hot.blue)}));
    ASSERT_EQ(excess[2 * columns + 1], 0.0);
    EXPECT_EQ(At(shot, left + 21, top + 37), pictureAt(picture, 21, 37));
  }
  // The colour bar at the top right of image 2's panel, dark blue at its foot.
  bool barFoot = false;
  for (int y = kOriginY; y < kOriginY + kHeight; ++y)
    barFoot = barFoot || At(shot, kOriginX + 2 * kWidth - 10, y) == (Rgb{0, 0, 96});
  EXPECT_TRUE(barFoot);

  // With the exact search there is nothing to tint.
  frame_->SetMethod(SearchMethod::kExact);
  const wxImage exactShot = Render(canvas(), 400, 300);
  EXPECT_EQ(At(exactShot, kOriginX + kWidth + 100, kOriginY + 80),
            pictureAt(canvas().m_rgb2.get(), 100, 80));
}

// The points the three-step search checked for one block, where Draw puts
// them over image 1, at the fit and zoomed four times.
TEST_F(MethodTest, AClickDrawsTheSearchPathAndBothMatches) {
  frame_->SetMethod(SearchMethod::kTss);
  const int blockX = 80, blockY = 32;
  const int k = blockY / kBlock * (kWidth / kBlock) + blockX / kBlock;
  // The pipeline's own trace of that block.
  RunImages images(kWidth, kHeight, image1_.pixels, image2_.pixels);
  ConvertToIntensity(images.View());
  MethodSearcher searcher(SearchMethod::kTss, kBlock, kRange);
  const MethodField& field =
      searcher.Search(images.grey2.data(), images.grey1.data(), kWidth, kHeight, k);
  const std::vector<CheckedPoint> trace = searcher.Trace();
  ASSERT_GT(trace.size(), 8u);

  for (double zoom : {0.0, 4.0}) {
    SCOPED_TRACE(zoom);
    if (zoom > 0.0) canvas().ZoomAt(zoom, kOriginX + blockX + 8, kOriginY + blockY + 8);
    const wxRealPoint corner = canvas().ImageToClient(1, blockX + 1, blockY + 1);
    canvas().SelectBlockUnder(static_cast<int>(corner.x), static_cast<int>(corner.y));
    ASSERT_EQ(canvas().m_blockX, blockX);
    ASSERT_EQ(canvas().m_blockY, blockY);
    ASSERT_EQ(canvas().m_methodTrace.size(), trace.size());
    for (size_t i = 0; i < trace.size(); ++i) {
      EXPECT_EQ(canvas().m_methodTrace[i].x, trace[i].x);
      EXPECT_EQ(canvas().m_methodTrace[i].y, trace[i].y);
      EXPECT_EQ(canvas().m_methodTrace[i].round, trace[i].round);
    }
    EXPECT_EQ(canvas().m_methodMatchDx, field.vectors[k].dx);
    EXPECT_EQ(canvas().m_methodMatchDy, field.vectors[k].dy);

    const wxImage shot = Render(canvas(), 400, 300);
    const double scale = canvas().ViewScale();
    const int side = static_cast<int>(kBlock * scale + 0.5);
    const wxRealPoint match =
        canvas().ImageToClient(0, blockX + field.vectors[k].dx, blockY + field.vectors[k].dy);
    const wxRect matchBox(static_cast<int>(match.x + 0.5) - 1, static_cast<int>(match.y + 0.5) - 1,
                          side + 2, side + 2);
    const wxRect cell(kOriginX, kOriginY, kWidth, kHeight);
    int marked = 0;
    for (const CheckedPoint& p : trace) {
      const wxRealPoint at = canvas().ImageToClient(0, p.x + kBlock / 2.0, p.y + kBlock / 2.0);
      const wxPoint dot(static_cast<int>(at.x + 0.5), static_cast<int>(at.y + 0.5));
      // The match's outline is drawn over the points; the panel clips them.
      if (!cell.Contains(dot) || OnOutline(matchBox, dot)) continue;
      EXPECT_EQ(At(shot, dot.x, dot.y), ToRgb(kSearchPathColour)) << p.x << ", " << p.y;
      ++marked;
    }
    EXPECT_GT(marked, 4);
    // The method's match outlined around the exact match's white outline.
    for (const wxPoint& c : {matchBox.GetTopLeft(), matchBox.GetBottomRight()}) {
      if (cell.Contains(c)) {
        EXPECT_EQ(At(shot, c.x, c.y), ToRgb(kMethodMatchColour));
      }
    }
    const wxRealPoint exact =
        canvas().ImageToClient(0, blockX + canvas().m_matchDx, blockY + canvas().m_matchDy);
    const wxPoint exactCorner(static_cast<int>(exact.x + 0.5), static_cast<int>(exact.y + 0.5));
    if (cell.Contains(exactCorner) && !OnOutline(matchBox, exactCorner)) {
      EXPECT_EQ(At(shot, exactCorner.x, exactCorner.y), (Rgb{255, 255, 255}));
    }
    // Image 2's panel has no path.
    const wxRealPoint first =
        canvas().ImageToClient(1, trace[0].x + kBlock / 2.0, trace[0].y + kBlock / 2.0);
    EXPECT_NE(At(shot, static_cast<int>(first.x + 0.5), static_cast<int>(first.y + 0.5)),
              ToRgb(kSearchPathColour));
  }
  // The exact search draws no path.
  frame_->SetMethod(SearchMethod::kExact);
  const wxRealPoint inBlock = canvas().ImageToClient(0, blockX + 1, blockY + 1);
  canvas().SelectBlockUnder(static_cast<int>(inBlock.x), static_cast<int>(inBlock.y));
  EXPECT_EQ(canvas().m_blockX, blockX);
  EXPECT_TRUE(canvas().m_methodTrace.empty());
}

TEST_F(MethodTest, HoverNamesBothVectorsAndBothSads) {
  const int blockX = 96, blockY = 48;
  const int k = blockY / kBlock * (kWidth / kBlock) + blockX / kBlock;
  Render(canvas(), 400, 300);  // places the panels
  const int hoverX = kOriginX + kWidth + blockX + 3, hoverY = kOriginY + blockY + 4;
  const std::string exactText(canvas().HoverText(hoverX, hoverY).utf8_str());
  EXPECT_NE(exactText.find("displacement"), std::string::npos) << exactText;
  EXPECT_EQ(exactText.find("exact"), std::string::npos) << exactText;

  frame_->SetMethod(SearchMethod::kTss);
  Render(canvas(), 400, 300);
  const MethodCheck check = PipelineCheck(SearchMethod::kTss);
  const BlockVector& method = check.methodField[k];
  const BlockVector& exact = check.exactField[k];
  const std::string text(canvas().HoverText(hoverX, hoverY).utf8_str());
  const std::string methodLine = "block (96, 48): tss displacement (" + std::to_string(method.dx) +
                                 ", " + std::to_string(method.dy) +
                                 "), SAD " + std::to_string(method.sad);
  const std::string exactLine = "exact displacement (" + std::to_string(exact.dx) + ", " +
                                std::to_string(exact.dy) + "), SAD " + std::to_string(exact.sad);
  EXPECT_NE(text.find("\n" + methodLine + "\n" + exactLine), std::string::npos) << text;
  // The pixel line stays as it was.
  EXPECT_EQ(text.rfind("Image 2\npixel (99, 52)", 0), 0u) << text;
}

// The Precision combo after the Method combo: a choice reruns the frame
// between pixels, with the pipeline's field and interpolated prediction,
// and the hover text gives the vector in pixels and its cost.
TEST_F(MethodTest, PrecisionComboRerunsBetweenPixels) {
  wxComboBox* combo = frame_->m_precisionCombo;
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(frame_->m_toolBar->GetToolPos(ID_PRECISION),
            frame_->m_toolBar->GetToolPos(ID_METHOD) + 1);
  ASSERT_EQ(combo->GetCount(), 3u);
  EXPECT_EQ(combo->GetString(0), "full pixel");
  EXPECT_EQ(combo->GetString(1), "half pixel");
  EXPECT_EQ(combo->GetString(2), "quarter pixel");
  EXPECT_EQ(combo->GetSelection(), 0);
  EXPECT_EQ(canvas().m_vectors.stepsPerPixel, 1);
  const std::vector<unsigned char> wholePixel = CanvasPrediction(canvas());

  Choose(combo, 2);
  EXPECT_EQ(canvas().m_precision, quenby::Precision::quarter);
  EXPECT_EQ(canvas().m_vectors.stepsPerPixel, 4);
  RunImages images(kWidth, kHeight, image1_.pixels, image2_.pixels);
  RunParameters parameters;
  parameters.blockSize = kBlock;
  parameters.searchRange = kRange;
  parameters.precision = quenby::Precision::quarter;
  FrameRun run;
  RunFullFrame(TestEngine(), images.View(), parameters, RunRequests(), &run);
  ASSERT_EQ(canvas().m_vectors.dx.size(), run.field.size());
  for (size_t k = 0; k < run.field.size(); ++k) {
    EXPECT_EQ(canvas().m_vectors.dx[k], run.field[k].dx) << k;
    EXPECT_EQ(canvas().m_vectors.dy[k], run.field[k].dy) << k;
    EXPECT_FLOAT_EQ(canvas().m_vectors.endX[k] - canvas().m_vectors.startX[k],
                    run.field[k].dx / 4.0f) << k;
  }
  EXPECT_EQ(CanvasPrediction(canvas()), images.prediction);
  EXPECT_NE(CanvasPrediction(canvas()), wholePixel);

  const int blockX = 96, blockY = 48;
  const int k = blockY / kBlock * (kWidth / kBlock) + blockX / kBlock;
  Render(canvas(), 400, 300);
  const std::string text(canvas()
                             .HoverText(kOriginX + kWidth + blockX + 3, kOriginY + blockY + 4)
                             .utf8_str());
  const std::string line = "block (96, 48): displacement (" +
                           PixelText(run.field[k].dx, 4) + ", " + PixelText(run.field[k].dy, 4) +
                           ") px, SAD " + std::to_string(run.field[k].sad);
  EXPECT_NE(text.find(line), std::string::npos) << text;

  Choose(combo, 0);
  EXPECT_EQ(canvas().m_vectors.stepsPerPixel, 1);
  EXPECT_EQ(CanvasPrediction(canvas()), wholePixel);
}

// View > Cost reruns the frame with that cost: its field is the pipeline's
// under the cost, between pixels the hover text names the cost of the
// values it gives, and SAD brings the first field back.
TEST_F(MethodTest, CostMenuRerunsWithThatCost) {
  wxMenuBar* menuBar = frame_->GetMenuBar();
  ASSERT_NE(menuBar, nullptr);
  const wxMenu* view = menuBar->GetMenu(menuBar->FindMenu("View"));
  ASSERT_NE(view, nullptr);
  const int costAt = view->FindItem("Cost");
  ASSERT_NE(costAt, wxNOT_FOUND);
  EXPECT_TRUE(menuBar->IsChecked(ID_COST_SAD));
  const std::vector<int> sadField = canvas().m_vectors.dx;

  RunImages images(kWidth, kHeight, image1_.pixels, image2_.pixels);
  RunParameters parameters;
  parameters.blockSize = kBlock;
  parameters.searchRange = kRange;
  parameters.precision = quenby::Precision::half;
  parameters.cost = quenby::Cost::ssd;
  FrameRun run;
  RunFullFrame(TestEngine(), images.View(), parameters, RunRequests(), &run);

  frame_->SetPrecision(quenby::Precision::half);
  wxCommandEvent choose(wxEVT_MENU, ID_COST_SSD);
  frame_->GetEventHandler()->ProcessEvent(choose);
  EXPECT_TRUE(menuBar->IsChecked(ID_COST_SSD));
  EXPECT_EQ(canvas().m_cost, quenby::Cost::ssd);
  ASSERT_EQ(canvas().m_vectors.dx.size(), run.field.size());
  for (size_t k = 0; k < run.field.size(); ++k) {
    EXPECT_EQ(canvas().m_vectors.dx[k], run.field[k].dx) << k;
    EXPECT_EQ(canvas().m_vectors.dy[k], run.field[k].dy) << k;
    EXPECT_EQ(canvas().m_vectors.costs[k], run.field[k].sad) << k;
  }
  Render(canvas(), 400, 300);
  const std::string text(
      canvas().HoverText(kOriginX + kWidth + 96 + 3, kOriginY + 48 + 4).utf8_str());
  EXPECT_NE(text.find(") px, SSD "), std::string::npos) << text;

  frame_->SetPrecision(quenby::Precision::full);
  frame_->SetCost(quenby::Cost::sad);
  EXPECT_TRUE(menuBar->IsChecked(ID_COST_SAD));
  EXPECT_EQ(canvas().m_vectors.dx, sadField);
}
