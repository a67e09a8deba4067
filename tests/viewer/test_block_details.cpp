// The block inspector on the real canvas: the kept field, the vector
// overlay drawn through Draw, the hover text, selection by keyboard and
// files dropped on the window.
#include <gtest/gtest.h>
#include <wx/statusbr.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/test_engine.h"
#include "engine/engine.h"
#include "tests/support/engine_job.h"
#include "tests/support/oracle.h"
#include "viewer/canvas.h"
#include "viewer/drop_target.h"
#include "viewer/frame.h"
#include "pipeline/motion_vectors.h"
#include "pipeline/pipeline.h"
#include "viewer_test_support.h"

namespace {

Rgb ColourOf(int dx, int dy) {
  const Rgb8 c = DirectionColour(static_cast<float>(dx), static_cast<float>(dy));
  return {c.red, c.green, c.blue};
}

const Rgb kWhite{255, 255, 255};

// 128 x 96 images drawn at scale 1 into a 400 x 300 client area: the panel
// grid starts at (72, 54), each panel 128 x 96.
const int kWidth = 128;
const int kHeight = 96;
const int kClientWidth = 400;
const int kClientHeight = 300;
const int kOriginX = 72;
const int kOriginY = 54;

// Image 2 equals image 1 but for its block (64, 32), which is image 1's
// block at (52, 40): that block moved by (-12, 8), every other one by (0, 0).
const int kMovedX = 64, kMovedY = 32, kMovedDx = -12, kMovedDy = 8;

class InspectorTest : public testing::Test {
 protected:
  void SetUp() override { frame_ = NewFrame(); }
  void TearDown() override { DestroyFrame(frame_); }
  MyCanvas& canvas() { return *frame_->m_canvas; }

  // Opens the pair through the frame with 16 x 16 blocks and a range of
  // 16, then fixes the panels at scale 1.
  void OpenPair(const RgbImage& image1, const RgbImage& image2) {
    frame_->m_blockSizeValue = 16;
    frame_->m_searchRangeValue = 16;
    canvas().SetBlockSize(16);
    canvas().SetSearchRange(16);
    ASSERT_TRUE(frame_->OpenImage1(WritePng("inspect1.png", image1)));
    ASSERT_TRUE(frame_->OpenImage2(WritePng("inspect2.png", image2)));
    canvas().m_panelWidth = image1.width;
    canvas().m_panelHeight = image1.height;
    Render(canvas(), kClientWidth, kClientHeight);  // sets the origin
  }
  void OpenMovedBlockPair() {
    const RgbImage image1 = NoiseRgb(kWidth, kHeight, 41);
    RgbImage image2 = image1;
    CopyBlock(image1, kMovedX + kMovedDx, kMovedY + kMovedDy, image2, kMovedX, kMovedY, 16);
    OpenPair(image1, image2);
  }
  wxImage Shot(bool vectors) {
    canvas().m_showVectors = vectors;
    const wxImage shot = Render(canvas(), kClientWidth, kClientHeight);
    canvas().m_showVectors = false;
    return shot;
  }
  std::string Hover(int imageX, int imageY, int column, int row) {
    return std::string(
        canvas()
            .HoverText(kOriginX + column * kWidth + imageX, kOriginY + row * kHeight + imageY)
            .utf8_str());
  }

  MyFrame* frame_ = nullptr;
};

// Client position of image position (x, y) in the panel at (column, row),
// rounded as the canvas rounds.
wxPoint ClientPoint(double x, double y, int column, int row) {
  return wxPoint(static_cast<int>(x + kOriginX + column * kWidth + 0.5),
                 static_cast<int>(y + kOriginY + row * kHeight + 0.5));
}

bool SomeNeighbourHas(const wxImage& image, wxPoint p, const Rgb& colour) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (At(image, p.x + dx, p.y + dy) == colour) return true;
  return false;
}

}  // namespace

// --- The kept field, window-free ------------------------------------------

TEST(MotionVectors, CaptureKeepsTheFieldAndArrowsFromBlockMiddles) {
  const int block = 8;  // 5 x 3 whole blocks of a 40 x 27 image
  FrameRun run;
  run.gridColumns = 5;
  run.gridRows = 3;
  for (int k = 1; k <= 15; ++k)
    run.field.push_back({(k - 1) % 5 * block, (k - 1) / 5 * block, k % 5 - 2, 1 - k % 3, 0});
  const MotionVectors vectors = VectorsOfRun(run, block);
  ASSERT_EQ(vectors.blockSize, block);
  ASSERT_EQ(vectors.columns, 5);
  ASSERT_EQ(vectors.rows, 3);
  ASSERT_EQ(vectors.dx.size(), 15u);
  for (int k = 0; k < 15; ++k) {
    SCOPED_TRACE(k);
    const int x = k % 5 * block, y = k / 5 * block;
    EXPECT_EQ(vectors.dx[k], (k + 1) % 5 - 2);
    EXPECT_EQ(vectors.dy[k], 1 - (k + 1) % 3);
    EXPECT_FLOAT_EQ(vectors.startX[k], x + 3.5f);
    EXPECT_FLOAT_EQ(vectors.startY[k], y + 3.5f);
    EXPECT_FLOAT_EQ(vectors.endX[k], x + 3.5f + vectors.dx[k]);
    EXPECT_FLOAT_EQ(vectors.endY[k], y + 3.5f + vectors.dy[k]);
    EXPECT_EQ(vectors.BlockAt(x, y), k);
  }
  EXPECT_EQ(vectors.BlockAt(3, 0), -1);   // not a corner
  EXPECT_EQ(vectors.BlockAt(40, 0), -1);  // right of the last column
  EXPECT_EQ(vectors.BlockAt(0, 24), -1);  // the strip below the last row
  EXPECT_EQ(vectors.BlockAt(-8, 0), -1);
}

TEST(MotionVectors, FullFrameRunKeepsTheExhaustiveFieldAndThePipelinesPictures) {
  struct Case {
    int width, height, block, range;
  };
  for (const Case c : {Case{96, 64, 16, 8}, Case{70, 45, 8, 16}, Case{12, 12, 16, 8}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " B=" << c.block);
    const RgbImage image1 = NoiseRgb(c.width, c.height, 42);
    const RgbImage image2 = ShiftedRgb(image1, 3, -2);
    const size_t plane = PlaneByteCount(c.width, c.height);
    std::vector<unsigned char> grey[2], prediction[2], error[2];
    PipelineBuffers buffers[2];
    for (int i = 0; i < 2; ++i) {
      grey[i].resize(2 * plane);
      prediction[i].assign(3 * plane, 7);
      error[i].assign(3 * plane, 7);
      buffers[i].width = c.width;
      buffers[i].height = c.height;
      buffers[i].rgb1 = image1.pixels.data();
      buffers[i].rgb2 = image2.pixels.data();
      buffers[i].grey1 = grey[i].data();
      buffers[i].grey2 = grey[i].data() + plane;
      buffers[i].prediction = prediction[i].data();
      buffers[i].error = error[i].data();
    }
    int x = -1, y = -1;
    RunMotionEstimation(TestEngine(), buffers[0], c.block, c.range, &x, &y);
    RunParameters parameters;
    parameters.blockSize = c.block;
    parameters.searchRange = c.range;
    FrameRun run;
    RunFullFrame(TestEngine(), buffers[1], parameters, RunRequests(), &run);
    const MotionVectors vectors = VectorsOfRun(run, c.block);
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(prediction[0], prediction[1]);
    EXPECT_EQ(error[0], error[1]);

    GreyImage grey1, grey2;
    grey1.width = grey2.width = c.width;
    grey1.height = grey2.height = c.height;
    grey1.pixels.assign(grey[1].begin(), grey[1].begin() + plane);
    grey2.pixels.assign(grey[1].begin() + plane, grey[1].end());
    const std::vector<Displacement> expected =
        c.width >= c.block && c.height >= c.block
            ? exhaustive_motion_field(grey1, grey2, c.block, c.range, 2)
            : std::vector<Displacement>();
    ASSERT_EQ(vectors.dx.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(vectors.dx[k], expected[k].dx) << k;
      EXPECT_EQ(vectors.dy[k], expected[k].dy) << k;
    }
  }
}

TEST(MotionVectors, BlockSadEqualsTheOraclesAndRefusesBlocksOutside) {
  const GreyImage grey1 = random_image(48, 40, 5);
  const GreyImage grey2 = random_image(48, 40, 6);
  struct Case {
    int x, y, block, dx, dy;
  };
  for (const Case c : {Case{0, 0, 8, 0, 0}, Case{16, 8, 8, 3, -5}, Case{32, 24, 16, -7, 0},
                       Case{40, 32, 8, -40, -32}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " d " << c.dx << "," << c.dy);
    EXPECT_EQ(BlockSad(grey1.data(), grey2.data(), 48, 40, c.x, c.y, c.block, c.dx, c.dy),
              block_sad(grey2, grey1, c.block, c.y, c.x, c.y + c.dy, c.x + c.dx));
  }
  for (const Case c :
       {Case{41, 0, 8, 0, 0}, Case{0, 0, 8, -1, 0}, Case{0, 0, 8, 0, 33}, Case{-8, 0, 8, 8, 0}}) {
    EXPECT_EQ(BlockSad(grey1.data(), grey2.data(), 48, 40, c.x, c.y, c.block, c.dx, c.dy), -1);
  }
}

TEST(MotionVectors, DirectionColoursFollowTheHueWheel) {
  struct Case {
    float dx, dy;
    Rgb colour;
  };
  // Image rows grow downwards: dy < 0 points up on screen. Every sixth of
  // a turn is a pure colour; halfway between, one channel is at 3/4.
  const float s = std::sqrt(3.0f);
  for (const Case c :
       {Case{1, 0, {255, 0, 0}}, Case{5, -5, {255, 191, 0}}, Case{1, -s, {255, 255, 0}},
        Case{-2, 0, {0, 255, 255}}, Case{-1, s, {0, 0, 255}}, Case{4, 4, {255, 0, 191}}}) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    const Rgb8 colour = DirectionColour(c.dx, c.dy);
    EXPECT_EQ((Rgb{colour.red, colour.green, colour.blue}), c.colour);
    // The length does not matter, only the direction.
    const Rgb8 longer = DirectionColour(3 * c.dx, 3 * c.dy);
    EXPECT_EQ((Rgb{longer.red, longer.green, longer.blue}), c.colour);
  }
}

// --- The vector overlay through Draw --------------------------------------

TEST_F(InspectorTest, AnArrowOfAKnownFieldLandsWhereItShould) {
  OpenMovedBlockPair();
  const MotionVectors& vectors = canvas().m_vectors;
  const int k = vectors.BlockAt(kMovedX, kMovedY);
  ASSERT_GE(k, 0);
  ASSERT_EQ(vectors.dx[k], kMovedDx);
  ASSERT_EQ(vectors.dy[k], kMovedDy);

  // At true length, the arrow's tip is the block's match.
  frame_->SetVectorScale(1.0);
  const wxImage off = Shot(false);
  const wxImage on = Shot(true);
  const Rgb colour = ColourOf(kMovedDx, kMovedDy);
  const double startX = kMovedX + 7.5, startY = kMovedY + 7.5;
  for (int row : {0, 1}) {  // image 2 and the prediction
    SCOPED_TRACE(row);
    const wxPoint start = ClientPoint(startX, startY, 1, row);
    const wxPoint end = ClientPoint(startX + kMovedDx, startY + kMovedDy, 1, row);
    EXPECT_EQ(At(on, start.x, start.y), colour);
    EXPECT_EQ(At(on, end.x, end.y), colour);
    const wxPoint middle((start.x + end.x) / 2, (start.y + end.y) / 2);
    EXPECT_TRUE(SomeNeighbourHas(on, middle, colour));
    // Nothing beyond the tip along the arrow's direction.
    EXPECT_NE(At(on, end.x - 3, end.y + 2), colour);
    // A block that did not move has its dot in the middle.
    const wxPoint dot = ClientPoint(7.5, 7.5, 1, row);
    EXPECT_EQ(At(on, dot.x, dot.y), kWhite);
  }

  // Image 1, the error and the margins are untouched.
  for (int y = 0; y < kClientHeight; ++y) {
    for (int x = 0; x < kClientWidth; ++x) {
      if (x >= kOriginX + kWidth && x < kOriginX + 2 * kWidth && y >= kOriginY &&
          y < kOriginY + 2 * kHeight)
        continue;
      ASSERT_EQ(At(on, x, y), At(off, x, y)) << x << "," << y;
    }
  }
}

TEST_F(InspectorTest, AZeroFieldDrawsDotsOnly) {
  const RgbImage grey = UniformRgb(kWidth, kHeight, 100, 100, 100);
  OpenPair(grey, grey);
  ASSERT_EQ(canvas().m_vectors.dx.size(), 8u * 6u);
  const wxImage off = Shot(false);
  const wxImage on = Shot(true);

  // Each block's dot: 2 x 2 pixels from its middle, in both right panels.
  std::set<std::pair<int, int>> dots;
  for (int row : {0, 1})
    for (int by = 0; by < kHeight; by += 16)
      for (int bx = 0; bx < kWidth; bx += 16) {
        const wxPoint p = ClientPoint(bx + 7.5, by + 7.5, 1, row);
        for (int j = 0; j < 2; ++j)
          for (int i = 0; i < 2; ++i) dots.insert({p.x + i, p.y + j});
      }
  int changed = 0;
  for (int y = 0; y < kClientHeight; ++y) {
    for (int x = 0; x < kClientWidth; ++x) {
      if (At(on, x, y) == At(off, x, y)) continue;
      ++changed;
      ASSERT_TRUE(dots.count({x, y})) << "not a dot: " << x << "," << y;
      ASSERT_EQ(At(on, x, y), kWhite) << x << "," << y;
    }
  }
  // Panels this small carry no legend.
  EXPECT_EQ(changed, static_cast<int>(dots.size()));
}

TEST_F(InspectorTest, LegendAndAutomaticScaleShowWithTheVectors) {
  OpenMovedBlockPair();
  // Panels three times the images' size, in a client area of 1000 x 700.
  const int scale = 3, panelWidth = 3 * kWidth, panelHeight = 3 * kHeight;
  const int ox = (1000 - 2 * panelWidth) / 2, oy = (700 - 2 * panelHeight) / 2;
  canvas().m_panelWidth = panelWidth;
  canvas().m_panelHeight = panelHeight;
  canvas().m_showVectors = true;
  const wxImage on = Render(canvas(), 1000, 700);
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    // A black box holding the wheel (red right of its centre, cyan left of
    // it) in the bottom-right corner of the panel.
    const int right = ox + 2 * panelWidth - 1, bottom = oy + (row + 1) * panelHeight - 1;
    EXPECT_EQ(At(on, right - 7, bottom - 7), (Rgb{0, 0, 0}));
    int red = 0, cyan = 0;
    for (int y = bottom - 90; y <= bottom; ++y)
      for (int x = right - 120; x <= right; ++x) {
        red += At(on, x, y) == Rgb{255, 0, 0} ? 1 : 0;
        cyan += At(on, x, y) == Rgb{0, 255, 255} ? 1 : 0;
      }
    EXPECT_GT(red, 10);
    EXPECT_GT(cyan, 10);
  }
  // The only moving block's arrow spans one block (48 client pixels here)
  // at the automatic scale, but no more than a readable 36: 12 image
  // pixels, not its true 14.4.
  const double stretch = kLongestCommonArrow / scale / std::hypot(kMovedDx, kMovedDy);
  ASSERT_LT(kLongestCommonArrow, 16.0 * scale);
  const double tipX = kMovedX + 7.5 + kMovedDx * stretch, tipY = kMovedY + 7.5 + kMovedDy * stretch;
  const wxPoint tip(static_cast<int>(ox + panelWidth + tipX * scale + 0.5),
                    static_cast<int>(oy + tipY * scale + 0.5));
  EXPECT_TRUE(SomeNeighbourHas(on, tip, ColourOf(kMovedDx, kMovedDy)));
  // Nothing of it reaches the true tip.
  const wxPoint trueTip(static_cast<int>(ox + panelWidth + (kMovedX + 7.5 + kMovedDx) * scale + 0.5),
                        static_cast<int>(oy + (kMovedY + 7.5 + kMovedDy) * scale + 0.5));
  EXPECT_FALSE(SomeNeighbourHas(on, trueTip, ColourOf(kMovedDx, kMovedDy)));
}

TEST_F(InspectorTest, SmallBlocksAreThinnedToOneArrowPerTwelvePixels) {
  frame_->m_blockSizeValue = 4;
  canvas().SetBlockSize(4);
  const RgbImage image1 = NoiseRgb(kWidth, kHeight, 43);
  ASSERT_TRUE(frame_->OpenImage1(WritePng("thin1.png", image1)));
  ASSERT_TRUE(frame_->OpenImage2(WritePng("thin2.png", ShiftedRgb(image1, 2, 0))));
  ASSERT_EQ(canvas().m_vectors.blockSize, 4);
  canvas().m_panelWidth = kWidth;
  canvas().m_panelHeight = kHeight;
  const wxImage off = Shot(false);
  const wxImage on = Shot(true);
  // Blocks of 4 pixels: an arrow every third block, so that of the rows
  // of horizontal arrows, one in 12, most rows carry none. (The left edge,
  // whose blocks have no true match, stays out.)
  int changedRows = 0;
  for (int y = kOriginY; y < kOriginY + 40; ++y) {
    bool changed = false;
    for (int x = kOriginX + kWidth + 20; x < kOriginX + kWidth + 100; ++x)
      changed = changed || At(on, x, y) != At(off, x, y);
    changedRows += changed ? 1 : 0;
  }
  EXPECT_GT(changedRows, 0);
  EXPECT_LT(changedRows, 40 * 2 / 3);
}

TEST_F(InspectorTest, NoOverlayWithoutAFieldOrWhilePlaying) {
  OpenMovedBlockPair();
  canvas().m_playImages = true;
  playPhase = 0;
  const wxImage playingOn = Shot(true);
  playPhase = 0;
  const wxImage playingOff = Shot(false);
  canvas().m_playImages = false;
  EXPECT_EQ(
      0, std::memcmp(playingOn.GetData(), playingOff.GetData(), kClientWidth * kClientHeight * 3));

  // A new image 2 of another size drops the field of the pair before, and
  // with no field there is nothing to draw.
  ASSERT_TRUE(frame_->OpenImage2(WritePng("other_size.png", NoiseRgb(kWidth, 64, 43))));
  EXPECT_TRUE(canvas().m_vectors.empty());
  canvas().m_panelWidth = kWidth;
  canvas().m_panelHeight = kHeight;
  const wxImage withoutFieldOn = Shot(true);
  const wxImage withoutFieldOff = Shot(false);
  EXPECT_EQ(0, std::memcmp(withoutFieldOn.GetData(), withoutFieldOff.GetData(),
                           kClientWidth * kClientHeight * 3));
}

// --- Hover text ------------------------------------------------------------

TEST_F(InspectorTest, HoverNamesThePanelTheBlockItsNumbersAndThePixel) {
  EXPECT_EQ(canvas().HoverText(200, 150), "");  // nothing loaded
  OpenMovedBlockPair();
  const MyCanvas& c = canvas();
  const int px = 70, py = 35;  // inside the moved block
  const size_t pixel = static_cast<size_t>(py) * kWidth + px;
  long sad = 0;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i)
      sad += std::abs(c.m_grey2[(kMovedY + j) * kWidth + kMovedX + i] -
                      c.m_grey1[(kMovedY + kMovedDy + j) * kWidth + kMovedX + kMovedDx + i]);
  EXPECT_EQ(sad, 0);  // the block was copied
  const std::string details = "\npixel (70, 35): intensity " + std::to_string(c.m_grey1[pixel]) +
                              " in image 1, " + std::to_string(c.m_grey2[pixel]) +
                              " in image 2\nblock (64, 32): displacement (-12, 8), SAD 0";
  struct Case {
    int column, row;
    const char* name;
  };
  for (const Case p : {Case{0, 0, "Image 1"}, Case{1, 0, "Image 2"}, Case{0, 1, "Prediction error"},
                       Case{1, 1, "Prediction"}}) {
    EXPECT_EQ(Hover(px, py, p.column, p.row), p.name + details);
  }

  // A block whose match is not exact: its SAD from the planes.
  const int bx = 80, by = 32;  // right of the moved block, (0, 0) in the field
  long expected = 0;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i)
      expected +=
          std::abs(c.m_grey2[(by + j) * kWidth + bx + i] - c.m_grey1[(by + j) * kWidth + bx + i]);
  const std::string text = Hover(bx + 1, by + 1, 1, 0);
  EXPECT_NE(text.find("\nblock (80, 32): displacement (0, 0), SAD " + std::to_string(expected)),
            std::string::npos)
      << text;

  // Margins and the space around the panels have no text.
  EXPECT_EQ(canvas().HoverText(kOriginX - 1, kOriginY + 5), "");
  EXPECT_EQ(canvas().HoverText(kOriginX + 5, kOriginY + 2 * kHeight), "");
  EXPECT_EQ(canvas().HoverText(kOriginX + 2 * kWidth, kOriginY), "");
}

TEST_F(InspectorTest, HoverBeforeARunAndInTheStripBesideTheBlocks) {
  ASSERT_TRUE(frame_->OpenImage1(WritePng("alone.png", NoiseRgb(120, 60, 44))));
  canvas().m_panelWidth = 120;
  canvas().m_panelHeight = 60;
  Render(canvas(), 400, 200);
  const int ox = canvas().m_originX, oy = canvas().m_originY;
  EXPECT_EQ(canvas().HoverText(ox + 10, oy + 20), "Image 1\npixel (10, 20)");
  EXPECT_EQ(canvas().HoverText(ox + 130, oy + 20), "Image 2");  // no image 2 yet

  ASSERT_TRUE(frame_->OpenImage2(WritePng("alone2.png", NoiseRgb(120, 60, 45))));
  canvas().m_panelWidth = 120;
  canvas().m_panelHeight = 60;
  Render(canvas(), 400, 200);
  // 8 x 8 blocks: rows 56..59 lie below the last whole block.
  const std::string strip(canvas().HoverText(ox + 120 + 115, oy + 58).utf8_str());
  EXPECT_EQ(strip.rfind("Image 2\npixel (115, 58): intensity ", 0), 0u) << strip;
  EXPECT_NE(strip.find("\nno whole block here"), std::string::npos) << strip;
}

TEST_F(InspectorTest, PointerMotionSetsTheToolTip) {
  OpenMovedBlockPair();
  wxMouseEvent motion(wxEVT_MOTION);
  motion.m_x = kOriginX + kWidth + 70;
  motion.m_y = kOriginY + 35;
  motion.SetEventObject(&canvas());
  canvas().GetEventHandler()->ProcessEvent(motion);
  EXPECT_EQ(canvas().GetToolTipText(), canvas().HoverText(motion.m_x, motion.m_y));
  EXPECT_TRUE(canvas().GetToolTipText().StartsWith("Image 2\n"));

  motion.m_x = 2;  // the margin
  canvas().GetEventHandler()->ProcessEvent(motion);
  EXPECT_TRUE(canvas().GetToolTipText().empty());
}

// --- Selection by keyboard -------------------------------------------------

TEST_F(InspectorTest, ArrowKeysMoveTheSelectionOneBlockEachARun) {
  OpenMovedBlockPair();
  const auto press = [&](int keyCode) {
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = keyCode;
    key.SetEventObject(&canvas());
    canvas().GetEventHandler()->ProcessEvent(key);
  };
  // A run rewrites the intensity planes; a mark in them shows whether one ran.
  const auto mark = [&] { canvas().m_grey1[0] = static_cast<unsigned char>(~canvas().m_grey1[0]); };
  const unsigned char original = canvas().m_grey1[0];

  mark();
  press(WXK_RIGHT);  // nothing selected: nothing moves, nothing runs
  EXPECT_EQ(canvas().m_blockX, -1);
  EXPECT_NE(canvas().m_grey1[0], original);

  canvas().SelectBlockUnder(kOriginX + kWidth + 81, kOriginY + 33);
  ASSERT_EQ(canvas().m_blockX, 80);
  ASSERT_EQ(canvas().m_blockY, 32);
  EXPECT_EQ(canvas().m_grey1[0], original);

  struct Step {
    int key;
    int x, y;    // the selection after the key
    int dx, dy;  // its single-block run's displacement
    bool runs;
  };
  const std::vector<Step> steps = {
      {WXK_LEFT, 64, 32, kMovedDx, kMovedDy, true},  // onto the moved block
      {WXK_UP, 64, 16, 0, 0, true},
      {WXK_NUMPAD_DOWN, 64, 32, kMovedDx, kMovedDy, true},
      {WXK_DOWN, 64, 48, 0, 0, true},
      {WXK_DOWN, 64, 64, 0, 0, true},
      {WXK_DOWN, 64, 80, 0, 0, true},
      {WXK_DOWN, 64, 80, 0, 0, false},  // the last row: no move, no run
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    mark();
    press(s.key);
    EXPECT_EQ(canvas().m_blockX, s.x);
    EXPECT_EQ(canvas().m_blockY, s.y);
    EXPECT_EQ(canvas().m_matchDx, s.dx);
    EXPECT_EQ(canvas().m_matchDy, s.dy);
    EXPECT_EQ(canvas().m_grey1[0] == original, s.runs);
    if (!s.runs) mark();  // back to the true value
  }

  // The left and top edges hold too.
  canvas().SelectBlockUnder(kOriginX + 1, kOriginY + 1);
  ASSERT_EQ(canvas().m_blockX, 0);
  canvas().MoveSelection(-1, 0);
  canvas().MoveSelection(0, -1);
  EXPECT_EQ(canvas().m_blockX, 0);
  EXPECT_EQ(canvas().m_blockY, 0);
  canvas().MoveSelection(7, 5);  // a jump to the last block is still one move
  EXPECT_EQ(canvas().m_blockX, 112);
  EXPECT_EQ(canvas().m_blockY, 80);

  // Escape clears the selection as a right click does, without a run.
  mark();
  press(WXK_ESCAPE);
  EXPECT_EQ(canvas().m_blockX, -1);
  EXPECT_EQ(canvas().m_blockY, -1);
  EXPECT_NE(canvas().m_grey1[0], original);
}

// --- Dropped files -----------------------------------------------------------

TEST_F(InspectorTest, DroppedFilesOpenAsImage1AndImage2) {
  const std::string a = WritePng("drop_a.png", NoiseRgb(32, 32, 46));
  const std::string b = WritePng("drop_b.png", NoiseRgb(32, 32, 47));
  const std::string c = WritePng("drop_c.png", NoiseRgb(32, 32, 48));
  const auto field = [&](int n) {
    return std::string(frame_->GetStatusBar()->GetStatusText(n).utf8_str());
  };
  const auto drop = [&](std::vector<std::string> names) {
    std::vector<wxString> paths;
    for (const std::string& name : names) paths.push_back(wxString::FromUTF8(name));
    return frame_->OpenDroppedFiles(paths);
  };

  EXPECT_TRUE(drop({b}));  // nothing loaded: image 1
  EXPECT_EQ(field(2), "drop_b.png (32 x 32)");
  EXPECT_FALSE(frame_->m_image2Loaded);
  EXPECT_TRUE(drop({a}));  // image 1 only: image 2
  EXPECT_EQ(field(2), "drop_b.png (32 x 32)");
  EXPECT_EQ(field(3), "drop_a.png (32 x 32)");
  EXPECT_TRUE(drop({c}));  // both loaded: image 1 again
  EXPECT_EQ(field(2), "drop_c.png (32 x 32)");
  EXPECT_EQ(field(3), "drop_a.png (32 x 32)");
  EXPECT_TRUE(drop({a, b}));  // two: in the order given
  EXPECT_EQ(field(2), "drop_a.png (32 x 32)");
  EXPECT_EQ(field(3), "drop_b.png (32 x 32)");
  EXPECT_EQ(field(1).rfind("duration = ", 0), 0u);

  testing::internal::CaptureStderr();
  EXPECT_FALSE(drop({c, c, c}));
  EXPECT_FALSE(drop({}));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(field(2), "drop_a.png (32 x 32)");
  EXPECT_EQ(field(3), "drop_b.png (32 x 32)");

  // The drop target hands the toolkit's list to the same method.
  ImageDropTarget target(frame_);
  wxArrayString names;
  names.Add(wxString::FromUTF8(c));
  names.Add(wxString::FromUTF8(a));
  EXPECT_TRUE(target.OnDropFiles(0, 0, names));
  EXPECT_EQ(field(2), "drop_c.png (32 x 32)");
  EXPECT_EQ(field(3), "drop_a.png (32 x 32)");
}
