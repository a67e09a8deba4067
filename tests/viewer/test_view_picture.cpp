// The arrows as a reader needs them (the automatic scale's long vectors cut,
// a readable length at any zoom, their direction said and reversible) and
// the view saved as a PNG file or copied, pixel for pixel as Draw paints it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/menu.h>

#include "imagefile/png_io.h"
#include "pipeline/vector_art.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

namespace fs = std::filesystem;

class ViewPictureTest : public testing::Test {
 protected:
  void SetUp() override {
    frame_ = NewFrame();
    canvas().m_showTitles = false;
  }
  void TearDown() override { DestroyFrame(frame_); }
  MyCanvas& canvas() { return *frame_->m_canvas; }

  // A pair of the given size with nothing to find (uniform grey: its run is
  // quick), whose field is then replaced by `motion` for every block.
  template <typename Motion>
  void PairWithField(int width, int height, int blockSize, Motion motion) {
    const RgbImage grey = UniformRgb(width, height, 90, 90, 90);
    ASSERT_TRUE(frame_->OpenImage1(WritePng("field1.png", grey)));
    ASSERT_TRUE(frame_->OpenImage2(WritePng("field2.png", grey)));
    MotionVectors& v = canvas().m_vectors;
    v.blockSize = blockSize;
    v.columns = width / blockSize;
    v.rows = height / blockSize;
    v.dx.clear(), v.dy.clear(), v.startX.clear(), v.startY.clear(), v.endX.clear(), v.endY.clear();
    for (int row = 0; row < v.rows; ++row)
      for (int column = 0; column < v.columns; ++column) {
        int dx = 0, dy = 0;
        motion(column, row, &dx, &dy);
        const float middle = blockSize / 2.0f - 0.5f;
        v.dx.push_back(dx), v.dy.push_back(dy);
        v.startX.push_back(column * blockSize + middle);
        v.startY.push_back(row * blockSize + middle);
        v.endX.push_back(v.startX.back() + dx);
        v.endY.push_back(v.startY.back() + dy);
      }
    ++canvas().m_resultVersion;
  }

  // Share of image 2's panel that the arrows and their legend change, in
  // a client area of `client` (the canvas's own when empty).
  double ArrowShare(wxSize client = wxSize()) {
    if (client == wxSize()) client = canvas().GetClientSize();
    canvas().m_showVectors = false;
    const wxImage plain = Render(canvas(), client.x, client.y);
    canvas().m_showVectors = true;
    const wxImage arrows = Render(canvas(), client.x, client.y);
    const wxRect panel(canvas().m_originX + canvas().m_panelWidth, canvas().m_originY,
                       canvas().m_panelWidth, canvas().m_panelHeight);
    long changed = 0;
    for (int y = panel.y; y <= panel.GetBottom(); ++y)
      for (int x = panel.x; x <= panel.GetRight(); ++x) changed += At(plain, x, y) != At(arrows, x, y);
    return static_cast<double>(changed) / (static_cast<double>(panel.width) * panel.height);
  }

  MyFrame* frame_ = nullptr;
};

// 1080p at 8 x 8: most blocks move by (1, 0); two in 21, as the flat
// areas of a search at +/- 128 do, point far away, 64 to 128 pixels
// across: fewer than the tenth of the moving blocks that the automatic
// scale leaves out of its common motion.
void FlatAreaOutliers(int column, int row, int* dx, int* dy) {
  const uint32_t hash = (static_cast<uint32_t>(column) * 73856093u) ^
                        (static_cast<uint32_t>(row) * 19349663u);
  if (hash % 21 < 2) {
    const int x = 64 + static_cast<int>(hash / 21 % 65);
    *dx = hash / 1365 % 2 ? x : -x;
    *dy = static_cast<int>(hash / 2730 % 9) - 4;
  } else {
    *dx = 1, *dy = 0;
  }
}

}  // namespace

TEST_F(ViewPictureTest, LongVectorsOfFlatAreasNeverCoverThePicture) {
  PairWithField(1920, 1080, 8, FlatAreaOutliers);
  // Fitted in a window filling a 1920 x 1080 screen.
  const wxSize client(1900, 1000);
  canvas().m_panelWidth = 888;
  canvas().m_panelHeight = 500;
  const double automatic = ArrowShare(client);
  EXPECT_LE(automatic, 0.25);
  // The arrows are there: the common motion still spans an arrow spacing.
  EXPECT_GE(automatic, 0.03);
  // At true length the field is no fuller than the automatic scale draws it.
  frame_->SetVectorScale(1.0);
  EXPECT_LE(ArrowShare(client), 0.25);
}

// The same on real frames, where they are: a 1080p pair (NAME_1080p_1.png
// and NAME_1080p_2.png) searched at 8 x 8, +/- 128 by the exact search.
TEST_F(ViewPictureTest, OnARealFullHdPairTheArrowsCoverAtMostAQuarter) {
  std::string first, second;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(QUENBY_SHARED_DATA_DIR, error)) {
    const std::string name = entry.path().filename().string();
    const size_t at = name.find("1080p_1.png");
    if (at == std::string::npos || at + 11 != name.size()) continue;
    const fs::path other = entry.path().parent_path() / (name.substr(0, at) + "1080p_2.png");
    if (fs::exists(other)) first = entry.path().string(), second = other.string();
  }
  if (first.empty()) GTEST_SKIP() << "no 1080p pair in " << QUENBY_SHARED_DATA_DIR;
  ASSERT_TRUE(frame_->SetParameters(8, 128));
  ASSERT_TRUE(frame_->OpenImage1(wxString::FromUTF8(first)));
  ASSERT_TRUE(frame_->OpenImage2(wxString::FromUTF8(second)));
  ASSERT_EQ(canvas().m_height2, 1080);
  EXPECT_LE(ArrowShare(), 0.25);
}

TEST_F(ViewPictureTest, CutArrowsCarryTheirMark) {
  // One block far out, every other one still.
  PairWithField(640, 360, 16, [](int column, int row, int* dx, int* dy) {
    *dx = column == 2 && row == 2 ? 100 : (column % 2 ? 3 : 0);
    *dy = 0;
  });
  canvas().ZoomAt(2.0, -1, -1);
  canvas().m_panX = canvas().m_panY = 0.0;
  canvas().m_showVectors = true;
  const wxSize client = canvas().GetClientSize();
  Render(canvas(), client.x, client.y);
  const double pixelsPerMotion = canvas().ArrowPixelsPerMotion();
  ASSERT_GT(pixelsPerMotion, 0.0);
  const int step = ArrowThinning(16 * canvas().ViewScale());
  const double spacing = step * 16 * canvas().ViewScale();
  const wxImage layer = canvas().VectorLayer().ConvertToImage();
  const wxRealPoint start = canvas().ImageToClient(1, 2 * 16 + 7.5, 2 * 16 + 7.5);
  const wxRect cell(canvas().m_originX + canvas().m_panelWidth, canvas().m_originY,
                    canvas().m_panelWidth, canvas().m_panelHeight);
  const auto inked = [&](double x, double y) {
    const int lx = static_cast<int>(std::lround(x)) - cell.x;
    const int ly = static_cast<int>(std::lround(y)) - cell.y;
    return At(layer, lx, ly) != (Rgb{1, 2, 3});
  };
  // Red, to the right, ending after two arrow spacings, not 100 motion pixels.
  const double longest = kLongestArrowSpacings * spacing;
  ASSERT_GT(100 * pixelsPerMotion, longest + 10);
  EXPECT_TRUE(inked(start.x + longest - 1, start.y));
  EXPECT_FALSE(inked(start.x + longest + 3, start.y));
  // The bar across the middle of the shaft.
  EXPECT_TRUE(inked(start.x + longest / 2, start.y - 2));
  EXPECT_TRUE(inked(start.x + longest / 2, start.y + 2));
  // At true length the same vector is drawn whole: it points at the match.
  frame_->SetVectorScale(1.0);
  Render(canvas(), client.x, client.y);
  const wxImage whole = canvas().VectorLayer().ConvertToImage();
  const double reach = 100 * canvas().ViewScale();
  const int lx = static_cast<int>(std::lround(start.x + reach - 1)) - cell.x;
  ASSERT_LT(lx, whole.GetWidth());
  EXPECT_NE(At(whole, lx, static_cast<int>(std::lround(start.y)) - cell.y), (Rgb{1, 2, 3}));
}

TEST_F(ViewPictureTest, ZoomedArrowsKeepAReadableLength) {
  PairWithField(640, 360, 8, [](int, int, int* dx, int* dy) { *dx = 2, *dy = 1; });
  canvas().m_showVectors = true;
  const wxSize client = canvas().GetClientSize();
  const double common = std::hypot(2.0, 1.0);
  Render(canvas(), client.x, client.y);
  const double atFit = common * canvas().ArrowPixelsPerMotion();
  EXPECT_GE(atFit, kArrowSpacing - 1e-9);
  for (double zoom : {4.0, 8.0, 32.0}) {
    SCOPED_TRACE(zoom);
    canvas().ZoomAt(zoom, -1, -1);
    Render(canvas(), client.x, client.y);
    const double length = common * canvas().ArrowPixelsPerMotion();
    EXPECT_LE(length, kLongestCommonArrow + 1e-9);
    EXPECT_GE(length, atFit);
  }
}

TEST_F(ViewPictureTest, ArrowsPointFromBlockToMatchUnlessAskedAlongTheMotion) {
  PairWithField(640, 360, 16, [](int, int, int* dx, int* dy) { *dx = 6, *dy = 0; });
  frame_->SetVectorScale(2.0);
  canvas().ZoomAt(4.0, -1, -1);
  canvas().m_panX = canvas().m_panY = 0.0;
  canvas().m_showVectors = true;
  const wxSize client = canvas().GetClientSize();
  const wxRect cell(canvas().m_originX + canvas().m_panelWidth, canvas().m_originY,
                    canvas().m_panelWidth, canvas().m_panelHeight);
  const wxRealPoint block = canvas().ImageToClient(1, 16 + 7.5, 16 + 7.5);
  const double length = 6 * 2.0 * canvas().ViewScale();  // 48 client pixels
  wxMenuBar* menu = frame_->GetMenuBar();
  EXPECT_FALSE(menu->IsChecked(ID_ARROWS_ALONG_MOTION));
  struct Case {
    bool along;
    double tipX;    // the head's end of the shaft
    Rgb colour;     // the wheel's colour of the direction drawn
  };
  for (const Case c : {Case{false, block.x + length, Rgb{255, 0, 0}},
                       Case{true, block.x, Rgb{0, 255, 255}}}) {
    SCOPED_TRACE(c.along);
    frame_->SetArrowsAlongMotion(c.along);
    EXPECT_EQ(menu->IsChecked(ID_ARROWS_ALONG_MOTION), c.along);
    Render(canvas(), client.x, client.y);
    const wxImage layer = canvas().VectorLayer().ConvertToImage();
    const auto at = [&](double x, double y) {
      return At(layer, static_cast<int>(std::lround(x)) - cell.x,
                static_cast<int>(std::lround(y)) - cell.y);
    };
    EXPECT_EQ(at(block.x + length / 2, block.y), c.colour);
    // The barbs open back from the tip, above and below the shaft.
    const double back = c.tipX == block.x ? 4.0 : -4.0;
    EXPECT_EQ(at(c.tipX + back, block.y - 2), c.colour);
    EXPECT_EQ(at(c.tipX + back, block.y + 2), c.colour);
    const double otherEnd = c.tipX == block.x ? block.x + length : block.x;
    EXPECT_NE(at(otherEnd - back, block.y - 2), c.colour);
  }
  EXPECT_STREQ(ArrowDirectionText(false), "block \u2192 match");
  EXPECT_NE(KeyboardAndMouseText().find("Arrows along the motion"), std::string::npos);
}

TEST_F(ViewPictureTest, SavedViewHoldsThePixelsDrawShows) {
  const RgbImage image1 = NoiseRgb(320, 240, 5);
  ASSERT_TRUE(frame_->OpenImage1(WritePng("save1.png", image1)));
  ASSERT_TRUE(frame_->OpenImage2(WritePng("save2.png", ShiftedRgb(image1, 2, 1))));
  canvas().m_showTitles = true;
  frame_->ToggleVectors();
  frame_->SetErrorGain(4);
  canvas().ZoomAt(3.0, -1, -1);
  const fs::path folder = fs::temp_directory_path() / "quenby-view-test";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path path = folder / "view.png";
  ASSERT_TRUE(frame_->SaveView(wxString(path.string())));
  RgbImage saved;
  ASSERT_TRUE(read_png_rgb(path.string(), saved));
  const wxSize client = canvas().GetClientSize();
  ASSERT_EQ(saved.width, client.x);
  ASSERT_EQ(saved.height, client.y);
  const wxImage drawn = Render(canvas(), client.x, client.y);
  ASSERT_EQ(0, std::memcmp(saved.pixels.data(), drawn.GetData(), saved.pixels.size()));
  // Nothing but the file: no hidden part left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // A folder that is not there: refused, nothing written.
  EXPECT_FALSE(frame_->SaveView(wxString((folder / "missing" / "view.png").string())));
  EXPECT_FALSE(fs::exists(folder / "missing"));
  fs::remove_all(folder);
}

TEST_F(ViewPictureTest, CopiedViewIsOnTheClipboard) {
  const RgbImage image1 = NoiseRgb(200, 150, 8);
  ASSERT_TRUE(frame_->OpenImage1(WritePng("copy1.png", image1)));
  ASSERT_TRUE(frame_->OpenImage2(WritePng("copy2.png", ShiftedRgb(image1, 1, 1))));
  ASSERT_TRUE(frame_->CopyView());
  ProcessPendingEvents();
  wxClipboardLocker locker;
  ASSERT_TRUE(!!locker);
  if (!wxTheClipboard->IsSupported(wxDF_BITMAP)) GTEST_SKIP() << "no clipboard on this display";
  wxBitmapDataObject data;
  ASSERT_TRUE(wxTheClipboard->GetData(data));
  const wxImage copied = data.GetBitmap().ConvertToImage();
  const wxImage view = frame_->ViewImage();
  ASSERT_EQ(copied.GetSize(), view.GetSize());
  EXPECT_EQ(0, std::memcmp(copied.GetData(), view.GetData(),
                           static_cast<size_t>(view.GetWidth()) * view.GetHeight() * 3));
}
