// Maps of the field over image 2 and the prediction, their colour bar, the
// work that was not counted, and the error gain, through Draw.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <wx/menu.h>

#include "pipeline/field_maps.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

// 128 x 96 images at scale 1 in a client area of 400 x 300: the panel grid
// starts at (72, 54).
const int kWidth = 128, kHeight = 96, kOriginX = 72, kOriginY = 54;

class OverlayTest : public testing::Test {
 protected:
  void SetUp() override {
    frame_ = NewFrame();
    canvas().m_showTitles = false;
    frame_->m_blockSizeValue = 16;
    canvas().SetBlockSize(16);
  }
  void TearDown() override { DestroyFrame(frame_); }
  MyCanvas& canvas() { return *frame_->m_canvas; }
  void OpenPair(const RgbImage& image1, const RgbImage& image2) {
    ASSERT_TRUE(frame_->OpenImage1(WritePng("over1.png", image1)));
    ASSERT_TRUE(frame_->OpenImage2(WritePng("over2.png", image2)));
    canvas().m_panelWidth = kWidth;
    canvas().m_panelHeight = kHeight;
  }
  wxImage Shot() { return Render(canvas(), 400, 300); }
  Rgb Buffer(const unsigned char* rgb, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * kWidth + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  static Rgb Tinted(const Rgb& picture, const VectorColour& c) {
    return {TintByte(picture.r, c.red), TintByte(picture.g, c.green),
            TintByte(picture.b, c.blue)};
  }
  MyFrame* frame_ = nullptr;
};

}  // namespace

TEST_F(OverlayTest, NoneAndOneTimesByDefault) {
  wxMenuBar* menu = frame_->GetMenuBar();
  EXPECT_EQ(canvas().m_overlay, FieldMap::kNone);
  EXPECT_EQ(canvas().m_errorGain, 1);
  EXPECT_TRUE(menu->IsChecked(ID_OVERLAY_NONE));
  EXPECT_TRUE(menu->IsChecked(ID_ERROR_GAIN_1));
}

TEST_F(OverlayTest, SadMapTintsTheWorstBlockWhiteAndTheRestDarkBlue) {
  // Image 2 is image 1 but for block (64, 32), new noise that matches nowhere.
  const RgbImage image1 = NoiseRgb(kWidth, kHeight, 81);
  RgbImage image2 = image1;
  CopyBlock(NoiseRgb(kWidth, kHeight, 82), 64, 32, image2, 64, 32, 16);
  OpenPair(image1, image2);
  frame_->SetOverlay(FieldMap::kSad);
  EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_OVERLAY_NONE + 1));
  const wxImage shot = Shot();
  const int right = kOriginX + kWidth;  // image 2's panel
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    const unsigned char* picture = row == 0 ? canvas().m_rgb2.get() : canvas().m_prediction.get();
    const int top = kOriginY + row * kHeight;
    EXPECT_EQ(At(shot, right + 70, top + 40), Tinted(Buffer(picture, 70, 40), HeatColour(1.0)));
    EXPECT_EQ(At(shot, right + 10, top + 60), Tinted(Buffer(picture, 10, 60), HeatColour(0.0)));
  }
  // Image 1 and the error stay as they are.
  EXPECT_EQ(At(shot, kOriginX + 70, kOriginY + 40), Buffer(canvas().m_rgb1.get(), 70, 40));
  // The colour bar at the top right of image 2's panel, dark blue at its foot.
  bool barFoot = false;
  for (int y = kOriginY; y < kOriginY + kHeight; ++y)
    barFoot = barFoot || At(shot, right + kWidth - 10, y) == Rgb{0, 0, 96};
  EXPECT_TRUE(barFoot);
  frame_->SetOverlay(FieldMap::kNone);
  const wxImage plain = Shot();
  EXPECT_EQ(At(plain, right + 70, kOriginY + 40), Buffer(canvas().m_rgb2.get(), 70, 40));
}

TEST_F(OverlayTest, VectorLengthMapFollowsTheLengths) {
  const RgbImage image1 = NoiseRgb(kWidth, kHeight, 83);
  RgbImage image2 = image1;
  CopyBlock(image1, 64 - 6, 32 + 8, image2, 64, 32, 16);  // one block moved by (-6, 8)
  OpenPair(image1, image2);
  frame_->SetOverlay(FieldMap::kVectorLength);
  const wxImage shot = Shot();
  const int right = kOriginX + kWidth;
  EXPECT_EQ(At(shot, right + 70, kOriginY + 40),
            Tinted(Buffer(canvas().m_rgb2.get(), 70, 40), HeatColour(1.0)));
  EXPECT_EQ(At(shot, right + 20, kOriginY + 20),
            Tinted(Buffer(canvas().m_rgb2.get(), 20, 20), HeatColour(0.0)));
}

TEST_F(OverlayTest, WorkMapShowsTheEnginesCountOrSaysItIsNotCounted) {
  const RgbImage image1 = NoiseRgb(kWidth, kHeight, 84);
  OpenPair(image1, ShiftedRgb(image1, 1, 1));
  frame_->SetOverlay(FieldMap::kWork);
  const wxImage shot = Shot();
  const int right = kOriginX + kWidth;
  const Rgb plain = Buffer(canvas().m_rgb2.get(), 40, 40);
  if (canvas().m_blockWork.empty()) {
    // No figure is made up: the picture stays, and a note says why.
    EXPECT_EQ(At(shot, right + 40, kOriginY + 40), plain);
    int noted = 0;
    for (int y = kOriginY; y < kOriginY + 30; ++y)
      for (int x = right; x < right + kWidth; ++x) noted += At(shot, x, y) == Rgb{0, 0, 0};
    EXPECT_GT(noted, 50);
  } else {
    EXPECT_EQ(canvas().m_blockWork.size(), canvas().m_vectors.dx.size());
    EXPECT_NE(At(shot, right + 40, kOriginY + 40), plain);
  }
}

TEST_F(OverlayTest, ErrorGainAmplifiesTheTrueDifference) {
  // Uniform images: the prediction is image 1 (100), the difference 10.
  OpenPair(UniformRgb(kWidth, kHeight, 100, 100, 100), UniformRgb(kWidth, kHeight, 110, 110, 110));
  const struct Case {
    int gain;
    int shown;
    const char* title;
    int item;
  } cases[] = {{1, 138, "error", ID_ERROR_GAIN_1},
               {4, 168, "error 4x", ID_ERROR_GAIN_1 + 1},
               {16, 255, "error 16x", ID_ERROR_GAIN_1 + 2},
               {0, 10, "|error|", ID_ERROR_GAIN_LAST},
               {-4, 40, "|error| 4x", ID_ERROR_GAIN_ABSOLUTE_4},
               {-16, 160, "|error| 16x", ID_ERROR_GAIN_ABSOLUTE_16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain);
    frame_->SetErrorGain(c.gain);
    const wxImage shot = Shot();
    EXPECT_EQ(At(shot, kOriginX + 30, kOriginY + kHeight + 30), (Rgb{c.shown, c.shown, c.shown}));
    EXPECT_EQ(canvas().ErrorPanelTitle(), c.title);
    EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(c.item));
  }
}

// The colour bar names its quantity under its range where the panel has
// room: "vector length (px)" reaches far left of the bar and its numbers,
// on the text's black band.
TEST_F(OverlayTest, TheColourBarNamesItsQuantity) {
  const RgbImage image1 = NoiseRgb(kWidth, kHeight, 85);
  RgbImage image2 = image1;
  CopyBlock(image1, 64 - 6, 32 + 8, image2, 64, 32, 16);
  OpenPair(image1, image2);
  canvas().m_panelWidth = 2 * kWidth;
  canvas().m_panelHeight = 2 * kHeight;
  frame_->SetOverlay(FieldMap::kVectorLength);
  const wxImage shot = Render(canvas(), 800, 600);
  const int right = canvas().m_originX + 2 * kWidth;
  int black = 0;
  for (int y = canvas().m_originY + 130; y < canvas().m_originY + 2 * kHeight; ++y)
    for (int x = right + 4; x < right + 2 * kWidth - 60; ++x)
      black += At(shot, x, y) == Rgb{0, 0, 0};
  EXPECT_GT(black, 40) << "no name under the bar";
  EXPECT_STREQ(OverlayQuantity(FieldMap::kVectorLength), "vector length (px)");
  EXPECT_STREQ(OverlayQuantity(FieldMap::kWork), "positions examined");
}
