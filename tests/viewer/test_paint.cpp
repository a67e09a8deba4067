// Painting into a memory bitmap, mouse selection and the play animations on
// the real canvas of a real frame.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

const Rgb kWhite{255, 255, 255};
const Rgb kBlack{0, 0, 0};
const Rgb kGreen{0, 255, 0};
const Rgb kRed{255, 0, 0};

int R(double v) { return static_cast<int>(v + 0.5); }

class PaintTest : public testing::Test {
 protected:
  // The pictures are compared pixel for pixel; the titles have their own test.
  void SetUp() override {
    frame_ = NewFrame();
    frame_->m_canvas->m_showTitles = false;
  }
  void TearDown() override { DestroyFrame(frame_); }
  MyCanvas& canvas() { return *frame_->m_canvas; }

  void Load(int which, const RgbImage& image, const std::string& name) {
    const std::string path = WritePng(name, image);
    if (which == 1)
      canvas().LoadImage1(path);
    else
      canvas().LoadImage2(path);
  }
  void Panels(int width, int height) {
    canvas().m_panelWidth = width;
    canvas().m_panelHeight = height;
  }
  // Loads the pair into the frame (which runs a cycle) and sets the panels.
  void LoadPair(const RgbImage& image1, const RgbImage& image2, int panelWidth,
                int panelHeight) {
    ASSERT_TRUE(frame_->OpenImage1(WritePng("pair1.png", image1)));
    ASSERT_TRUE(frame_->OpenImage2(WritePng("pair2.png", image2)));
    Panels(panelWidth, panelHeight);
  }
  // Expects the panel at (x, y) to show the buffer scaled to the panel.
  void ExpectPanelShows(const wxImage& shot, int x, int y, const unsigned char* rgb, int width,
                        int height) {
    const wxImage expected = ScaledPanel(rgb, width, height, canvas().m_panelWidth,
                                         canvas().m_panelHeight);
    for (int py : {0, 7, canvas().m_panelHeight / 2, canvas().m_panelHeight - 1})
      for (int px : {0, 5, canvas().m_panelWidth / 3, canvas().m_panelWidth - 1})
        ASSERT_EQ(At(shot, x + px, y + py), At(expected, px, py)) << px << "," << py;
  }
  void Click(wxEventType type, int x, int y) {
    wxMouseEvent event(type);
    event.m_x = x;
    event.m_y = y;
    event.SetEventObject(&canvas());
    canvas().GetEventHandler()->ProcessEvent(event);
  }

  MyFrame* frame_ = nullptr;
};

// Noise with equal channels: no pixel of it is pure red or pure green.
RgbImage GreyNoise(int width, int height, uint32_t seed) {
  RgbImage image = NoiseRgb(width, height, seed);
  for (size_t i = 0; i < image.pixels.size(); i += 3)
    image.pixels[i + 1] = image.pixels[i + 2] = image.pixels[i];
  return image;
}

bool AllWhite(const wxImage& image) {
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      if (!(At(image, x, y) == kWhite)) return false;
  return true;
}

}  // namespace

TEST_F(PaintTest, NothingLoadedIsWhiteBesideOneGreyLineWithOrWithoutGrid) {
  for (bool grid : {false, true}) {
    SCOPED_TRACE(grid);
    canvas().m_showGrid = grid;
    Panels(grid ? 300 : 0, grid ? 200 : 0);
    const wxImage shot = Render(canvas(), 800, 500);
    // White but for a band of grey text across the middle.
    int inked = 0;
    for (int y = 0; y < 500; ++y)
      for (int x = 0; x < 800; ++x) {
        const Rgb c = At(shot, x, y);
        if (c == kWhite) continue;
        ASSERT_TRUE(y > 250 - 20 && y < 250 + 20) << x << "," << y;
        ASSERT_TRUE(c.r == c.g && c.g == c.b) << c;
        ++inked;
      }
    EXPECT_GT(inked, 100);
  }
}

TEST_F(PaintTest, OnlyImage1FillsTheTopLeftPanel) {
  Load(1, NoiseRgb(120, 80, 1), "only1.png");
  Panels(300, 200);
  const wxImage shot = Render(canvas(), 801, 501);  // odd sizes reach the last pixels too
  EXPECT_EQ(canvas().m_originX, 100);
  EXPECT_EQ(canvas().m_originY, 50);
  ExpectPanelShows(shot, 100, 50, canvas().m_rgb1.get(), 120, 80);
  for (int y = 0; y < 501; ++y) {
    for (int x = 0; x < 801; ++x) {
      if (x < 100 || x >= 400 || y < 50 || y >= 250) {
        ASSERT_EQ(At(shot, x, y), kWhite) << x << "," << y;
      }
    }
  }
}

TEST_F(PaintTest, FourPanelsAtTheirCorners) {
  const RgbImage image1 = NoiseRgb(150, 100, 2);
  LoadPair(image1, ShiftedRgb(image1, 2, 1), 300, 200);
  const wxImage shot = Render(canvas(), 800, 500);
  const MyCanvas& c = canvas();
  ExpectPanelShows(shot, 100, 50, c.m_rgb1.get(), 150, 100);
  ExpectPanelShows(shot, 400, 50, c.m_rgb2.get(), 150, 100);
  ExpectPanelShows(shot, 100, 250, c.m_error.get(), 150, 100);
  ExpectPanelShows(shot, 400, 250, c.m_prediction.get(), 150, 100);
  for (int x : {0, 99, 700, 799}) EXPECT_EQ(At(shot, x, 300), kWhite) << x;
  for (int y : {0, 49, 450, 499}) EXPECT_EQ(At(shot, 300, y), kWhite) << y;
}

TEST_F(PaintTest, GridLinesRestartAtEachPanelEdge) {
  const RgbImage white = UniformRgb(512, 256, 255, 255, 255);
  LoadPair(white, white, 256, 128);
  canvas().SetBlockSize(16);
  canvas().m_showGrid = true;
  const wxImage shot = Render(canvas(), 600, 300);
  const int ox = canvas().m_originX, oy = canvas().m_originY;
  ASSERT_EQ(ox, 44);
  const int row = oy + 4;  // between two horizontal lines
  int lines = 0;
  for (int x = ox; x <= ox + 512; ++x) {
    const bool expected = (x - ox) % 8 == 0;
    ASSERT_EQ(At(shot, x, row) == kBlack, expected) << x;
    lines += expected;
  }
  EXPECT_EQ(lines, 65);  // 33 per panel column, the middle line shared
  EXPECT_EQ(At(shot, ox + 4, oy + 128), kBlack);  // a horizontal line at the row edge

  canvas().m_playImages = true;
  const wxImage playing = Render(canvas(), 600, 300);
  canvas().m_playImages = false;
  EXPECT_EQ(At(playing, ox + 8, row), kWhite);
}

TEST_F(PaintTest, ClickOutlinesTheBlockItsWindowAndItsMatch) {
  // Block (64, 32) of image 2 is image 1's block at (60, 35).
  const RgbImage image1 = NoiseRgb(512, 256, 3);
  RgbImage image2 = image1;
  CopyBlock(image1, 60, 35, image2, 64, 32, 16);
  LoadPair(image1, image2, 256, 128);
  canvas().SetBlockSize(16);
  canvas().SetSearchRange(8);
  Render(canvas(), 600, 300);  // sets the origin
  const int ox = canvas().m_originX, oy = canvas().m_originY;

  // Inside the block, in image 2's panel.
  Click(wxEVT_LEFT_DOWN, ox + 256 + 35, oy + 20);
  EXPECT_EQ(canvas().m_blockX, 64);
  EXPECT_EQ(canvas().m_blockY, 32);
  EXPECT_EQ(canvas().m_matchDx, -4);
  EXPECT_EQ(canvas().m_matchDy, 3);

  const wxImage shot = Render(canvas(), 600, 300);
  const int bx = ox + 32, by = oy + 16, side = 8;  // scale 0.5
  // Green at the block in image 2, the prediction and the error image.
  EXPECT_EQ(At(shot, bx + 256, by), kGreen);
  EXPECT_EQ(At(shot, bx + 256 + side - 1, by + side - 1), kGreen);
  EXPECT_EQ(At(shot, bx + 256, by + 128), kGreen);
  EXPECT_EQ(At(shot, bx, by + 128), kGreen);
  // The red window is centred on the block: 4 panel pixels on each side.
  EXPECT_EQ(At(shot, bx - 4, by - 4), kRed);
  EXPECT_EQ(At(shot, bx + side + 3, by + side + 3), kRed);
  EXPECT_NE(At(shot, bx - 5, by - 5), kRed);
  // The white match: 4 image pixels left and 3 below the block.
  const int mx = R(60 * 0.5 + ox), my = R(35 * 0.5 + oy);
  EXPECT_EQ(At(shot, mx, my), kWhite);
  EXPECT_EQ(At(shot, mx + side - 1, my + side - 1), kWhite);

  // The same relative place in image 1's panel (a middle click: press and
  // release in place) and in the prediction panel.
  canvas().ClearSelection();
  Click(wxEVT_MIDDLE_DOWN, ox + 35, oy + 20);
  Click(wxEVT_MIDDLE_UP, ox + 35, oy + 20);
  EXPECT_EQ(canvas().m_blockX, 64);
  EXPECT_EQ(canvas().m_blockY, 32);
  Click(wxEVT_LEFT_DOWN, ox + 256 + 35, oy + 128 + 20);
  EXPECT_EQ(canvas().m_blockX, 64);
  EXPECT_EQ(canvas().m_blockY, 32);

  // The far right edge of image 2's panel: the last block column.
  Click(wxEVT_LEFT_DOWN, ox + 512 - 1, oy + 20);
  EXPECT_EQ(canvas().m_blockX, 512 - 16);
}

// A drag with the middle button pans and selects nothing: neither the block
// under the press nor the one under the release.
TEST_F(PaintTest, AMiddleDragOnlyPans) {
  const RgbImage image1 = NoiseRgb(128, 64, 5);
  LoadPair(image1, ShiftedRgb(image1, 1, 0), 128, 64);
  Render(canvas(), 300, 200);
  const int x = canvas().m_originX + 20, y = canvas().m_originY + 20;
  Click(wxEVT_MIDDLE_DOWN, x, y);
  EXPECT_EQ(canvas().m_blockX, -1) << "the press selected";
  wxMouseEvent drag(wxEVT_MOTION);
  drag.m_middleDown = true;
  drag.m_x = x + 30;
  drag.m_y = y + 10;
  drag.SetEventObject(&canvas());
  canvas().GetEventHandler()->ProcessEvent(drag);
  Click(wxEVT_MIDDLE_UP, x + 30, y + 10);
  EXPECT_EQ(canvas().m_blockX, -1);
  EXPECT_EQ(canvas().m_blockY, -1);
  // A press and release in place is a click.
  Click(wxEVT_MIDDLE_DOWN, x, y);
  Click(wxEVT_MIDDLE_UP, x, y);
  EXPECT_NE(canvas().m_blockX, -1);
}

TEST_F(PaintTest, RightClickClearsWithoutARun) {
  const RgbImage image1 = NoiseRgb(128, 64, 4);
  LoadPair(image1, ShiftedRgb(image1, 1, 0), 128, 64);
  Render(canvas(), 300, 200);
  Click(wxEVT_LEFT_DOWN, canvas().m_originX + 20, canvas().m_originY + 20);
  ASSERT_NE(canvas().m_blockX, -1);
  const std::vector<unsigned char> prediction(canvas().m_prediction.get(),
                                              canvas().m_prediction.get() + 128 * 64 * 3);
  canvas().m_grey1[0] ^= 0xFF;  // a run would rewrite the plane
  const unsigned char marked = canvas().m_grey1[0];

  Click(wxEVT_RIGHT_DOWN, 5, 5);
  EXPECT_EQ(canvas().m_blockX, -1);
  EXPECT_EQ(canvas().m_blockY, -1);
  EXPECT_EQ(canvas().m_grey1[0], marked);
  EXPECT_EQ(0, std::memcmp(prediction.data(), canvas().m_prediction.get(), prediction.size()));
  const wxImage shot = Render(canvas(), 300, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) ASSERT_NE(At(shot, x, y), kGreen) << x << "," << y;

  // Other mouse events select nothing.
  for (wxEventType type : {wxEVT_LEFT_UP, wxEVT_MOTION, wxEVT_LEFT_DCLICK, wxEVT_MOUSEWHEEL}) {
    Click(type, canvas().m_originX + 20, canvas().m_originY + 20);
    EXPECT_EQ(canvas().m_blockX, -1);
  }
}

TEST_F(PaintTest, ClicksDoNothingWhileSizesDifferOrPanelsAreEmpty) {
  LoadPair(NoiseRgb(64, 64, 5), NoiseRgb(64, 48, 6), 64, 64);
  canvas().m_grey1[0] ^= 0xFF;
  const unsigned char marked = canvas().m_grey1[0];
  Click(wxEVT_LEFT_DOWN, 10, 10);
  EXPECT_EQ(canvas().m_blockX, -1);
  EXPECT_EQ(canvas().m_grey1[0], marked);

  const std::string same = WritePng("same64.png", NoiseRgb(64, 64, 7));
  ASSERT_TRUE(frame_->OpenImage2(same));
  Panels(0, 0);
  Click(wxEVT_LEFT_DOWN, 10, 10);
  EXPECT_EQ(canvas().m_blockX, -1);
  EXPECT_TRUE(AllWhite(Render(canvas(), 100, 80)));
}

TEST_F(PaintTest, PlayingPanelsAlternateWithThePhase) {
  const RgbImage image1 = UniformRgb(64, 64, 200, 0, 0);
  const RgbImage image2 = UniformRgb(64, 64, 0, 0, 200);
  LoadPair(image1, image2, 64, 64);
  const Rgb prediction = {200, 0, 0};  // uniform images: image 1 everywhere
  const Rgb second = {0, 0, 200};
  const Rgb first = {200, 0, 0};
  playPhase = 4;
  canvas().m_playImages = true;
  EXPECT_EQ(At(Render(canvas(), 200, 200), 50, 50), second);
  EXPECT_EQ(At(Render(canvas(), 200, 200), 50, 50), first);
  canvas().m_playImages = false;
  canvas().m_playError = true;
  EXPECT_EQ(At(Render(canvas(), 200, 200), 150, 150), prediction);
  EXPECT_EQ(At(Render(canvas(), 200, 200), 150, 150), second);
  canvas().m_playError = false;
  EXPECT_EQ(playPhase, 8);
}

TEST_F(PaintTest, PlayPaintsTwentyFramesThenRestoresGridAndOutlines) {
  const RgbImage image1 = NoiseRgb(128, 96, 8);
  ASSERT_TRUE(frame_->OpenImage1(WritePng("play1.png", image1)));
  ASSERT_TRUE(frame_->OpenImage2(WritePng("play2.png", ShiftedRgb(image1, 2, 0))));
  ProcessPendingEvents();
  canvas().m_showGrid = true;
  Click(wxEVT_LEFT_DOWN, canvas().m_originX + 40, canvas().m_originY + 40);
  ASSERT_NE(canvas().m_blockX, -1);

  const int phase = playPhase;
  wxCommandEvent play(wxEVT_MENU, ID_PLAY_IMAGES);
  frame_->ProcessWindowEvent(play);
  EXPECT_EQ(playPhase, phase + 20);
  EXPECT_FALSE(canvas().m_playImages);

  wxCommandEvent playError(wxEVT_MENU, ID_PLAY_ERROR);
  frame_->ProcessWindowEvent(playError);
  EXPECT_EQ(playPhase, phase + 40);
  EXPECT_FALSE(canvas().m_playError);

  const wxImage shot = Render(canvas(), canvas().GetClientSize().x, canvas().GetClientSize().y);
  const int gridRight = canvas().m_originX + 2 * canvas().m_panelWidth;
  EXPECT_EQ(At(shot, gridRight, canvas().m_originY + canvas().m_panelHeight + 3), kBlack);
  const float scale = static_cast<float>(canvas().m_panelWidth) / 128;
  const int bx = R(canvas().m_blockX * static_cast<double>(scale) + canvas().m_originX);
  const int by = R(canvas().m_blockY * static_cast<double>(scale) + canvas().m_originY);
  EXPECT_EQ(At(shot, bx + canvas().m_panelWidth, by + 1), kGreen);
}

TEST_F(PaintTest, PlayCommandsNeedTwoCompatibleImages) {
  const int phase = playPhase;
  wxCommandEvent play(wxEVT_MENU, ID_PLAY_IMAGES);
  frame_->ProcessWindowEvent(play);
  LoadPair(NoiseRgb(32, 32, 1), NoiseRgb(16, 32, 2), 32, 32);
  ASSERT_TRUE(frame_->m_sizesIncompatible);
  wxCommandEvent playError(wxEVT_MENU, ID_PLAY_ERROR);
  frame_->ProcessWindowEvent(playError);
  EXPECT_EQ(playPhase, phase);
  EXPECT_FALSE(frame_->GetCursor().IsOk());
}

TEST_F(PaintTest, PanelsLargerThanTheClientAreaPaintWithoutFault) {
  const RgbImage image1 = NoiseRgb(160, 100, 9);
  LoadPair(image1, image1, 420, 262);
  canvas().m_showGrid = true;
  for (bool playing : {false, true}) {
    canvas().m_playImages = playing;
    const wxImage shot = Render(canvas(), 800, 500);
    EXPECT_EQ(canvas().m_originX, -20);
    EXPECT_EQ(canvas().m_originY, -12);
    EXPECT_NE(At(shot, 0, 0), Rgb({255, 0, 255}));
    EXPECT_NE(At(shot, 799, 499), Rgb({255, 0, 255}));
  }
  canvas().m_playImages = false;
}

// Blocks at the image's corners and a block cut by the image's right edge:
// the search window, the match and the block outlines each stay inside their
// own panel, never in a neighbour or a margin.
TEST_F(PaintTest, OutlinesStayInsideTheirPanels) {
  const RgbImage image1 = GreyNoise(120, 60, 11);
  LoadPair(image1, image1, 120, 60);
  canvas().SetBlockSize(16);
  canvas().SetSearchRange(32);
  Render(canvas(), 400, 200);  // sets the origin
  const int ox = canvas().m_originX, oy = canvas().m_originY;
  ASSERT_EQ(ox, 80);
  ASSERT_EQ(oy, 40);
  const wxRect image1Panel(ox, oy, 120, 60);
  const wxRect greenPanels[] = {wxRect(ox + 120, oy, 120, 60), wxRect(ox, oy + 60, 120, 60),
                                wxRect(ox + 120, oy + 60, 120, 60)};

  struct Case {
    const char* where;
    int clickX, clickY;  // in image pixels
  };
  for (const Case c : {Case{"top-left block", 2, 2}, Case{"bottom-right block", 100, 50},
                       Case{"block cut by the right edge", 118, 20}}) {
    SCOPED_TRACE(c.where);
    canvas().SelectBlockUnder(ox + c.clickX, oy + c.clickY);
    ASSERT_NE(canvas().m_blockX, -1);
    const wxImage shot = Render(canvas(), 400, 200);
    int red = 0;
    int green[3] = {0, 0, 0};
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 400; ++x) {
        const Rgb colour = At(shot, x, y);
        if (colour == kRed) {
          ASSERT_TRUE(image1Panel.Contains(x, y)) << "red at " << x << "," << y;
          ++red;
        } else if (colour == kGreen) {
          int panel = 0;
          while (panel < 3 && !greenPanels[panel].Contains(x, y)) ++panel;
          ASSERT_LT(panel, 3) << "green at " << x << "," << y;
          ++green[panel];
        }
      }
    }
    EXPECT_GT(red, 0);
    for (int count : green) EXPECT_GT(count, 0);
  }
}

// Panel widths on which a block count computed in double misses the grid's
// closing line at the right edge of image 2's panel, for the CIF size.
TEST_F(PaintTest, GridHasItsClosingLineOnPanelWidthsThatMissedIt) {
  const RgbImage white = UniformRgb(352, 288, 255, 255, 255);
  LoadPair(white, white, 106, 87);
  // 32 x 32 blocks: 11 columns, about 10 client pixels apart.
  ASSERT_TRUE(frame_->SetParameters(32, 8));
  Panels(106, 87);
  canvas().m_showGrid = true;
  for (int panelWidth : {106, 107, 116, 127}) {
    SCOPED_TRACE(panelWidth);
    Panels(panelWidth, 87);
    const wxImage shot = Render(canvas(), 400, 300);
    const int right = canvas().m_originX + 2 * panelWidth;
    const int row = canvas().m_originY + 1;  // between two horizontal lines
    EXPECT_EQ(At(shot, right, row), kBlack);
    EXPECT_EQ(At(shot, right + 1, row), kWhite);
    EXPECT_EQ(At(shot, canvas().m_originX + panelWidth, row), kBlack);
  }
}
