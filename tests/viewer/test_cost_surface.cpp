// View > Cost surface: the clicked block's surface in the error panel's
// cell, each candidate's colour from its cost, the exact minimum, the ties
// and a heuristic's path marked, following the arrow keys; the error panel
// as before while it is off.
#include <gtest/gtest.h>
#include <wx/menu.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cost_surface.h"
#include "methods/methods.h"
#include "pipeline/field_maps.h"
#include "pipeline/pipeline.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

// 128 x 96 images on panels of 512 x 384 in a client of 1200 x 900: the
// grid starts at (88, 66), the error cell at (88, 450). Blocks of 16, range 8.
const int kWidth = 128, kHeight = 96, kScale = 4, kBlock = 16, kRange = 8;
const int kClientWidth = 1200, kClientHeight = 900, kOriginX = 88, kOriginY = 66;
const wxRect kErrorCell(kOriginX, kOriginY + kScale * kHeight, kScale* kWidth, kScale* kHeight);

Rgb ToRgb(const VectorColour& c) { return {c.red, c.green, c.blue}; }

class CostSurfaceTest : public testing::Test {
 protected:
  void SetUp() override {
    frame_ = NewFrame();
    ASSERT_TRUE(frame_->SetParameters(kBlock, kRange));
    Open(NoiseRgb(kWidth, kHeight, 77), 3, -2);
  }
  void TearDown() override { DestroyFrame(frame_); }
  MyCanvas& canvas() { return *frame_->m_canvas; }

  // Image 2 is image 1 moved by (dx, dy).
  void Open(const RgbImage& image1, int dx, int dy) {
    image1_ = image1;
    image2_ = ShiftedRgb(image1, dx, dy);
    ASSERT_TRUE(frame_->OpenImage1(WritePng("surface1.png", image1_)));
    ASSERT_TRUE(frame_->OpenImage2(WritePng("surface2.png", image2_)));
  }
  // The panels at the test's size: the frame sets them anew when it lays out.
  wxImage Shot() {
    canvas().m_panelWidth = kScale * kWidth;
    canvas().m_panelHeight = kScale * kHeight;
    return Render(canvas(), kClientWidth, kClientHeight);
  }
  // A click inside the block at (x, y) of image 2's panel.
  void Click(int x, int y) {
    Shot();
    canvas().SelectBlockUnder(kOriginX + kScale * (kWidth + x) + 3, kOriginY + kScale * y + 3);
    ASSERT_EQ(canvas().m_blockX, x);
    ASSERT_EQ(canvas().m_blockY, y);
  }
  // The surface the engine gives for the block, apart from any window.
  quenby::CostSurface Expected(int x, int y, quenby::Cost cost = quenby::Cost::sad) {
    RunImages images(kWidth, kHeight, image1_.pixels, image2_.pixels);
    ConvertToIntensity(images.View());
    quenby::CostSurface surface;
    EXPECT_TRUE(quenby::compute_cost_surface(cost, images.grey2.data(), images.grey1.data(), kWidth,
                                             kHeight, kBlock, kRange, x, y, surface)
                    .ok());
    return surface;
  }
  // The middle pixel of a candidate's square.
  static Rgb Middle(const wxImage& shot, const wxRect& square) {
    return At(shot, square.x + square.width / 2, square.y + square.height / 2);
  }

  MyFrame* frame_ = nullptr;
  RgbImage image1_, image2_;
};

TEST_F(CostSurfaceTest, OffByDefaultTheErrorPanelStaysAsItWas) {
  EXPECT_NE(KeyboardAndMouseText().find("View > Cost surface"), std::string::npos);
  EXPECT_FALSE(canvas().CostSurfaceShown());
  EXPECT_FALSE(frame_->GetMenuBar()->IsChecked(ID_COST_SURFACE));
  Click(48, 32);
  const wxImage before = Shot();
  frame_->ShowCostSurface(true);
  EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_COST_SURFACE));
  const wxImage on = Shot();
  frame_->ShowCostSurface(false);
  EXPECT_FALSE(frame_->GetMenuBar()->IsChecked(ID_COST_SURFACE));
  const wxImage after = Shot();
  int changed = 0, restored = 0;
  for (int y = kErrorCell.y; y < kErrorCell.GetBottom(); y += 3)
    for (int x = kErrorCell.x; x < kErrorCell.GetRight(); x += 3) {
      changed += At(on, x, y) != At(before, x, y);
      restored += At(after, x, y) == At(before, x, y);
    }
  const int sampled = ((kErrorCell.height + 2) / 3) * ((kErrorCell.width + 2) / 3);
  EXPECT_GT(changed, sampled / 2);
  EXPECT_EQ(restored, sampled);
  // Off, the cell shows the error picture again.
  const wxImage error =
      ScaledPanel(canvas().m_error.get(), kWidth, kHeight, kScale * kWidth, kScale * kHeight);
  EXPECT_EQ(At(after, kErrorCell.x + 100, kErrorCell.y + 150),
            (Rgb{error.GetRed(100, 150), error.GetGreen(100, 150), error.GetBlue(100, 150)}));
}

TEST_F(CostSurfaceTest, WithoutASelectionThePanelAsksForAClick) {
  frame_->ShowCostSurface(true);
  EXPECT_FALSE(canvas().HasCostSurface());
  const wxImage shot = Shot();
  // Black, with a line of light text across its middle.
  EXPECT_EQ(At(shot, kErrorCell.x + 5, kErrorCell.GetBottom() - 5), (Rgb{0, 0, 0}));
  int light = 0;
  for (int y = kErrorCell.y + kErrorCell.height / 2 - 8;
       y < kErrorCell.y + kErrorCell.height / 2 + 8; ++y)
    for (int x = kErrorCell.x; x < kErrorCell.GetRight(); ++x) light += At(shot, x, y).r > 128;
  EXPECT_GT(light, 20);
  EXPECT_TRUE(canvas().CostSurfaceCell(0, 0).IsEmpty());
}

TEST_F(CostSurfaceTest, ColoursFollowTheCostsAndTheMinimumIsMarked) {
  frame_->ShowCostSurface(true);
  const int x = 48, y = 32;
  Click(x, y);
  ASSERT_TRUE(canvas().HasCostSurface());
  const quenby::CostSurface expected = Expected(x, y);
  EXPECT_EQ(canvas().ShownCostSurface().costs, expected.costs);
  // Noise moved by (3, -2): the match lies 3 left and 2 down in image 1.
  ASSERT_EQ(expected.best, (quenby::SurfaceCell{-3, 2}));
  ASSERT_EQ(expected.ties.size(), 1u);
  const wxImage shot = Shot();

  // Away from the marks, each square's colour is the map's for its cost.
  const int32_t low = expected.minimum, high = expected.maximum();
  std::vector<std::pair<int32_t, Rgb>> seen;
  for (int dy = -kRange; dy <= kRange; dy += 3)
    for (int dx = -kRange; dx <= kRange; dx += 3) {
      if (std::abs(dx) <= 1 && std::abs(dy) <= 1) continue;          // the zero cross
      if (std::abs(dx + 3) <= 1 && std::abs(dy - 2) <= 1) continue;  // the minimum's square
      const wxRect square = canvas().CostSurfaceCell(dx, dy);
      ASSERT_FALSE(square.IsEmpty());
      ASSERT_TRUE(kErrorCell.Contains(square));
      const int32_t cost = expected.at(dx, dy);
      const Rgb colour = ToRgb(HeatColour(static_cast<double>(cost - low) / (high - low)));
      EXPECT_EQ(Middle(shot, square), colour) << dx << ", " << dy;
      seen.push_back({cost, colour});
    }
  // Dearer candidates are brighter: the map runs from dark blue to white.
  std::sort(seen.begin(), seen.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto brightness = [](const Rgb& c) { return c.r + c.g + c.b; };
  EXPECT_LT(brightness(seen.front().second), brightness(seen.back().second));

  // The red square around the minimum's cell, and the white cross at zero.
  const wxRect best = canvas().CostSurfaceCell(-3, 2);
  int red = 0;
  for (int i = best.x - 6; i <= best.GetRight() + 6; ++i)
    for (int j = best.y - 6; j <= best.GetBottom() + 6; ++j)
      red += At(shot, i, j) == (Rgb{255, 0, 0});
  EXPECT_GT(red, 4 * best.width);
  EXPECT_EQ(Middle(shot, best), ToRgb(HeatColour(0.0)));
  EXPECT_EQ(Middle(shot, canvas().CostSurfaceCell(0, 0)), (Rgb{255, 255, 255}));
  // The tool tip names the position under the pointer and its cost.
  const wxRect square = canvas().CostSurfaceCell(4, -5);
  EXPECT_EQ(canvas().HoverText(square.x + 1, square.y + 1),
            wxString::Format("cost surface\ndisplacement (4, -5): SAD %d", expected.at(4, -5)));
  // The title names the surface and its cost.
  EXPECT_EQ(canvas().CostSurfaceTitle(), wxString("cost surface, SAD"));
  EXPECT_GT(canvas().TitleBand(2).width, 0);
}

TEST_F(CostSurfaceTest, TheArrowKeysMoveTheSurfaceWithTheSelection) {
  frame_->ShowCostSurface(true);
  Click(48, 32);
  canvas().MoveSelection(1, 0);
  ASSERT_TRUE(canvas().HasCostSurface());
  EXPECT_EQ(canvas().ShownCostSurface().x, 64);
  EXPECT_EQ(canvas().ShownCostSurface().costs, Expected(64, 32).costs);
  canvas().MoveSelection(0, 1);
  EXPECT_EQ(canvas().ShownCostSurface().y, 48);
  EXPECT_EQ(canvas().ShownCostSurface().costs, Expected(64, 48).costs);
  // Escape: no selection, and the panel asks for a click again.
  canvas().ClearSelection();
  EXPECT_FALSE(canvas().HasCostSurface());
}

TEST_F(CostSurfaceTest, TheChosenCostAndPrecisionAreNamed) {
  frame_->ShowCostSurface(true);
  frame_->SetCost(quenby::Cost::satd);
  Click(32, 16);
  ASSERT_TRUE(canvas().HasCostSurface());
  EXPECT_EQ(canvas().ShownCostSurface().cost, quenby::Cost::satd);
  EXPECT_EQ(canvas().ShownCostSurface().costs, Expected(32, 16, quenby::Cost::satd).costs);
  EXPECT_EQ(canvas().CostSurfaceTitle(), wxString("cost surface, SATD"));
  frame_->SetPrecision(quenby::Precision::quarter);
  EXPECT_EQ(canvas().CostSurfaceTitle(), wxString("cost surface, SATD, whole px"));
}

TEST_F(CostSurfaceTest, TiesOfAFlatPictureAreAllMarked) {
  Open(UniformRgb(kWidth, kHeight, 90, 90, 90), 0, 0);
  frame_->ShowCostSurface(true);
  Click(0, 32);  // at the left edge: the candidates left of it are absent
  ASSERT_TRUE(canvas().HasCostSurface());
  const quenby::CostSurface& surface = canvas().ShownCostSurface();
  EXPECT_EQ(surface.ties.size(), static_cast<size_t>((kRange + 1) * (2 * kRange + 1)));
  const wxImage shot = Shot();
  EXPECT_EQ(Middle(shot, canvas().CostSurfaceCell(5, -6)), (Rgb{0, 255, 255}));
  EXPECT_EQ(Middle(shot, canvas().CostSurfaceCell(-5, -6)), (Rgb{72, 72, 72}));
}

TEST_F(CostSurfaceTest, AHeuristicsPathAndMatchAreDrawnOnTheSurface) {
  frame_->SetMethod(SearchMethod::kTss);
  frame_->ShowCostSurface(true);
  const int x = 48, y = 32;
  Click(x, y);
  ASSERT_TRUE(canvas().HasCostSurface());
  ASSERT_FALSE(canvas().m_methodTrace.empty());
  const wxImage shot = Shot();
  // Every checked position's square has the path's colour at its middle,
  // unless the zero cross or the minimum's mark lies over it.
  int onPath = 0, checked = 0;
  for (const CheckedPoint& p : canvas().m_methodTrace) {
    const int dx = p.x - x, dy = p.y - y;
    if ((dx == 0 && dy == 0) || (dx == -3 && dy == 2)) continue;
    ++checked;
    onPath += Middle(shot, canvas().CostSurfaceCell(dx, dy)) == ToRgb(kSearchPathColour);
  }
  EXPECT_GT(checked, 0);
  EXPECT_EQ(onPath, checked);
  // The heuristic's match outlined in magenta.
  const wxRect match = canvas().CostSurfaceCell(canvas().m_methodMatchDx, canvas().m_methodMatchDy);
  int magenta = 0;
  for (int i = match.x - 8; i <= match.GetRight() + 8; ++i)
    for (int j = match.y - 8; j <= match.GetBottom() + 8; ++j)
      magenta += At(shot, i, j) == ToRgb(kMethodMatchColour);
  EXPECT_GT(magenta, 2 * match.width);
}

}  // namespace
