// The true motion in the viewer: File > Open true motion reads a .flo file
// of image 2's size and refuses any other; the overlay colours each block by
// its endpoint error as quenby-batch --truth measures it, hatches the blocks
// without a known pixel, and the hover text gives the block's true motion.
// Flows are written by the tests, for pictures moved by known shifts.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/menu.h>

#include "pipeline/field_maps.h"
#include "pipeline/true_motion.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

// 128 x 96 pictures at scale 1 in a client area of 400 x 300: the panel
// grid starts at (72, 54). Blocks of 16, range 8: a grid of 8 x 6.
const int kWidth = 128, kHeight = 96, kOriginX = 72, kOriginY = 54, kBlock = 16, kRange = 8;
const float kUnknown = 1e10f;

// A .flo file of width x height pixels whose motion at (x, y) is motion(x, y).
std::string WriteFlow(const std::string& name, int width, int height,
                      const std::function<std::pair<float, float>(int, int)>& motion) {
  TrueFlow flow;
  flow.width = width;
  flow.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto [u, v] = motion(x, y);
      flow.u.push_back(u);
      flow.v.push_back(v);
    }
  const std::string path = TempPath(name);
  EXPECT_EQ(WriteFlowFile(path, flow), "");
  return path;
}

class TruthTest : public testing::Test {
 protected:
  void SetUp() override {
    frame_ = NewFrame();
    canvas().m_showTitles = false;
    ASSERT_TRUE(frame_->SetParameters(kBlock, kRange));
  }
  void TearDown() override { DestroyFrame(frame_); }
  MyCanvas& canvas() { return *frame_->m_canvas; }

  // Image 2 is image 1 moved by (qx, qy) quarters of a pixel (see
  // QuarterShiftedGrey): its pixels moved by (-qx / 4, -qy / 4).
  void OpenShiftedPair(int qx, int qy) {
    image1_ = GreyWaves(kWidth, kHeight, 31);
    image2_ = QuarterShiftedGrey(image1_, qx, qy);
    ASSERT_TRUE(frame_->OpenImage1(WritePng("truth1.png", image1_)));
    ASSERT_TRUE(frame_->OpenImage2(WritePng("truth2.png", image2_)));
    canvas().m_panelWidth = kWidth;
    canvas().m_panelHeight = kHeight;
  }

  // Image 2's pixel (x, y), and where Draw puts it in image 2's panel
  // (row 0) or the prediction's (row 1).
  Rgb Picture(const unsigned char* rgb, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * kWidth + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  Rgb Shown(const wxImage& shot, int row, int x, int y) {
    return At(shot, kOriginX + kWidth + x, kOriginY + row * kHeight + y);
  }

  MyFrame* frame_ = nullptr;
  RgbImage image1_, image2_;
};

Rgb Tinted(const Rgb& p, const VectorColour& c) {
  return {TintByte(p.r, c.red), TintByte(p.g, c.green), TintByte(p.b, c.blue)};
}

struct ShiftCase {
  quenby::Precision precision;
  int qx, qy;  // quarters of a pixel
};

}  // namespace

// Pictures moved by known whole and fractional shifts, with the flow of
// that shift: every block whose match lies inside the window is found at
// the shift, in the precision's steps, and its endpoint error is 0; the
// hover text gives the motion from image 1 to image 2.
TEST_F(TruthTest, KnownShiftsGiveNoEndpointErrorWhereTheBlocksReachThem) {
  const std::vector<ShiftCase> cases = {{quenby::Precision::full, -8, 4},
                                        {quenby::Precision::half, 6, -2},
                                        {quenby::Precision::quarter, -5, 2}};
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "precision " << static_cast<int>(c.precision)
                                    << " shift (" << c.qx << ", " << c.qy << ") quarters");
    frame_->SetPrecision(c.precision);
    OpenShiftedPair(c.qx, c.qy);
    const float u = -c.qx / 4.0f, v = -c.qy / 4.0f;
    ASSERT_TRUE(frame_->OpenTrueMotion(
        WriteFlow("shift.flo", kWidth, kHeight, [&](int, int) { return std::make_pair(u, v); })));
    const int steps = static_cast<int>(c.precision);
    ASSERT_EQ(canvas().m_vectors.stepsPerPixel, steps);
    const TruthMeasure measure = canvas().MeasureTruth();
    ASSERT_EQ(measure.endpointErrors.size(), canvas().m_vectors.dx.size());
    int reached = 0;
    for (size_t k = 0; k < measure.endpointErrors.size(); ++k) {
      const double x = static_cast<double>(k % (kWidth / kBlock) * kBlock) + c.qx / 4.0;
      const double y = static_cast<double>(k / (kWidth / kBlock) * kBlock) + c.qy / 4.0;
      if (x < 0 || y < 0 || x + kBlock > kWidth || y + kBlock > kHeight) continue;
      ++reached;
      EXPECT_EQ(canvas().m_vectors.dx[k], c.qx * steps / 4) << k;
      EXPECT_EQ(canvas().m_vectors.dy[k], c.qy * steps / 4) << k;
      EXPECT_EQ(measure.endpointErrors[k], 0.0) << k;
    }
    EXPECT_GE(reached, 30);
    // Block (48, 32) is reached by every case.
    Render(canvas(), 400, 300);
    const std::string text(
        canvas().HoverText(kOriginX + kWidth + 48 + 3, kOriginY + 32 + 4).utf8_str());
    const std::string line = "\ntrue motion (" + wxString::Format("%.2f, %.2f", u, v).ToStdString() +
                             ") px from image 1 to image 2, endpoint error 0.00 px";
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
}

// A flow equal to the field everywhere tints every block with the map's
// lowest colour; a block whose flow is 5 pixels off takes the highest, the
// others keep the lowest; a block without a known pixel is hatched in grey.
TEST_F(TruthTest, OverlayColoursEachBlockByItsEndpointError) {
  frame_->SetPrecision(quenby::Precision::quarter);
  OpenShiftedPair(-5, 2);
  const MotionVectors field = canvas().m_vectors;
  ASSERT_EQ(field.stepsPerPixel, 4);
  const int columns = kWidth / kBlock;
  const auto blockOf = [&](int x, int y) { return y / kBlock * columns + x / kBlock; };
  const int wrong = 3 * columns + 2, unknown = 2 * columns + 4;
  // The motion each vector stands for: its negation, in pixels.
  const auto perfect = [&](int x, int y) {
    const int k = blockOf(x, y);
    return std::make_pair(-field.dx[k] / 4.0f, -field.dy[k] / 4.0f);
  };
  frame_->SetOverlay(FieldMap::kTruthError);
  EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_OVERLAY_TRUTH));
  ASSERT_TRUE(frame_->OpenTrueMotion(WriteFlow("perfect.flo", kWidth, kHeight, perfect)));
  const VectorColour low = HeatColour(0.0), high = HeatColour(1.0);
  const wxImage perfectShot = Render(canvas(), 400, 300);
  for (int row : {0, 1}) {
    const unsigned char* picture = row == 0 ? canvas().m_rgb2.get() : canvas().m_prediction.get();
    for (int k : {0, wrong, unknown, 5 * columns + 1}) {
      const int x = k % columns * kBlock + 5, y = k / columns * kBlock + 6;
      EXPECT_EQ(Shown(perfectShot, row, x, y), Tinted(Picture(picture, x, y), low))
          << "row " << row << " block " << k;
    }
  }

  ASSERT_TRUE(frame_->OpenTrueMotion(WriteFlow("one_wrong.flo", kWidth, kHeight, [&](int x, int y) {
    const int k = blockOf(x, y);
    if (k == unknown) return std::make_pair(kUnknown, 0.0f);
    const auto [u, v] = perfect(x, y);
    return k == wrong ? std::make_pair(u + 3.0f, v + 4.0f) : std::make_pair(u, v);
  })));
  EXPECT_NEAR(canvas().MeasureTruth().endpointErrors[wrong], 5.0, 1e-6);
  const wxImage shot = Render(canvas(), 400, 300);
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    const unsigned char* picture = row == 0 ? canvas().m_rgb2.get() : canvas().m_prediction.get();
    const auto expectBlock = [&](int k, const VectorColour& colour) {
      const int x = k % columns * kBlock + 5, y = k / columns * kBlock + 6;
      EXPECT_EQ(Shown(shot, row, x, y), Tinted(Picture(picture, x, y), colour)) << k;
    };
    expectBlock(wrong, high);
    expectBlock(0, low);
    expectBlock(wrong + 1, low);
    // The unknown block: grey lines where x - y is a multiple of 4, the
    // picture dimmed toward the same grey between them.
    const int x0 = unknown % columns * kBlock, y0 = unknown / columns * kBlock;
    const Rgb grey{kUnknownTruthColour.Red(), kUnknownTruthColour.Green(),
                   kUnknownTruthColour.Blue()};
    EXPECT_EQ(Shown(shot, row, x0 + 6, y0 + 2), grey);
    EXPECT_EQ(Shown(shot, row, x0 + 9, y0 + 5), grey);
    const VectorColour dim{kUnknownTruthColour.Red(), kUnknownTruthColour.Green(),
                           kUnknownTruthColour.Blue()};
    EXPECT_EQ(Shown(shot, row, x0 + 7, y0 + 2), Tinted(Picture(picture, x0 + 7, y0 + 2), dim));
  }
  // The scale starts at no error: a field 1 pixel off everywhere (6 on the
  // wrong block) is not drawn as perfect.
  ASSERT_TRUE(frame_->OpenTrueMotion(WriteFlow("all_off.flo", kWidth, kHeight, [&](int x, int y) {
    const auto [u, v] = perfect(x, y);
    const float extra = blockOf(x, y) == wrong ? 6.0f : 1.0f;
    return std::make_pair(u + 0.6f * extra, v + 0.8f * extra);
  })));
  const wxImage offShot = Render(canvas(), 400, 300);
  const int x = 5, y = 6;
  EXPECT_EQ(Shown(offShot, 0, x, y),
            Tinted(Picture(canvas().m_rgb2.get(), x, y), HeatColour(1.0 / 6.0)));
  EXPECT_STREQ(OverlayQuantity(FieldMap::kTruthError), "endpoint error (px)");
}

// Only a readable .flo file of image 2's size is taken; anything else is
// refused with its reason on standard error (and the toolkit's box), and
// the true motion open before stays. Another image drops it.
TEST_F(TruthTest, OpenRefusesWhatDoesNotDescribeThePairAndChangesNothing) {
  wxMenuBar* menuBar = frame_->GetMenuBar();
  const std::string good = WriteFlow("good.flo", kWidth, kHeight,
                                     [](int x, int) { return std::make_pair(x % 3 * 0.5f, 1.0f); });
  testing::internal::CaptureStderr();
  EXPECT_FALSE(frame_->OpenTrueMotion(good));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("open image 1 and image 2 first"),
            std::string::npos);
  EXPECT_FALSE(canvas().HasTrueMotion());
  EXPECT_FALSE(menuBar->IsEnabled(ID_OVERLAY_TRUTH));

  OpenShiftedPair(4, 0);
  ASSERT_TRUE(frame_->OpenTrueMotion(good));
  EXPECT_TRUE(menuBar->IsEnabled(ID_OVERLAY_TRUTH));
  const std::vector<double> before = canvas().MeasureTruth().endpointErrors;
  ASSERT_FALSE(before.empty());

  const std::string bytes = ReadFileBytes(good);
  const std::vector<std::pair<std::string, std::string>> refused = {
      {WriteFlow("narrow.flo", kWidth / 2, kHeight, [](int, int) { return std::make_pair(0.f, 0.f); }),
       "holds the motion of 64 x 96 pixels, the images are 128 x 96"},
      {WriteFile("cut.flo", bytes.substr(0, bytes.size() / 2)),
       "ends before its 128 x 96 motion vectors"},
      {WritePng("picture.flo", image1_), "is not a .flo file"},
      {TempPath("absent.flo"), "cannot read"}};
  for (const auto& [path, reason] : refused) {
    SCOPED_TRACE(path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(frame_->OpenTrueMotion(path));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot open the true motion"), std::string::npos) << said;
    EXPECT_NE(said.find(reason), std::string::npos) << said;
    EXPECT_EQ(canvas().TrueMotionName(), good);
    EXPECT_EQ(canvas().MeasureTruth().endpointErrors, before);
  }

  // Another image 2, of the same size: the flow no longer describes the pair.
  frame_->SetOverlay(FieldMap::kTruthError);
  ASSERT_TRUE(frame_->OpenImage2(WritePng("other2.png", image1_)));
  canvas().m_panelWidth = kWidth;
  canvas().m_panelHeight = kHeight;
  EXPECT_FALSE(canvas().HasTrueMotion());
  EXPECT_FALSE(menuBar->IsEnabled(ID_OVERLAY_TRUTH));
  EXPECT_TRUE(canvas().MeasureTruth().endpointErrors.empty());
  const wxImage shot = Render(canvas(), 400, 300);
  EXPECT_EQ(Shown(shot, 0, 20, 40), Picture(canvas().m_rgb2.get(), 20, 40));
}

// The overlay comes after the others, off by default. (Startup's test
// holds File > Open true motion to its place.)
TEST_F(TruthTest, OverlayItemComesLast) {
  wxMenuBar* menuBar = frame_->GetMenuBar();
  wxMenu* overlay = nullptr;
  menuBar->FindItem(ID_OVERLAY_TRUTH, &overlay);
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->GetMenuItems().GetLast()->GetData()->GetId(), ID_OVERLAY_TRUTH);
  EXPECT_EQ(overlay->FindItem(ID_OVERLAY_TRUTH)->GetItemLabelText(),
            "Error against the true motion");
  // Off by default.
  EXPECT_EQ(canvas().m_overlay, FieldMap::kNone);
  // Help tells of both.
  const std::string help = KeyboardAndMouseText();
  EXPECT_NE(help.find("File > Open true motion"), std::string::npos) << help;
  EXPECT_NE(help.find("Error against the true motion"), std::string::npos) << help;
}
