// The real frame under the X server: start-up, size handling, the processing
// cycle and its status texts, closing, and repeated runs.
#include <malloc.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/accel.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include "media/media.h"
#include "tests/support/oracle.h"
#include "viewer/about.h"
#include "viewer/app.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

// Converts to UTF-8, so the text compares byte for byte with the std::string file names and
// messages the tests build.
std::string Field(MyFrame* frame, int field) {
  return std::string(frame->GetStatusBar()->GetStatusText(field).utf8_str());
}

// The command line's request for these paths alone.
CommandLineRequest RequestFor(const std::vector<std::string>& paths) {
  // Leaves the other settings of the request at their defaults.
  CommandLineRequest request;
  request.imagePaths = paths;
  return request;
}

// Gives each test its own frame and direct access to that frame's canvas. The tests call the open
// and run methods, then compare status texts, panel sizes and raw buffers with values worked out
// separately.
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

// Uses the application's own top window instead of a frame from NewFrame. Its checks for empty
// fields, disabled items and default sizes hold only while no earlier test has loaded images into
// that window.
TEST(Startup, FrameMenuAndStatusBar) {
  MyFrame* frame = wxDynamicCast(wxTheApp->GetTopWindow(), MyFrame);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->IsShown());
  EXPECT_EQ(frame->GetTitle(), "Tarvolin 1.2");

  wxMenuBar* menuBar = frame->GetMenuBar();
  ASSERT_NE(menuBar, nullptr);
  ASSERT_EQ(menuBar->GetMenuCount(), 4u);
  EXPECT_EQ(menuBar->GetMenuLabel(0), "&File");
  EXPECT_EQ(menuBar->GetMenuLabel(1), "&Edit");
  const wxMenuItem* copy = menuBar->GetMenu(1)->FindItemByPosition(0);
  EXPECT_EQ(copy->GetId(), ID_COPY_VIEW);
  EXPECT_EQ(copy->GetItemLabelText(), "Copy view");
  // GetAccel returns a new object that the caller must delete, or null for an item without a
  // shortcut; hence the unique_ptr and the null test before ToString.
  const std::unique_ptr<wxAcceleratorEntry> copyKey(copy->GetAccel());
  EXPECT_EQ(copyKey ? copyKey->ToString() : wxString(), wxString("Ctrl+C"));
  struct Item {
    int id;
    const char* label;  // the label without its accelerator
    const char* accelerator;
  };
  // The document's items keep their texts and identifiers; Exit stays last.
  const std::vector<Item> expected = {
      {ID_OPEN_IMAGE1, "Open image &1...", "Ctrl+O"},
      {ID_OPEN_IMAGE2, "Open image &2...", "Ctrl+Shift+O"},
      {ID_OPEN_CLIP, "Open clip...", ""},
      {ID_OPEN_TRUE_MOTION, "Open true motion...", ""},
      {wxID_SEPARATOR, "", ""},
      {ID_EXPORT, "Export results...", "Ctrl+E"},
      {ID_SAVE_VIEW, "Save view as PNG...", "Ctrl+S"},
      {ID_EXPORT_VIDEO, "Export video...", ""},
      {wxID_SEPARATOR, "", ""},
      {ID_PLAY_IMAGES, "Play the 2 images", ""},
      {ID_PLAY_ERROR, "Play the prediction error", ""},
      {wxID_SEPARATOR, "", ""},
      {ID_ABOUT, "&About...", ""},
      {wxID_SEPARATOR, "", ""},
      {ID_EXIT, "&Exit", "Ctrl+Q"}};
  const wxMenuItemList& items = menuBar->GetMenu(0)->GetMenuItems();
  // Must stop the test on a mismatch, because the loop below indexes the expected list once for
  // each item in the menu.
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
    // GetItemLabel keeps the ampersand and the shortcut after a tab, so cutting at the tab leaves
    // "&Exit" from "&Exit" plus its key. GetItemLabelText, used for other items here, would drop
    // the ampersand as well.
    const wxString label = item->GetItemLabel().BeforeFirst('\t');
    EXPECT_EQ(label, want.label);
    const std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
    EXPECT_EQ(accel ? accel->ToString() : wxString(), wxString(want.accelerator));
    EXPECT_EQ(item->GetKind(), wxITEM_NORMAL);
    // Help texts are shown in a status bar pane, which this frame switches off, as the pane check
    // further down confirms.
    EXPECT_TRUE(item->GetHelp().empty());
  }
  // Nothing to play or export before a run has a result.
  for (int id : {ID_EXPORT, ID_PLAY_IMAGES, ID_PLAY_ERROR}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(menuBar->IsEnabled(id));
    // Export is checked in the menu alone; the two play commands are checked on the toolbar too.
    if (id != ID_EXPORT) {
      EXPECT_FALSE(frame->GetToolBar()->GetToolEnabled(id));
    }
  }
  EXPECT_EQ(menuBar->GetMenuLabel(3), "&Help");
  EXPECT_EQ(menuBar->GetMenu(3)->FindItemByPosition(0)->GetId(), ID_KEYBOARD_HELP);
  // Pins the numbers behind three identifiers, so that inserting a new one in the middle of the
  // enumeration shows up here.
  EXPECT_EQ(ID_EXIT, 1);
  EXPECT_EQ(ID_SEARCH_RANGE, 10);
  EXPECT_EQ(ID_TOOLBAR, 500);

  // The View menu comes after File and Edit and starts with the overlay
  // off and nothing to step through.
  EXPECT_EQ(menuBar->GetMenuLabel(2), "&View");
  const wxMenuItemList& viewItems = menuBar->GetMenu(2)->GetMenuItems();
  // The views added later follow the pair items.
  ASSERT_GE(viewItems.size(), 4u);
  const wxMenuItem* vectors = viewItems.front();
  EXPECT_EQ(vectors->GetId(), ID_VECTORS);
  EXPECT_EQ(vectors->GetItemLabelText(), "Motion vectors");
  EXPECT_EQ(vectors->GetKind(), wxITEM_CHECK);
  EXPECT_FALSE(vectors->IsChecked());
  const std::unique_ptr<wxAcceleratorEntry> key(vectors->GetAccel());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetKeyCode(), 'V');
  // wxACCEL_NORMAL means no modifier, so the shortcut is the bare letter V rather than a Ctrl or
  // Alt combination.
  EXPECT_EQ(key->GetFlags(), wxACCEL_NORMAL);
  EXPECT_FALSE(frame->m_canvas->m_showVectors);
  EXPECT_TRUE(menuBar->GetMenu(2)->FindItemByPosition(1)->IsSeparator());
  struct PairItem {
    size_t position;
    int id;
    const char* label;
    int key;
  };
  for (const PairItem p : {PairItem{2, ID_NEXT_PAIR, "Next pair", WXK_PAGEDOWN},
                           PairItem{3, ID_PREVIOUS_PAIR, "Previous pair", WXK_PAGEUP}}) {
    SCOPED_TRACE(p.label);
    const wxMenuItem* item = menuBar->GetMenu(2)->FindItemByPosition(p.position);
    EXPECT_EQ(item->GetId(), p.id);
    EXPECT_EQ(item->GetItemLabelText(), p.label);
    EXPECT_EQ(item->GetKind(), wxITEM_NORMAL);
    EXPECT_FALSE(item->IsEnabled());
    const std::unique_ptr<wxAcceleratorEntry> pairKey(item->GetAccel());
    ASSERT_NE(pairKey, nullptr);
    EXPECT_EQ(pairKey->GetKeyCode(), p.key);
    EXPECT_EQ(pairKey->GetFlags(), wxACCEL_NORMAL);
  }

  wxStatusBar* status = frame->GetStatusBar();
  ASSERT_NE(status, nullptr);
  // Help texts would go to the 0-pixel field 0, where the toolkit fails.
  EXPECT_EQ(frame->GetStatusBarPane(), -1);
  // The document's four fields, then the notes', the method loss's and a
  // clip's pair's fields, of no width until they have a text.
  ASSERT_EQ(status->GetFieldsCount(), 7);
  EXPECT_EQ(status->GetStatusWidth(4), 0);
  EXPECT_EQ(status->GetStatusWidth(5), 0);
  EXPECT_EQ(status->GetStatusWidth(6), 0);
  EXPECT_EQ(status->GetStatusWidth(0), 0);
  EXPECT_EQ(status->GetStatusWidth(1), RunFieldWidth(status));
  EXPECT_GE(status->GetStatusWidth(1), 210);
  // A negative width in wxStatusBar is a share of the space left over by the fixed fields. Two
  // fields of -1 split it equally, which gives both image descriptions the same room.
  EXPECT_EQ(status->GetStatusWidth(2), -1);
  EXPECT_EQ(status->GetStatusWidth(3), -1);
  for (int field = 0; field < 4; ++field) EXPECT_TRUE(Field(frame, field).empty());

  ASSERT_NE(frame->m_canvas, nullptr);
  EXPECT_EQ(frame->m_canvas->GetSize(), frame->GetClientSize());
  EXPECT_EQ(frame->m_canvas->m_panelWidth, 0);
  EXPECT_EQ(frame->m_canvas->m_panelHeight, 0);
  // The exhaustive search test further down relies on these defaults, block 8 and range 8, without
  // setting them.
  EXPECT_EQ(frame->m_blockSizeValue, 8);
  EXPECT_EQ(frame->m_searchRangeValue, 8);
}

TEST(Startup, TheApplicationIsNamedAsItsWindow) {
  MyFrame* frame = wxDynamicCast(wxTheApp->GetTopWindow(), MyFrame);
  ASSERT_NE(frame, nullptr);
  // The display name, the window title and the constant must agree, so a change of the title has
  // to reach all three.
  EXPECT_EQ(wxTheApp->GetAppDisplayName(), frame->GetTitle());
  EXPECT_EQ(wxTheApp->GetAppDisplayName(), wxString::FromUTF8(kProgramTitle));
}

TEST(Startup, AboutTextEndsWithCreditsAndContact) {
  const std::string text = AboutText();
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // Other tests in this file use the same form.
  EXPECT_EQ(text.rfind("Block matching (BM) between 2 color images\n\nBM is performed", 0), 0u);
  EXPECT_NE(text.find("within the search window.\n\nCredits: "), std::string::npos);
  EXPECT_NE(text.find("Quenby"), std::string::npos);
  EXPECT_NE(text.find("\nContact: "), std::string::npos);
}

TEST_F(FrameTest, PanelSizeFollowsTheReferenceImage) {
  const std::string wide = WritePng("wide.png", NoiseRgb(640, 480, 1));
  const std::string square = WritePng("square.png", NoiseRgb(300, 300, 2));
  frame_->SetClientSize(800, 500);
  // A new client size may take effect only once the window's events are handled. The exact panel
  // sizes below depend on 800 x 500, hence the ASSERT that follows.
  ProcessPendingEvents();
  ASSERT_EQ(frame_->GetClientSize(), wxSize(800, 500));

  // Before any image the size handler leaves the panels at 0 x 0.
  wxSizeEvent event;
  frame_->OnSize(event);
  EXPECT_EQ(canvas().m_panelWidth, 0);
  EXPECT_EQ(canvas().GetSize(), wxSize(800, 500));

  ASSERT_TRUE(frame_->OpenImage2(square));
  // With image 2 alone, its shape decides. A panel gets half the client height, 500 / 2 = 250, and
  // a square picture makes the width 250 too.
  EXPECT_EQ(canvas().m_panelWidth, 250);
  EXPECT_EQ(canvas().m_panelHeight, 250);
  ASSERT_TRUE(frame_->OpenImage1(wide));
  // Image 1 takes over as the reference once it is loaded: 250 * 640 / 480 = 333.3, kept as 333,
  // although image 2 is still square.
  EXPECT_EQ(canvas().m_panelWidth, 333);
  EXPECT_EQ(canvas().m_panelHeight, 250);

  // A resize through the toolkit reaches the same handler.
  frame_->SetClientSize(1000, 480);
  ProcessPendingEvents();
  // Half of 480 is 240, and 240 * 640 / 480 = 320. No handler is called by hand this time, so the
  // sizes show that the toolkit's own event arrived.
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
  // One image gives nothing to compare, so the run's field stays empty until the second is opened.
  EXPECT_TRUE(Field(frame_, 1).empty());
  EXPECT_TRUE(frame_->m_image1Loaded);
  EXPECT_FALSE(frame_->m_image2Loaded);

  ASSERT_TRUE(frame_->OpenImage2(path2));
  EXPECT_EQ(Field(frame_, 3), "second.png (64 x 48)");
  // The duration varies between machines, so only the form is checked. regex_match has to cover
  // the whole text, and the digits demanded after "PSNR = " exclude "infinite".
  EXPECT_TRUE(std::regex_match(Field(frame_, 1),
                               std::regex(R"(duration = \d+\.\d\ds\. PSNR = \d+\.\d\d)")))
      << Field(frame_, 1);
  EXPECT_FALSE(frame_->m_sizesIncompatible);
}

TEST_F(FrameTest, IdenticalImagesGiveInfinitePsnr) {
  const std::string path = WritePng("same.png", NoiseRgb(64, 64, 3));
  ASSERT_TRUE(frame_->OpenImage1(path));
  // The same file on both sides leaves no prediction error. PSNR divides by the mean squared
  // error, so zero error has no finite value and the field needs a word instead of a number.
  ASSERT_TRUE(frame_->OpenImage2(path));
  EXPECT_TRUE(std::regex_match(Field(frame_, 1),
                               std::regex(R"(duration = \d+\.\d\ds\. PSNR = infinite)")))
      << Field(frame_, 1);
}

TEST_F(FrameTest, IncompatibleSizesUntilAReplacementFits) {
  const std::string path1 = WritePng("a.png", NoiseRgb(64, 48, 4));
  // 48 x 64 has as many pixels as 64 x 48, so a test of the pixel count alone would accept this
  // pair; width and height must each match.
  const std::string other = WritePng("b.png", NoiseRgb(48, 64, 5));
  const std::string fits = WritePng("c.png", NoiseRgb(64, 48, 6));
  ASSERT_TRUE(frame_->OpenImage1(path1));
  ASSERT_TRUE(frame_->OpenImage2(other));
  EXPECT_EQ(Field(frame_, 1), "incompatible sizes");
  EXPECT_TRUE(frame_->m_sizesIncompatible);
  // Asking for a run must not replace the message or leave the field blank while the pair still
  // does not fit.
  frame_->Recompute();
  EXPECT_EQ(Field(frame_, 1), "incompatible sizes");

  // Image 1 is not reopened: replacing the image that does not fit is enough to start a run.
  ASSERT_TRUE(frame_->OpenImage2(fits));
  EXPECT_FALSE(frame_->m_sizesIncompatible);
  EXPECT_EQ(Field(frame_, 1).rfind("duration = ", 0), 0u) << Field(frame_, 1);
}

TEST_F(FrameTest, MissingFileChangesNothing) {
  const std::string path = WritePng("kept.png", NoiseRgb(32, 32, 7));
  ASSERT_TRUE(frame_->OpenImage1(path));
  // Tries a slot that is still empty first, then one that already holds an image, where the old
  // picture and its text must survive.
  EXPECT_FALSE(frame_->OpenImage2(TempPath("does_not_exist.png")));
  EXPECT_FALSE(frame_->m_image2Loaded);
  EXPECT_TRUE(Field(frame_, 3).empty());
  EXPECT_FALSE(frame_->OpenImage1(TempPath("does_not_exist.png")));
  EXPECT_EQ(Field(frame_, 2), "kept.png (32 x 32)");
  EXPECT_EQ(canvas().m_width1, 32);
}

// Every file that cannot be opened as image 2 over a working pair: the
// pair, its status texts and its results stay; stderr names file and reason.
TEST_F(FrameTest, AFailedLoadKeepsThePreviousImageAndResults) {
  const RgbImage image1 = NoiseRgb(64, 48, 30);
  ASSERT_TRUE(frame_->OpenImage1(WritePng("good1.png", image1)));
  ASSERT_TRUE(frame_->OpenImage2(WritePng("good2.png", ShiftedRgb(image1, 2, 1))));
  // Turns the arrows on, so the rendered pictures compared below would also differ if a failed
  // load lost the vector field.
  canvas().ToggleVectors();
  const std::string runLine = Field(frame_, 1);
  // Takes copies, since a load may refill or replace the canvas's buffers, and comparing a buffer
  // with itself would prove nothing.
  const std::vector<unsigned char> rgb2(canvas().m_rgb2.get(),
                                        canvas().m_rgb2.get() + 64 * 48 * 3);
  const std::vector<unsigned char> prediction(canvas().m_prediction.get(),
                                              canvas().m_prediction.get() + rgb2.size());
  const std::vector<unsigned char> error(canvas().m_error.get(),
                                         canvas().m_error.get() + rgb2.size());
  const wxImage before = Render(canvas(), 400, 300);

  const std::string png = WritePng("whole.png", NoiseRgb(64, 48, 31));
  std::string truncated;
  {
    std::ifstream in(png, std::ios::binary);
    truncated.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The first half keeps the PNG signature, so the file is still recognised as an image and fails
  // as damaged, while the plain text file below fails as not decodable.
  truncated.resize(truncated.size() / 2);
  const std::string folder = TempPath("a_folder.png");
  // Does not throw if the folder remains from an earlier run. Its name ends in .png, so the
  // refusal has to come from what it is and not from what it is called.
  std::filesystem::create_directory(folder);
  struct Case {
    std::string path;
    std::string reason;
  };
  const char* const undecodable = MediaFailureText(MediaFailure::kNotDecodable);
  // A PNG cut in half is damaged, in the decoder's words.
  const std::string truncatedPath = WriteFile("truncated.png", truncated);
  RgbFrame ignored;
  // Confirms the kind of failure and comes before MediaFailureWithDetail, which is given only that
  // kind and no path. Keep the two in this order.
  ASSERT_EQ(DecodeImageFile(truncatedPath, nullptr, ignored), MediaFailure::kDamaged);
  const std::string damaged = MediaFailureWithDetail(MediaFailure::kDamaged);
  const std::vector<Case> cases = {
      {WriteFile("empty.png", ""), undecodable},
      {truncatedPath, damaged},
      {WriteFile("text.png", "this is text, not a PNG\n"), undecodable},
      {folder, "not an image (a folder)"},
      {TempPath("missing.png"), "no such file"}};
  // The same frame goes through all the cases, so each one also starts from the state that the
  // failures before it left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // GoogleTest allows one capture of stderr at a time, so each must be collected before the next
    // begins.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(frame_->OpenImage2(wxString::FromUTF8(c.path)));
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("quenby: cannot open " + c.path + ": " + c.reason + "\n"),
              std::string::npos)
        << message;
    EXPECT_TRUE(frame_->m_image2Loaded);
    EXPECT_EQ(Field(frame_, 3), "good2.png (64 x 48)");
    EXPECT_EQ(Field(frame_, 1), runLine);
    // Stops here if image 2 has another width, because the comparisons below read 64 * 48 * 3
    // bytes from the canvas's buffers.
    ASSERT_EQ(canvas().m_width2, 64);
    EXPECT_EQ(0, std::memcmp(rgb2.data(), canvas().m_rgb2.get(), rgb2.size()));
    EXPECT_EQ(0, std::memcmp(prediction.data(), canvas().m_prediction.get(), rgb2.size()));
    EXPECT_EQ(0, std::memcmp(error.data(), canvas().m_error.get(), rgb2.size()));
    EXPECT_FALSE(canvas().m_vectors.empty());
    const wxImage after = Render(canvas(), 400, 300);
    EXPECT_EQ(0, std::memcmp(before.GetData(), after.GetData(), 400 * 300 * 3));
  }
}

TEST(OpenFailure, ReasonsNameWhatWentWrong) {
  struct Case {
    int error;
    const char* reason;
  };
  // ENOENT and ENOTDIR share one text, as do EACCES and EPERM. ENAMETOOLONG stands for the errors
  // without a wording of their own, which get the system's text.
  for (const Case c : {Case{ENOENT, "no such file"}, Case{ENOTDIR, "no such file"},
                       Case{EACCES, "permission denied"}, Case{EPERM, "permission denied"},
                       Case{ENAMETOOLONG, std::strerror(ENAMETOOLONG)}})
    EXPECT_EQ(ReasonForErrno(c.error), wxString::FromUTF8(c.reason)) << c.error;
}

// A file readable by its owner only, when this process is not exempt from
// permissions (root reads it anyway).
TEST_F(FrameTest, AnUnreadableFileIsNamedWithItsReason) {
  const std::string path = WritePng("locked.png", NoiseRgb(16, 16, 32));
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // Tries to open the file instead of asking for the user's id, so an exemption from permissions
  // is noticed whatever grants it.
  if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
    std::fclose(probe);
    GTEST_SKIP() << "this process reads files without permission";
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(frame_->OpenImage1(wxString::FromUTF8(path)));
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("quenby: cannot open " + path + ": permission denied\n"),
            std::string::npos)
      << message;
  EXPECT_FALSE(frame_->m_image1Loaded);
}

TEST_F(FrameTest, ABadImage1LeavesImage2Drawn) {
  const RgbImage image2 = NoiseRgb(60, 40, 33);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(frame_->OpenImage1(WriteFile("junk1.png", "not an image")));
  // The text is dropped on purpose: the capture keeps the expected message out of the test's
  // output and must be ended before another can start.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(frame_->OpenImage2(WritePng("only2.png", image2)));
  EXPECT_FALSE(frame_->m_image1Loaded);
  EXPECT_TRUE(Field(frame_, 2).empty());
  EXPECT_TRUE(Field(frame_, 1).empty());
  // The panels take image 2's aspect ratio, and its panel shows it.
  ASSERT_GT(canvas().m_panelWidth, 0);
  // Scales the panel back to a width of 60 and expects a height near 40. The tolerance of 1 allows
  // for panel sides rounded to whole pixels.
  EXPECT_NEAR(canvas().m_panelHeight * 60.0 / canvas().m_panelWidth, 40.0, 1.0);
  const wxImage shot = Render(canvas(), canvas().GetClientSize().x, canvas().GetClientSize().y);
  const wxImage expected = ScaledPanel(canvas().m_rgb2.get(), 60, 40, canvas().m_panelWidth,
                                       canvas().m_panelHeight);
  // Image 2's panel begins one panel width to the right of the origin. The sample is its centre,
  // while the expected picture holds that panel alone and so is read at (centreX, centreY).
  const int x = canvas().m_originX + canvas().m_panelWidth + canvas().m_panelWidth / 2;
  const int y = canvas().m_originY + canvas().m_panelHeight / 2;
  const int centreX = canvas().m_panelWidth / 2, centreY = canvas().m_panelHeight / 2;
  EXPECT_EQ(shot.GetRed(x, y), expected.GetRed(centreX, centreY));
  EXPECT_EQ(shot.GetBlue(x, y), expected.GetBlue(centreX, centreY));
  // Image 1's panel is empty: white, not black.
  EXPECT_EQ(shot.GetRed(canvas().m_originX + 2, y), 255);
  EXPECT_EQ(shot.GetGreen(canvas().m_originX + 2, y), 255);
}

TEST_F(FrameTest, RunFieldDescribesTheCurrentState) {
  const std::string path1 = WritePng("state1.png", NoiseRgb(64, 48, 34));
  const std::string other = WritePng("state2.png", NoiseRgb(48, 64, 35));
  ASSERT_TRUE(frame_->OpenImage1(path1));
  ASSERT_TRUE(frame_->OpenImage2(other));
  EXPECT_EQ(Field(frame_, 1), "incompatible sizes");
  // Two images of equal size without pixels: no decoder gives one today,
  // but the field must not keep describing the pair before.
  canvas().m_width1 = canvas().m_height1 = canvas().m_width2 = canvas().m_height2 = 0;
  frame_->Recompute();
  EXPECT_FALSE(frame_->m_sizesIncompatible);
  EXPECT_TRUE(Field(frame_, 1).empty()) << Field(frame_, 1);
}

TEST_F(FrameTest, FileDialogsOfferImageFilesInTheLastFolder) {
  const wxString wildcard = ImageFileWildcard();
  // A wildcard alternates descriptions and patterns, so two filters make four parts. The '\0'
  // turns off wxSplit's escape character, which would otherwise treat backslashes specially.
  wxArrayString parts = wxSplit(wildcard, '|', '\0');
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "All files (*.*)");
  EXPECT_EQ(parts[1], "*.*");
  EXPECT_TRUE(parts[2].StartsWith("Image files (")) << parts[2];
  // Splitting the list lets Index look for whole patterns, so a longer extension that merely
  // contains the wanted one does not count.
  const wxArrayString patterns = wxSplit(parts[3], ';', '\0');
  for (const char* extension : {"*.png", "*.jpg", "*.bmp", "*.webp"})
    EXPECT_NE(patterns.Index(extension), wxNOT_FOUND) << extension;
  // Formats the decoder refuses are not offered.
  for (const char* extension : {"*.tga", "*.ico", "*.cur", "*.ani", "*.iff", "*.xpm"})
    EXPECT_EQ(patterns.Index(extension), wxNOT_FOUND) << extension;

  // Empty until an image has been opened successfully; the folder comes from the opened path and
  // not from a dialog.
  EXPECT_TRUE(frame_->m_lastFolder.empty());
  const std::string folder = TempPath("pictures");
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/in_folder.png";
  ASSERT_TRUE(write_png_rgb(path, NoiseRgb(16, 16, 36)));
  ASSERT_TRUE(frame_->OpenImage2(wxString::FromUTF8(path)));
  EXPECT_EQ(frame_->m_lastFolder, wxString::FromUTF8(folder));
  // A failed open does not move it.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(frame_->OpenImage1(WriteFile("elsewhere.png", "text")));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(frame_->m_lastFolder, wxString::FromUTF8(folder));
}

TEST_F(FrameTest, FrameStartedRunClearsTheSelection) {
  const std::string path = WritePng("sel.png", NoiseRgb(64, 64, 9));
  ASSERT_TRUE(frame_->OpenImage1(path));
  ASSERT_TRUE(frame_->OpenImage2(path));
  // Sets a selection directly, without a click. The value -1 in both coordinates, expected after
  // the run, means that no block is selected.
  canvas().m_blockX = 16;
  canvas().m_blockY = 8;
  // A marker text: finding "duration" in its place later proves that the command started a new run
  // and that the line is not left over from the load.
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
  // Taken from the run that opening image 2 started, with the frame's default block size and
  // range.
  const float shown = canvas().ComputePSNR();

  // The search again, exhaustively, on the canvas's intensity planes, and the
  // prediction and PSNR built here without the viewer's code.
  const int width = image1.width, height = image1.height, block = 8;
  GreyImage grey1, grey2;
  grey1.width = grey2.width = width;
  grey1.height = grey2.height = height;
  // The search below starts from the canvas's own grey planes, so this test covers the search, the
  // prediction and the PSNR but not the conversion to grey.
  grey1.pixels.assign(canvas().m_grey1.get(), canvas().m_grey1.get() + width * height);
  grey2.pixels.assign(canvas().m_grey2.get(), canvas().m_grey2.get() + width * height);
  const std::vector<Displacement> field = exhaustive_motion_field(grey1, grey2, block, 8, 2);
  // Starts at zero because the loops visit whole blocks only; a strip narrower than a block at the
  // right or bottom edge keeps this value.
  std::vector<uint8_t> prediction(image1.pixels.size(), 0);
  // Counts blocks row by row, left to right, which must be the order of the field. Each predicted
  // pixel is read from image 1 at its own place plus the block's displacement, so (x, y) comes
  // from (x + dx, y + dy).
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
    // The weights add up to 1, so a difference of 10 in all three channels gives d = 10. Were that
    // so for each pixel, the mean square would be 100 and the PSNR 10 * log10(65025 / 100), about
    // 28.13.
    const double d = 0.299 * (a[0] - b[0]) + 0.587 * (a[1] - b[1]) + 0.114 * (a[2] - b[2]);
    sum += d * d;
  }
  const double expected = 10.0 * std::log10(65025.0 / (sum / (width * height)));
  // The canvas returns a float and this sum is kept in double, so the two are compared within a
  // tolerance.
  EXPECT_NEAR(shown, expected, 1e-3);
  // Stricter than the PSNR: two candidate blocks that match equally well can give similar figures
  // but different bytes, so ties must be settled in the same way too.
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
    // A weak reference turns null when its window is destroyed, so the test can ask about both
    // objects after their deletion without touching freed memory.
    wxWeakRef<MyFrame> frameRef(frame);
    wxWeakRef<MyCanvas> canvasRef(frame->m_canvas);
    if (c.viaExitCommand) {
      wxCommandEvent exit(wxEVT_MENU, ID_EXIT);
      frame->ProcessWindowEvent(exit);
    } else {
      // False means that the close is not forced, so a handler could still refuse it.
      frame->Close(false);  // what the window manager's close request does
    }
    // The canvas goes at once while the frame is only scheduled for deletion, so for a while the
    // frame exists without a canvas.
    EXPECT_EQ(canvasRef.get(), nullptr);
    ASSERT_NE(frameRef.get(), nullptr);  // destroyed at the next idle time
    EXPECT_EQ(frame->m_canvas, nullptr);
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
    // A size event can still arrive in that interval. The handler must cope with a null m_canvas,
    // or it would crash on the way out.
    wxSizeEvent lateSize(wxSize(10, 10));
    frame->OnSize(lateSize);
    // The idle work run here deletes the frame, so the test must not call DestroyFrame on it
    // afterwards.
    ProcessPendingEvents();
    EXPECT_EQ(frameRef.get(), nullptr);
  }
}

TEST(CommandLine, PathCountsGiveImage1Image2OrTheUsage) {
  struct Case {
    std::vector<std::string> arguments;
    bool accepted;
  };
  const std::vector<Case> cases = {{{}, true},
                                   {{"a.png"}, true},
                                   {{"a.png", "b.png"}, true},
                                   {{"a.png", "b.png", "c.png"}, false},
                                   {{"a", "b", "c", "d"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    // A new request for each case, so paths parsed earlier cannot make a later comparison pass.
    CommandLineRequest request;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseCommandLine(c.arguments, &request), c.accepted);
    const std::string message = testing::internal::GetCapturedStderr();
    if (c.accepted) {
      EXPECT_TRUE(message.empty());
      EXPECT_EQ(request.imagePaths, c.arguments);
    } else {
      // Compares the whole output, so a refused command line must print this one line and nothing
      // else.
      EXPECT_EQ(message, "usage: quenby [-b B] [-r R] [--size WxH] [IMAGE1 [IMAGE2] | CLIP]\n");
    }
  }
}

TEST(CommandLine, OpensTheFilesAndNamesTheOneThatFails) {
  const std::string path = WritePng("cli.png", NoiseRgb(40, 40, 10));
  MyFrame* frame = NewFrame();
  // Naming one file twice loads it into both slots, which is enough for a run to start.
  OpenCommandLineImages(frame, RequestFor({path, path}));
  EXPECT_TRUE(frame->m_image1Loaded);
  EXPECT_TRUE(frame->m_image2Loaded);
  EXPECT_EQ(Field(frame, 1).rfind("duration = ", 0), 0u);
  DestroyFrame(frame);

  // One path alone is image 1.
  frame = NewFrame();
  OpenCommandLineImages(frame, RequestFor({path}));
  EXPECT_TRUE(frame->m_image1Loaded);
  EXPECT_FALSE(frame->m_image2Loaded);
  EXPECT_EQ(Field(frame, 2), "cli.png (40 x 40)");
  DestroyFrame(frame);

  frame = NewFrame();
  const std::string missing = TempPath("nowhere.png");
  testing::internal::CaptureStderr();
  // The good path comes first: a failure of the second must not undo the first, and image 2's
  // buffer must still be null.
  OpenCommandLineImages(frame, RequestFor({path, missing}));
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("quenby: cannot open " + missing + ": no such file\n"),
            std::string::npos)
      << message;
  EXPECT_TRUE(frame->m_image1Loaded);
  EXPECT_FALSE(frame->m_image2Loaded);
  EXPECT_EQ(frame->m_canvas->m_rgb2, nullptr);
  DestroyFrame(frame);
}

// The bytes of a path reach the file system unchanged, whatever the locale
// would make of them: UTF-8, and bytes that are not UTF-8 at all.
TEST(CommandLine, PathsAreOpenedAsTheirBytes) {
  // The second name has a lone lead byte before the dot, which is not valid UTF-8. In these
  // literals a hex escape takes in all hex digits after it, so a letter from a to f placed
  // directly behind one would change the byte.
  for (const std::string name : {"fl\xc3\xb8wer \xc3\xa9t\xc3\xa9.png", "latin\xe9.png"}) {
    SCOPED_TRACE(name);
    const std::string path = WritePng(name, NoiseRgb(24, 24, 11));
    ASSERT_FALSE(path.empty());
    // Checks the round trip from bytes to wxString and back on its own, so a failure here points
    // to the conversion and not to the opening of the file.
    EXPECT_EQ(std::string(PathFromBytes(path).fn_str().data()), path);
    MyFrame* frame = NewFrame();
    OpenCommandLineImages(frame, RequestFor({path}));
    EXPECT_TRUE(frame->m_image1Loaded);
    EXPECT_EQ(frame->m_canvas->m_width1, 24);
    DestroyFrame(frame);
  }
}

TEST_F(FrameTest, FiftyCyclesLeaveTheHeapAsItWas) {
  const RgbImage image1 = NoiseRgb(176, 144, 11);
  const std::string path1 = WritePng("leak1.png", image1);
  const std::string path2 = WritePng("leak2.png", ShiftedRgb(image1, 1, 2));
  ASSERT_TRUE(frame_->OpenImage1(path1));
  ASSERT_TRUE(frame_->OpenImage2(path2));
  // Repeats the run on the loaded pair, so that memory allocated once and then kept is already in
  // use before anything is measured.
  for (int i = 0; i < 5; ++i) frame_->Recompute();  // toolkit caches settle

  // Runs two settings per cycle: block 8 and range 8 with no block selected, then block 16 and
  // range 32 with the block at (32, 16). The coordinates are passed by address, so they are set
  // afresh each time.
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
