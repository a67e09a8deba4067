// Zoom, pan and the single panel: Draw at 1:1, 4x and fit, and clicks,
// hover, selection, grids and titles at those zooms.
#include <string>

#include <gtest/gtest.h>
#include <wx/menu.h>

#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

// 400 x 300 images in panels of 200 x 150 (fit: 0.5) in a client area of
// 800 x 500: the panel grid starts at (200, 100).
const int kWidth = 400, kHeight = 300, kPanelWidth = 200, kPanelHeight = 150;
const int kClientWidth = 800, kClientHeight = 500;

class ZoomTest : public testing::Test {
 protected:
  void SetUp() override {
    frame_ = NewFrame();
    canvas().m_showTitles = false;
    image1_ = NoiseRgb(kWidth, kHeight, 71);
    image2_ = ShiftedRgb(image1_, 3, 2);
    ASSERT_TRUE(frame_->OpenImage1(WritePng("zoom1.png", image1_)));
    ASSERT_TRUE(frame_->OpenImage2(WritePng("zoom2.png", image2_)));
    canvas().m_panelWidth = kPanelWidth;
    canvas().m_panelHeight = kPanelHeight;
    Shot();  // places the panel grid
  }
  void TearDown() override { DestroyFrame(frame_); }
  MyCanvas& canvas() { return *frame_->m_canvas; }
  wxImage Shot() { return Render(canvas(), kClientWidth, kClientHeight); }
  static Rgb Pixel(const RgbImage& image, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * image.width + x) * 3;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
  }
  wxPoint Client(int panel, double x, double y) {
    const wxRealPoint p = canvas().ImageToClient(panel, x, y);
    return wxPoint(static_cast<int>(p.x + 0.5), static_cast<int>(p.y + 0.5));
  }

  MyFrame* frame_ = nullptr;
  RgbImage image1_, image2_;
};

}  // namespace

TEST_F(ZoomTest, ActualPixelsShowEveryImagePixelOnce) {
  ASSERT_TRUE(frame_->HandleViewKey('1'));
  EXPECT_DOUBLE_EQ(canvas().ViewScale(), 1.0);
  // The middle of the view stays: image pixel (200, 150) at the middle of
  // image 2's panel, so the panels start at image pixel (100, 75).
  EXPECT_DOUBLE_EQ(canvas().m_panX, 100.0);
  EXPECT_DOUBLE_EQ(canvas().m_panY, 75.0);
  const wxImage shot = Shot();
  const int ox = 200, oy = 100;
  for (int j : {0, 1, 77, 149})
    for (int i : {0, 1, 120, 199}) {
      SCOPED_TRACE(testing::Message() << i << "," << j);
      ASSERT_EQ(At(shot, ox + i, oy + j), Pixel(image1_, 100 + i, 75 + j));
      ASSERT_EQ(At(shot, ox + kPanelWidth + i, oy + j), Pixel(image2_, 100 + i, 75 + j));
    }
}

TEST_F(ZoomTest, FourTimesKeepsThePixelUnderThePointer) {
  const wxPoint pointer = Client(1, 250, 120);
  canvas().ZoomAt(4.0, pointer.x, pointer.y);
  EXPECT_DOUBLE_EQ(canvas().ViewScale(), 4.0);
  const wxPoint corner = Client(1, 250, 120);
  EXPECT_LE(std::abs(corner.x - pointer.x), 4);
  EXPECT_LE(std::abs(corner.y - pointer.y), 4);
  const wxImage shot = Shot();
  // Each image pixel is a 4 x 4 square, in image 2 and in image 1 alike.
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(At(shot, corner.x + i, corner.y + j), Pixel(image2_, 250, 120));
      ASSERT_EQ(At(shot, corner.x + 4 + i, corner.y + j), Pixel(image2_, 251, 120));
      const wxPoint left = Client(0, 250, 120);
      ASSERT_EQ(At(shot, left.x + i, left.y + j), Pixel(image1_, 250, 120));
    }
  // Click and hover name that pixel and its block.
  const std::string hover(canvas().HoverText(corner.x + 1, corner.y + 1).utf8_str());
  EXPECT_EQ(hover.rfind("Image 2\npixel (250, 120)", 0), 0u) << hover;
  canvas().SelectBlockUnder(corner.x + 1, corner.y + 1);
  EXPECT_EQ(canvas().m_blockX, 248);
  EXPECT_EQ(canvas().m_blockY, 120);
  const wxImage selected = Shot();
  const wxPoint green = Client(1, 248, 120);
  EXPECT_EQ(At(selected, green.x, green.y), (Rgb{0, 255, 0}));
  const wxPoint inError = Client(2, 248, 120);
  EXPECT_EQ(At(selected, inError.x, inError.y + 5), (Rgb{0, 255, 0}));
}

TEST_F(ZoomTest, FitDrawsTheDocumentsLayoutAgain) {
  const wxImage before = Shot();
  canvas().ZoomAt(4.0, 300, 200);
  canvas().PanBy(-40, 12);
  ASSERT_TRUE(frame_->HandleViewKey('0'));
  const wxImage after = Shot();
  EXPECT_EQ(0, memcmp(before.GetData(), after.GetData(), kClientWidth * kClientHeight * 3));
  EXPECT_EQ(canvas().m_zoom, 0.0);
}

TEST_F(ZoomTest, ZoomStaysBetweenFitAnd32AndPanStaysOnTheImage) {
  canvas().ZoomAt(0.1, -1, -1);
  EXPECT_DOUBLE_EQ(canvas().ViewScale(), 0.5);
  canvas().ZoomAt(100.0, -1, -1);
  EXPECT_DOUBLE_EQ(canvas().ViewScale(), 32.0);
  canvas().ZoomAt(4.0, -1, -1);
  const double panX = canvas().m_panX;
  canvas().PanBy(-40, 0);  // the view follows a drag to the left
  EXPECT_DOUBLE_EQ(canvas().m_panX, panX + 10.0);
  canvas().PanBy(100000, 100000);
  EXPECT_EQ(canvas().m_panX, 0.0);
  EXPECT_EQ(canvas().m_panY, 0.0);
  canvas().PanBy(-100000, -100000);
  EXPECT_DOUBLE_EQ(canvas().m_panX, kWidth - kPanelWidth / 4.0);
  ASSERT_TRUE(frame_->HandleViewKey('+'));
  EXPECT_DOUBLE_EQ(canvas().ViewScale(), 8.0);
  ASSERT_TRUE(frame_->HandleViewKey('-'));
  EXPECT_DOUBLE_EQ(canvas().ViewScale(), 4.0);
}

TEST_F(ZoomTest, OnePanelFillsTheGrid) {
  ASSERT_TRUE(frame_->HandleViewKey(WXK_F3));  // image 2
  EXPECT_EQ(canvas().m_shownPanel, 1);
  const wxImage shot = Shot();
  // Image 2 at twice the fitted scale, from the grid's corner.
  EXPECT_DOUBLE_EQ(canvas().ViewScale(), 1.0);
  for (int j : {0, 150, 299})
    for (int i : {0, 201, 399}) ASSERT_EQ(At(shot, 200 + i, 100 + j), Pixel(image2_, i, j));
  canvas().SelectBlockUnder(200 + 100, 100 + 50);
  EXPECT_EQ(canvas().m_blockX, 96);
  EXPECT_EQ(canvas().m_blockY, 48);
  ASSERT_TRUE(frame_->HandleViewKey(WXK_F1));
  EXPECT_EQ(canvas().m_shownPanel, -1);
  EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_PANEL_ALL));
}

TEST_F(ZoomTest, GridOnlyWhereBlocksAreSixPixelsApart) {
  canvas().m_showGrid = true;
  // 8 x 8 blocks at 0.5: 4 pixels apart, no grid.
  const wxImage fit = Shot();
  int black = 0;
  for (int x = 200; x < 600; ++x) black += At(fit, x, 101) == Rgb{0, 0, 0} ? 1 : 0;
  EXPECT_LT(black, 20);
  // At 4 x, 32 pixels apart: a line on every block edge (the view is
  // image pixels 175 to 225 by 131 to 169).
  canvas().ZoomAt(4.0, -1, -1);
  const wxImage zoomed = Shot();
  const wxPoint edge = Client(1, 200, 144);
  EXPECT_EQ(At(zoomed, edge.x, edge.y + 9), (Rgb{0, 0, 0}));
  EXPECT_NE(At(zoomed, edge.x + 9, edge.y + 9), (Rgb{0, 0, 0}));
}

TEST_F(ZoomTest, PixelGridFromEightTimes) {
  canvas().ZoomAt(8.0, -1, -1);
  const wxImage shot = Shot();
  const wxPoint corner = Client(1, 200, 150);  // in the middle of the view
  EXPECT_EQ(At(shot, corner.x, corner.y + 3), (Rgb{96, 96, 96}));
  EXPECT_EQ(At(shot, corner.x + 3, corner.y + 3), Pixel(image2_, 200, 150));
  canvas().ZoomAt(4.0, -1, -1);
  const wxImage four = Shot();
  const wxPoint at4 = Client(1, 201, 150);
  EXPECT_EQ(At(four, at4.x, at4.y + 2), Pixel(image2_, 201, 150));
}

TEST_F(ZoomTest, PanelsCarrySmallTitles) {
  canvas().m_panelWidth = 300;
  canvas().m_panelHeight = 225;
  canvas().m_showTitles = true;
  const wxImage titled = Render(canvas(), 800, 500);
  canvas().m_showTitles = false;
  const wxImage plain = Render(canvas(), 800, 500);
  const int ox = canvas().m_originX, oy = canvas().m_originY;
  for (int panel = 0; panel < 4; ++panel) {
    SCOPED_TRACE(panel);
    const int x = ox + (panel % 2) * 300, y = oy + (panel / 2) * 225;
    EXPECT_EQ(At(titled, x + 1, y + 1), (Rgb{0, 0, 0}));
    int changed = 0;
    for (int j = 0; j < 225; ++j)
      for (int i = 0; i < 300; ++i) changed += At(titled, x + i, y + j) != At(plain, x + i, y + j);
    // Small: a corner box, nowhere near a tenth of the panel.
    EXPECT_GT(changed, 100);
    EXPECT_LT(changed, 300 * 225 / 10);
  }
}

// Grid, pixel grid, arrows and the selection's outlines all pass through
// the panels' top-left corners here; none of them reaches a title's band.
TEST_F(ZoomTest, TitlesAreDrawnLastOnBandsNothingCrosses) {
  canvas().m_panelWidth = 300;
  canvas().m_panelHeight = 225;
  canvas().m_showTitles = true;
  canvas().m_showGrid = true;
  frame_->SetVectorScale(4.0);  // long arrows: each reaches over its neighbours
  struct View {
    const char* name;
    double zoom;
  };
  for (const View view : {View{"fit", 0.0}, View{"8x", 8.0}}) {
    SCOPED_TRACE(view.name);
    canvas().ZoomToFit();
    if (view.zoom > 0.0) canvas().ZoomAt(view.zoom, -1, -1);
    canvas().m_panX = canvas().m_panY = 0.0;  // the titles over the blocks at (0, 0)
    canvas().m_showVectors = true;
    Render(canvas(), 800, 500);
    const wxPoint corner = Client(0, 9, 9);
    canvas().SelectBlockUnder(corner.x, corner.y);
    const wxImage crossed = Render(canvas(), 800, 500);
    canvas().m_showVectors = false;
    canvas().m_showGrid = false;
    canvas().ClearSelection();
    const wxImage bare = Render(canvas(), 800, 500);
    canvas().m_showGrid = true;
    for (int panel = 0; panel < 4; ++panel) {
      SCOPED_TRACE(panel);
      const wxRect band = canvas().TitleBand(panel);
      ASSERT_FALSE(band.IsEmpty());
      for (int y = band.y; y <= band.GetBottom(); ++y)
        for (int x = band.x; x <= band.GetRight(); ++x)
          ASSERT_EQ(At(crossed, x, y), At(bare, x, y)) << x << "," << y;
    }
    // The arrows and outlines were there, just beside the bands.
    int changed = 0;
    const wxRect band = canvas().TitleBand(1);
    for (int y = band.GetBottom() + 1; y < band.GetBottom() + 40; ++y)
      for (int x = band.x; x <= band.GetRight(); ++x) changed += At(crossed, x, y) != At(bare, x, y);
    EXPECT_GT(changed, 10);
  }
  canvas().m_showTitles = false;
  Render(canvas(), 800, 500);
  EXPECT_TRUE(canvas().TitleBand(0).IsEmpty());
}

TEST_F(ZoomTest, ArrowsFollowTheZoom) {
  frame_->SetVectorScale(1.0);
  canvas().m_showVectors = true;
  canvas().ZoomAt(8.0, -1, -1);
  const wxImage shot = Shot();
  // Every block moved by (-3, -2): the arrow of block (200, 144) starts at
  // its middle and points up-left, in image 2's panel.
  const int k = canvas().m_vectors.BlockAt(200, 144);
  ASSERT_GE(k, 0);
  ASSERT_EQ(canvas().m_vectors.dx[k], -3);
  const wxPoint start = Client(1, 203.5, 147.5);
  const wxPoint towards = Client(1, 203.5 - 1.5, 147.5 - 1.0);
  EXPECT_NE(At(shot, start.x, start.y), Pixel(image2_, 203, 147));
  EXPECT_NE(At(shot, towards.x, towards.y), Pixel(image2_, 202, 146));
}

TEST_F(ZoomTest, RepaintsReuseTheScaledPicturesAndTheArrowsUntilTheViewChanges) {
  canvas().m_showVectors = true;
  Shot();
  const wxObjectRefData* picture = canvas().m_bitmap2.GetRefData();
  const wxObjectRefData* arrows = canvas().VectorLayer().GetRefData();
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(arrows, nullptr);
  const wxImage first = Shot();
  EXPECT_EQ(canvas().m_bitmap2.GetRefData(), picture);
  EXPECT_EQ(canvas().VectorLayer().GetRefData(), arrows);
  // A new vector scale redraws the arrows only; a zoom both.
  frame_->SetVectorScale(2.0);
  Shot();
  EXPECT_EQ(canvas().m_bitmap2.GetRefData(), picture);
  EXPECT_NE(canvas().VectorLayer().GetRefData(), arrows);
  canvas().ZoomAt(2.0, -1, -1);
  Shot();
  EXPECT_NE(canvas().m_bitmap2.GetRefData(), picture);
  // Back to the same view: the same pixels as drawn afresh.
  frame_->SetVectorScale(0.0);
  canvas().ZoomToFit();
  const wxImage again = Shot();
  EXPECT_EQ(0, memcmp(first.GetData(), again.GetData(), kClientWidth * kClientHeight * 3));
}
