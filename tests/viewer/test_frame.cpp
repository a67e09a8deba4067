// The real frame under the X server: start-up, size handling, the processing
// cycle and its status texts, closing, and repeated runs.
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/weakref.h>

#include "tests/support/oracle.h"
#include "viewer/about.h"
#include "viewer/app.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

std::string Field(MyFrame* frame, int field) {
  return std::string(frame->GetStatusBar()->GetStatusText(field).utf8_str());
}

class FrameTest : public testing::Test {
 protected:
  void SetUp() override { frame_ = NewFrame(); }
  void TearDown() override {
    if (frame_) DestroyFrame(frame_);
  }
  MyCanvas& canvas() { return *frame_->m_canvas; }
  MyFrame* frame_ = nullptr;
};

}  // namespace

TEST(Startup, FrameMenuAndStatusBar) {
  MyFrame* frame = wxDynamicCast(wxTheApp->GetTopWindow(), MyFrame);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->IsShown());
  EXPECT_EQ(frame->GetTitle(), "Tarvolin 1.2");

  wxMenuBar* menuBar = frame->GetMenuBar();
  ASSERT_NE(menuBar, nullptr);
  ASSERT_EQ(menuBar->GetMenuCount(), 1u);
  EXPECT_EQ(menuBar->GetMenuLabel(0), "&File");
  struct Item {
    int id;
    const char* label;
  };
  const std::vector<Item> expected = {
      {ID_OPEN_IMAGE1, "Open image &1..."}, {ID_OPEN_IMAGE2, "Open image &2..."},
      {wxID_SEPARATOR, ""},                 {ID_PLAY_IMAGES, "Play the 2 images"},
      {ID_PLAY_ERROR, "Play the prediction error"}, {wxID_SEPARATOR, ""},
      {ID_ABOUT, "&About..."},              {wxID_SEPARATOR, ""},
      {ID_EXIT, "&Exit"}};
  const wxMenuItemList& items = menuBar->GetMenu(0)->GetMenuItems();
  ASSERT_EQ(items.size(), expected.size());
  size_t position = 0;
  for (const wxMenuItem* item : items) {
    SCOPED_TRACE(position);
    const Item& want = expected[position++];
    if (want.id == wxID_SEPARATOR) {
      EXPECT_TRUE(item->IsSeparator());
      continue;
    }
    EXPECT_EQ(item->GetId(), want.id);
    EXPECT_EQ(item->GetItemLabel(), want.label);
    EXPECT_EQ(item->GetKind(), wxITEM_NORMAL);
    EXPECT_TRUE(item->GetHelp().empty());
  }
  EXPECT_EQ(ID_EXIT, 1);
  EXPECT_EQ(ID_SEARCH_RANGE, 10);
  EXPECT_EQ(ID_TOOLBAR, 500);

  wxStatusBar* status = frame->GetStatusBar();
  ASSERT_NE(status, nullptr);
  ASSERT_EQ(status->GetFieldsCount(), 4);
  EXPECT_EQ(status->GetStatusWidth(0), 0);
  EXPECT_EQ(status->GetStatusWidth(1), RunFieldWidth(status));
  EXPECT_GE(status->GetStatusWidth(1), 210);
  EXPECT_EQ(status->GetStatusWidth(2), -1);
  EXPECT_EQ(status->GetStatusWidth(3), -1);
  for (int field = 0; field < 4; ++field) EXPECT_TRUE(Field(frame, field).empty());

  ASSERT_NE(frame->m_canvas, nullptr);
  EXPECT_EQ(frame->m_canvas->GetSize(), frame->GetClientSize());
  EXPECT_EQ(frame->m_canvas->m_panelWidth, 0);
  EXPECT_EQ(frame->m_canvas->m_panelHeight, 0);
  EXPECT_EQ(frame->m_blockSizeValue, 8);
  EXPECT_EQ(frame->m_searchRangeValue, 8);
}

TEST(Startup, AboutTextEndsWithCreditsAndContact) {
  const std::string text = AboutText();
  EXPECT_EQ(text.rfind("Block matching (BM) between 2 color images\n\nBM is performed", 0), 0u);
  EXPECT_NE(text.find("within the search window.\n\nCredits: "), std::string::npos);
  EXPECT_NE(text.find("Quenby"), std::string::npos);
  EXPECT_NE(text.find("\nContact: "), std::string::npos);
}

TEST_F(FrameTest, PanelSizeFollowsTheReferenceImage) {
  const std::string wide = WritePng("wide.png", NoiseRgb(640, 480, 1));
  const std::string square = WritePng("square.png", NoiseRgb(300, 300, 2));
  frame_->SetClientSize(800, 500);
  ProcessPendingEvents();
  ASSERT_EQ(frame_->GetClientSize(), wxSize(800, 500));

  // Before any image the size handler leaves the panels at 0 x 0.
  wxSizeEvent event;
  frame_->OnSize(event);
  EXPECT_EQ(canvas().m_panelWidth, 0);
  EXPECT_EQ(canvas().GetSize(), wxSize(800, 500));

  ASSERT_TRUE(frame_->OpenImage2(square));
  EXPECT_EQ(canvas().m_panelWidth, 250);
  EXPECT_EQ(canvas().m_panelHeight, 250);
  ASSERT_TRUE(frame_->OpenImage1(wide));
  EXPECT_EQ(canvas().m_panelWidth, 333);
  EXPECT_EQ(canvas().m_panelHeight, 250);

  // A resize through the toolkit reaches the same handler.
  frame_->SetClientSize(1000, 480);
  ProcessPendingEvents();
  EXPECT_EQ(canvas().m_panelHeight, 240);
  EXPECT_EQ(canvas().m_panelWidth, 320);
  EXPECT_EQ(canvas().GetSize(), frame_->GetClientSize());
}

TEST_F(FrameTest, ImageLinesAndARunOnTheSecondImage) {
  const RgbImage image1 = NoiseRgb(64, 48, 1);
  const std::string path1 = WritePng("first.png", image1);
  const std::string path2 = WritePng("second.png", ShiftedRgb(image1, 2, 1));
  ASSERT_TRUE(frame_->OpenImage1(path1));
  EXPECT_EQ(Field(frame_, 2), "first.png (64 x 48)");
  EXPECT_TRUE(Field(frame_, 1).empty());
  EXPECT_TRUE(frame_->m_image1Loaded);
  EXPECT_FALSE(frame_->m_image2Loaded);

  ASSERT_TRUE(frame_->OpenImage2(path2));
  EXPECT_EQ(Field(frame_, 3), "second.png (64 x 48)");
  EXPECT_TRUE(std::regex_match(Field(frame_, 1),
                               std::regex(R"(duration = \d+\.\d\ds\. PSNR = \d+\.\d\d)")))
      << Field(frame_, 1);
  EXPECT_FALSE(frame_->m_sizesIncompatible);
}

TEST_F(FrameTest, IdenticalImagesGiveInfinitePsnr) {
  const std::string path = WritePng("same.png", NoiseRgb(64, 64, 3));
  ASSERT_TRUE(frame_->OpenImage1(path));
  ASSERT_TRUE(frame_->OpenImage2(path));
  EXPECT_TRUE(std::regex_match(Field(frame_, 1),
                               std::regex(R"(duration = \d+\.\d\ds\. PSNR = infinite)")))
      << Field(frame_, 1);
}

TEST_F(FrameTest, IncompatibleSizesUntilAReplacementFits) {
  const std::string path1 = WritePng("a.png", NoiseRgb(64, 48, 4));
  const std::string other = WritePng("b.png", NoiseRgb(48, 64, 5));
  const std::string fits = WritePng("c.png", NoiseRgb(64, 48, 6));
  ASSERT_TRUE(frame_->OpenImage1(path1));
  ASSERT_TRUE(frame_->OpenImage2(other));
  EXPECT_EQ(Field(frame_, 1), "incompatible sizes");
  EXPECT_TRUE(frame_->m_sizesIncompatible);
  frame_->Recompute();
  EXPECT_EQ(Field(frame_, 1), "incompatible sizes");

  ASSERT_TRUE(frame_->OpenImage2(fits));
  EXPECT_FALSE(frame_->m_sizesIncompatible);
  EXPECT_EQ(Field(frame_, 1).rfind("duration = ", 0), 0u) << Field(frame_, 1);
}

TEST_F(FrameTest, MissingFileChangesNothing) {
  const std::string path = WritePng("kept.png", NoiseRgb(32, 32, 7));
  ASSERT_TRUE(frame_->OpenImage1(path));
  EXPECT_FALSE(frame_->OpenImage2(TempPath("does_not_exist.png")));
  EXPECT_FALSE(frame_->m_image2Loaded);
  EXPECT_TRUE(Field(frame_, 3).empty());
  EXPECT_FALSE(frame_->OpenImage1(TempPath("does_not_exist.png")));
  EXPECT_EQ(Field(frame_, 2), "kept.png (32 x 32)");
  EXPECT_EQ(canvas().m_width1, 32);
}

TEST_F(FrameTest, UndecodableFilesCountAsEmptyImages) {
  const std::string junk1 = WriteFile("junk1.png", "not an image");
  const std::string junk2 = WriteFile("junk2.png", "nor this");
  const std::string real = WritePng("real.png", NoiseRgb(32, 32, 8));
  ASSERT_TRUE(frame_->OpenImage1(junk1));
  EXPECT_TRUE(frame_->m_image1Loaded);
  EXPECT_EQ(Field(frame_, 2), "junk1.png (0 x 0)");
  ASSERT_TRUE(frame_->OpenImage2(real));
  EXPECT_EQ(Field(frame_, 1), "incompatible sizes");

  // Both empty: the sizes agree, but there is nothing to run.
  ASSERT_TRUE(frame_->OpenImage2(junk2));
  EXPECT_FALSE(frame_->m_sizesIncompatible);
  EXPECT_EQ(Field(frame_, 1), "incompatible sizes");
  EXPECT_EQ(Field(frame_, 3), "junk2.png (0 x 0)");
}

TEST_F(FrameTest, FrameStartedRunClearsTheSelection) {
  const std::string path = WritePng("sel.png", NoiseRgb(64, 64, 9));
  ASSERT_TRUE(frame_->OpenImage1(path));
  ASSERT_TRUE(frame_->OpenImage2(path));
  canvas().m_blockX = 16;
  canvas().m_blockY = 8;
  frame_->GetStatusBar()->SetStatusText("before", 1);
  wxCommandEvent update(wxEVT_MENU, ID_UPDATE);
  frame_->ProcessWindowEvent(update);
  EXPECT_EQ(Field(frame_, 1).rfind("duration = ", 0), 0u);
  EXPECT_EQ(canvas().m_blockX, -1);
  EXPECT_EQ(canvas().m_blockY, -1);
}

TEST_F(FrameTest, PsnrOfTheRealPairEqualsAnExhaustiveSearch) {
  const std::string path1 = shared_data_path("foreman_cif_1.png");
  const std::string path2 = shared_data_path("foreman_cif_2.png");
  RgbImage image1, image2;
  if (!read_png_rgb(path1, image1) || !read_png_rgb(path2, image2))
    GTEST_SKIP() << "real frames not found";
  ASSERT_TRUE(frame_->OpenImage1(path1));
  ASSERT_TRUE(frame_->OpenImage2(path2));
  const float shown = canvas().ComputePSNR();

  // The search again, exhaustively, on the canvas's intensity planes, and the
  // prediction and PSNR built here without the viewer's code.
  const int width = image1.width, height = image1.height, block = 8;
  GreyImage grey1, grey2;
  grey1.width = grey2.width = width;
  grey1.height = grey2.height = height;
  grey1.pixels.assign(canvas().m_grey1.get(), canvas().m_grey1.get() + width * height);
  grey2.pixels.assign(canvas().m_grey2.get(), canvas().m_grey2.get() + width * height);
  const std::vector<Displacement> field = exhaustive_motion_field(grey1, grey2, block, 8, 2);
  std::vector<uint8_t> prediction(image1.pixels.size(), 0);
  size_t k = 0;
  for (int by = 0; by + block <= height; by += block)
    for (int bx = 0; bx + block <= width; bx += block, ++k)
      for (int y = by; y < by + block; ++y)
        for (int x = bx; x < bx + block; ++x)
          for (int c = 0; c < 3; ++c)
            prediction[(y * width + x) * 3 + c] =
                image1.pixels[((y + field[k].dy) * width + x + field[k].dx) * 3 + c];
  double sum = 0;
  for (int i = 0; i < width * height; ++i) {
    const uint8_t* a = &image2.pixels[i * 3];
    const uint8_t* b = &prediction[i * 3];
    const double d = 0.299 * (a[0] - b[0]) + 0.587 * (a[1] - b[1]) + 0.114 * (a[2] - b[2]);
    sum += d * d;
  }
  const double expected = 10.0 * std::log10(65025.0 / (sum / (width * height)));
  EXPECT_NEAR(shown, expected, 1e-3);
  EXPECT_EQ(0, std::memcmp(prediction.data(), canvas().m_prediction.get(), prediction.size()));
}

TEST(Close, ExitAndCloseBoxDeleteTheCanvasAndTheFrame) {
  struct Case {
    const char* how;
    bool viaExitCommand;
  };
  for (const Case c : {Case{"&Exit", true}, Case{"close box", false}}) {
    SCOPED_TRACE(c.how);
    MyFrame* frame = NewFrame();
    wxWeakRef<MyFrame> frameRef(frame);
    wxWeakRef<MyCanvas> canvasRef(frame->m_canvas);
    if (c.viaExitCommand) {
      wxCommandEvent exit(wxEVT_MENU, ID_EXIT);
      frame->ProcessWindowEvent(exit);
    } else {
      frame->Close(false);  // what the window manager's close request does
    }
    EXPECT_EQ(canvasRef.get(), nullptr);
    ASSERT_NE(frameRef.get(), nullptr);  // destroyed at the next idle time
    EXPECT_EQ(frame->m_canvas, nullptr);
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
    wxSizeEvent lateSize(wxSize(10, 10));
    frame->OnSize(lateSize);
    ProcessPendingEvents();
    EXPECT_EQ(frameRef.get(), nullptr);
  }
}

TEST(CommandLine, OpensBothFilesAndNamesTheOneThatFails) {
  const std::string path = WritePng("cli.png", NoiseRgb(40, 40, 10));
  MyFrame* frame = NewFrame();
  const wxString both[] = {"quenby", path, path};
  EXPECT_TRUE(OpenCommandLineImages(frame, 3, both));
  EXPECT_TRUE(frame->m_image1Loaded);
  EXPECT_TRUE(frame->m_image2Loaded);
  EXPECT_EQ(Field(frame, 1).rfind("duration = ", 0), 0u);
  DestroyFrame(frame);

  frame = NewFrame();
  const std::string missing = TempPath("nowhere.png");
  const wxString oneMissing[] = {"quenby", path, missing};
  testing::internal::CaptureStderr();
  EXPECT_TRUE(OpenCommandLineImages(frame, 3, oneMissing));
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "quenby: cannot open " + missing + "\n");
  EXPECT_TRUE(frame->m_image1Loaded);
  EXPECT_FALSE(frame->m_image2Loaded);

  const wxString none[] = {"quenby"};
  EXPECT_TRUE(OpenCommandLineImages(frame, 1, none));
  testing::internal::CaptureStderr();
  const wxString three[] = {"quenby", path, path, path};
  EXPECT_FALSE(OpenCommandLineImages(frame, 4, three));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "usage: quenby [IMAGE1 IMAGE2]\n");
  DestroyFrame(frame);
}

TEST_F(FrameTest, FiftyCyclesLeaveTheHeapAsItWas) {
  const RgbImage image1 = NoiseRgb(176, 144, 11);
  const std::string path1 = WritePng("leak1.png", image1);
  const std::string path2 = WritePng("leak2.png", ShiftedRgb(image1, 1, 2));
  ASSERT_TRUE(frame_->OpenImage1(path1));
  ASSERT_TRUE(frame_->OpenImage2(path2));
  for (int i = 0; i < 5; ++i) frame_->Recompute();  // toolkit caches settle

  auto cycle = [this] {
    int fullX = -1, fullY = -1;
    canvas().ProcessImages(8, 8, &fullX, &fullY);
    canvas().ComputePSNR();
    int dx = 32, dy = 16;
    canvas().ProcessImages(16, 32, &dx, &dy);
  };
  // The engine keeps the last job's large blocks for the next job; one cycle
  // first, so that the kept storage is the same before and after.
  cycle();

  // The runs alone: the status bar's text layout may keep caches of its own.
  auto inUse = [] { return mallinfo2().uordblks; };
  const size_t before = inUse();
  if (before == 0) GTEST_SKIP() << "this allocator does not report its use";
  for (int i = 0; i < 50; ++i) cycle();
  // One lost work image alone would be 176 * 144 bytes per run.
  EXPECT_LT(inUse(), before + 16 * 1024);
}
