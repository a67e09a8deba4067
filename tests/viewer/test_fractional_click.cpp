// A clicked block between pixels: the exact match is the exact fractional
// one, outlined at its fractional place when zoomed; a heuristic's path
// ends in the refinement's half-pixel and quarter-pixel checks, marked in
// their own colours where the pipeline's refinement made them.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include "methods/methods.h"
#include "methods/refinement.h"
#include "pipeline/pipeline.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

// 128 x 96 pictures; blocks of 16, range 8: a grid of 8 x 6. Image 2 is
// image 1 moved by (-1.25, 0.5) pixels' samples: (-5, 2) quarters.
const int kWidth = 128, kHeight = 96, kBlock = 16, kRange = 8;
const int kShiftX = -5, kShiftY = 2;
const int kBlockX = 48, kBlockY = 32;
const double kZoom = 8.0;

class FractionalClickTest : public testing::Test {
 protected:
  void SetUp() override {
    frame_ = NewFrame();
    canvas().m_showTitles = false;
    ASSERT_TRUE(frame_->SetParameters(kBlock, kRange));
    image1_ = GreyWaves(kWidth, kHeight, 57);
    image2_ = QuarterShiftedGrey(image1_, kShiftX, kShiftY);
    ASSERT_TRUE(frame_->OpenImage1(WritePng("click1.png", image1_)));
    ASSERT_TRUE(frame_->OpenImage2(WritePng("click2.png", image2_)));
    canvas().m_panelWidth = kWidth;
    canvas().m_panelHeight = kHeight;
    Render(canvas(), 400, 300);  // places the panels
  }
  void TearDown() override { DestroyFrame(frame_); }
  MyCanvas& canvas() { return *frame_->m_canvas; }

  // Zoomed around image point (x, y), then a click in the middle of the
  // block at (blockX, blockY).
  void ZoomAndClick(double x, double y, int blockX = kBlockX, int blockY = kBlockY) {
    const wxRealPoint anchor = canvas().ImageToClient(1, x, y);
    canvas().ZoomAt(kZoom, static_cast<int>(anchor.x), static_cast<int>(anchor.y));
    const wxRealPoint inside = canvas().ImageToClient(1, blockX + 8, blockY + 8);
    canvas().SelectBlockUnder(static_cast<int>(inside.x), static_cast<int>(inside.y));
    ASSERT_EQ(canvas().m_blockX, blockX);
    ASSERT_EQ(canvas().m_blockY, blockY);
  }

  wxPoint Client(double x, double y) {
    const wxRealPoint at = canvas().ImageToClient(0, x, y);
    return wxPoint(static_cast<int>(std::floor(at.x + 0.5)),
                   static_cast<int>(std::floor(at.y + 0.5)));
  }

  MyFrame* frame_ = nullptr;
  RgbImage image1_, image2_;
};



}  // namespace

// At quarter precision the exact match of the clicked block is the field's
// (-5, 2) quarters, and its white outline's corner lies at
// (x + dx / 4 - pan) * zoom, not at a whole pixel.
TEST_F(FractionalClickTest, ExactMatchIsOutlinedAtItsQuarterPixelPlace) {
  frame_->SetPrecision(quenby::Precision::quarter);
  // Zoomed near the match's corner, which stays in view.
  ZoomAndClick(kBlockX - 1, kBlockY + 1);
  EXPECT_EQ(canvas().m_matchSteps, 4);
  EXPECT_EQ(canvas().m_matchDx, kShiftX);
  EXPECT_EQ(canvas().m_matchDy, kShiftY);
  const int k = canvas().m_vectors.BlockAt(kBlockX, kBlockY);
  EXPECT_EQ(canvas().m_vectors.dx[k], canvas().m_matchDx);
  EXPECT_EQ(canvas().m_vectors.dy[k], canvas().m_matchDy);
  EXPECT_TRUE(canvas().m_refineChecks.empty());

  const wxImage shot = Render(canvas(), 400, 300);
  const Rgb white{255, 255, 255};
  const wxPoint corner = Client(kBlockX - 1.25, kBlockY + 0.5);
  // The panel is zoomed 8 times: the corner and the edges from it.
  for (const wxPoint& p : {corner, corner + wxPoint(5, 0), corner + wxPoint(0, 5)})
    EXPECT_EQ(At(shot, p.x, p.y), white) << p.x << ", " << p.y;
  // Where a whole-pixel match would put it: inside the picture, no outline.
  const wxPoint whole = Client(kBlockX - 1, kBlockY);
  EXPECT_NE(At(shot, whole.x, whole.y), white);
  EXPECT_NE(At(shot, whole.x + 4, whole.y), white);

  // At full precision the click is whole-pixel, as before.
  frame_->SetPrecision(quenby::Precision::full);
  ZoomAndClick(kBlockX - 1, kBlockY + 1);
  EXPECT_EQ(canvas().m_matchSteps, 1);
  EXPECT_EQ(canvas().m_matchDx, canvas().m_vectors.dx[k]);
}

struct RefineCase {
  quenby::Precision precision;
  SearchMethod method;
  int blockX, blockY;
};

// The refinement's checks are the pipeline's, and each is marked at the
// middle of the block it places: half pixels in one colour, quarter pixels
// in another, apart from the whole-pixel steps; the heuristic's refined
// match is the field's, outlined at its fractional place.
TEST_F(FractionalClickTest, RefinementChecksAreMarkedInTheirColours) {
  // The last blocks lie at the picture's edges, where the window ends.
  const std::vector<RefineCase> cases = {
      {quenby::Precision::half, SearchMethod::kTss, kBlockX, kBlockY},
      {quenby::Precision::quarter, SearchMethod::kTss, kBlockX, kBlockY},
      {quenby::Precision::quarter, SearchMethod::kEpzs, kBlockX, kBlockY},
      {quenby::Precision::quarter, SearchMethod::kEpzs, 0, kHeight - kBlock},
      {quenby::Precision::half, SearchMethod::kDs, kWidth - kBlock, 0}};
  // The pipeline's own whole-pixel search and refinement of the block.
  RunImages images(kWidth, kHeight, image1_.pixels, image2_.pixels);
  ConvertToIntensity(images.View());
  for (const RefineCase& c : cases) {
    SCOPED_TRACE(testing::Message() << SearchMethodName(c.method) << " at "
                                    << static_cast<int>(c.precision) << " steps per pixel, block ("
                                    << c.blockX << ", " << c.blockY << ")");
    const int k = c.blockY / kBlock * (kWidth / kBlock) + c.blockX / kBlock;
    canvas().ZoomToFit();
    frame_->SetMethod(c.method);
    frame_->SetPrecision(c.precision);
    const int steps = static_cast<int>(c.precision);
    MethodSearcher searcher(c.method, kBlock, kRange);
    const MethodField& field =
        searcher.Search(images.grey2.data(), images.grey1.data(), kWidth, kHeight, k);
    PhasePlanes planes;
    planes.Build(images.grey1.data(), kWidth, kHeight, steps);
    std::vector<FractionalCheck> checks;
    const FractionalVector refined = RefineToFractions(
        planes, images.grey2.data(), kBlock, kRange, c.blockX, c.blockY, field.vectors[k], &checks);

    // Zoomed on the block's middle, where the checks lie.
    ZoomAndClick(c.blockX + 8, c.blockY + 8, c.blockX, c.blockY);
    ASSERT_EQ(canvas().m_matchSteps, steps);
    ASSERT_EQ(canvas().m_refineChecks.size(), checks.size());
    for (size_t i = 0; i < checks.size(); ++i) {
      EXPECT_EQ(canvas().m_refineChecks[i].dx, checks[i].dx) << i;
      EXPECT_EQ(canvas().m_refineChecks[i].dy, checks[i].dy) << i;
      EXPECT_EQ(canvas().m_refineChecks[i].round, checks[i].round) << i;
    }
    EXPECT_EQ(canvas().m_methodMatchDx, refined.dx);
    EXPECT_EQ(canvas().m_methodMatchDy, refined.dy);
    EXPECT_EQ(canvas().m_vectors.dx[k], refined.dx);
    EXPECT_EQ(canvas().m_vectors.dy[k], refined.dy);

    const wxImage shot = Render(canvas(), 400, 300);
    const wxRect cell(canvas().m_originX, canvas().m_originY, canvas().m_panelWidth,
                      canvas().m_panelHeight);
    const int side = static_cast<int>(kBlock * kZoom + 0.5);
    const wxPoint matchCorner =
        Client(c.blockX + static_cast<double>(refined.dx) / steps,
               c.blockY + static_cast<double>(refined.dy) / steps);
    const wxRect matchBox(matchCorner - wxPoint(1, 1), wxSize(side + 2, side + 2));
    if (cell.Contains(matchCorner - wxPoint(1, 1))) {
      EXPECT_EQ(At(shot, matchCorner.x - 1, matchCorner.y - 1), ToRgb(kMethodMatchColour));
    }
    int half = 0, quarter = 0;
    for (const FractionalCheck& check : checks) {
      const wxPoint at = Client(c.blockX + static_cast<double>(check.dx) / steps + kBlock / 2.0,
                                c.blockY + static_cast<double>(check.dy) / steps + kBlock / 2.0);
      if (!cell.Contains(at) || OnOutline(matchBox, at)) continue;
      const bool isQuarter = check.round == 2;
      EXPECT_EQ(At(shot, at.x, at.y), ToRgb(isQuarter ? kQuarterCheckColour : kHalfCheckColour))
          << check.dx << ", " << check.dy;
      if (isQuarter)
        ++quarter;
      else
        ++half;
    }
    EXPECT_GE(half, 3);
    if (steps == 4)
      EXPECT_GE(quarter, 3);
    else
      EXPECT_EQ(quarter, 0);
    // The colours tell the rounds apart from each other and from the path.
    EXPECT_NE(ToRgb(kHalfCheckColour), ToRgb(kSearchPathColour));
    EXPECT_NE(ToRgb(kQuarterCheckColour), ToRgb(kSearchPathColour));
    EXPECT_NE(ToRgb(kHalfCheckColour), ToRgb(kQuarterCheckColour));
  }
}

// At true length an arrow between pixels ends at the fractional match: a
// vector of (-5, 2) quarters zoomed 8 times reaches (-10, 4) client pixels,
// and a pixel of motion is 8 client pixels, not a step of it.
TEST_F(FractionalClickTest, ArrowsEndAtTheirFractionalLength) {
  frame_->SetPrecision(quenby::Precision::quarter);
  frame_->SetVectorScale(1.0);
  canvas().m_showVectors = true;
  const wxRealPoint anchor = canvas().ImageToClient(1, kBlockX + 8, kBlockY + 8);
  canvas().ZoomAt(kZoom, static_cast<int>(anchor.x), static_cast<int>(anchor.y));
  Render(canvas(), 400, 300);
  EXPECT_DOUBLE_EQ(canvas().ArrowPixelsPerMotion(), kZoom);
  const int k = canvas().m_vectors.BlockAt(kBlockX, kBlockY);
  ASSERT_EQ(canvas().m_vectors.dx[k], kShiftX);
  ASSERT_EQ(canvas().m_vectors.dy[k], kShiftY);
  const wxRealPoint start =
      canvas().ImageToClient(1, canvas().m_vectors.startX[k], canvas().m_vectors.startY[k]);
  const wxImage layer = canvas().VectorLayer().ConvertToImage();
  const int cellX = canvas().m_originX + canvas().m_panelWidth, cellY = canvas().m_originY;
  const auto inked = [&](double x, double y) {
    return At(layer, static_cast<int>(std::lround(x)) - cellX,
              static_cast<int>(std::lround(y)) - cellY) != (Rgb{1, 2, 3});
  };
  EXPECT_TRUE(inked(start.x - 10, start.y + 4));
  // A whole pixel further along the same line nothing is drawn.
  EXPECT_FALSE(inked(start.x - 18, start.y + 7.2));
}

// On the real flower pair at quarter pixel, a click shows what the run
// found for the block: epzs refined to the field's vector, the exact match
// to the exact field's, including a block where the two lie apart.
TEST(FractionalClickOnARealPair, TheClickShowsTheRunsVectors) {
  const std::string data = QUENBY_SHARED_DATA_DIR;
  const std::string first = data + "/flower_720p_1.png", second = data + "/flower_720p_2.png";
  if (!wxFileExists(first) || !wxFileExists(second)) GTEST_SKIP() << "no flower pair in " << data;
  MyFrame* frame = NewFrame();
  MyCanvas& canvas = *frame->m_canvas;
  ASSERT_TRUE(frame->SetParameters(16, 16));
  frame->SetMethod(SearchMethod::kEpzs);
  frame->SetPrecision(quenby::Precision::quarter);
  ASSERT_TRUE(frame->OpenImage1(wxString::FromUTF8(first)));
  ASSERT_TRUE(frame->OpenImage2(wxString::FromUTF8(second)));
  Render(canvas, 800, 500);
  int apart = 0;
  for (const wxPoint& block : {wxPoint(1088, 448), wxPoint(768, 288), wxPoint(0, 0),
                               wxPoint(640, 352), wxPoint(1264, 704)}) {
    SCOPED_TRACE(testing::Message() << "block (" << block.x << ", " << block.y << ")");
    const wxRealPoint inside = canvas.ImageToClient(1, block.x + 8, block.y + 8);
    canvas.SelectBlockUnder(static_cast<int>(inside.x), static_cast<int>(inside.y));
    ASSERT_EQ(canvas.m_blockX, block.x);
    ASSERT_EQ(canvas.m_blockY, block.y);
    const int k = canvas.m_vectors.BlockAt(block.x, block.y);
    ASSERT_GE(k, 0);
    EXPECT_EQ(canvas.m_methodMatchDx, canvas.m_vectors.dx[k]);
    EXPECT_EQ(canvas.m_methodMatchDy, canvas.m_vectors.dy[k]);
    EXPECT_EQ(canvas.m_matchDx, canvas.m_methodCheck.exactField[k].dx);
    EXPECT_EQ(canvas.m_matchDy, canvas.m_methodCheck.exactField[k].dy);
    if (canvas.m_matchDx != canvas.m_methodMatchDx || canvas.m_matchDy != canvas.m_methodMatchDy)
      ++apart;
  }
  EXPECT_GE(apart, 1);
  DestroyFrame(frame);
}
