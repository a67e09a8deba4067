// Desktop conventions: what the menus allow before and after a run, the
// status bar's notes, the empty window, the key page, the export dialog
// and the tool tip across loads.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "pipeline/pipeline.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

namespace fs = std::filesystem;

// Drives a real frame through its public calls and reads back what a user would see: menus, tools,
// status fields and the canvas's buffers. A new frame is made for each test and destroyed after
// it, so no test inherits images or a result from another.
class DesktopTest : public testing::Test {
 protected:
  void SetUp() override { frame_ = NewFrame(); }
  void TearDown() override { DestroyFrame(frame_); }
  MyCanvas& canvas() { return *frame_->m_canvas; }
  // True when all three menu items and both tools are enabled. False means at least one is
  // disabled, not that all of them are.
  bool ResultItemsEnabled() {
    wxMenuBar* menu = frame_->GetMenuBar();
    wxToolBar* tools = frame_->GetToolBar();
    const bool menus = menu->IsEnabled(ID_EXPORT) && menu->IsEnabled(ID_PLAY_IMAGES) &&
                       menu->IsEnabled(ID_PLAY_ERROR);
    const bool toolsOn =
        tools->GetToolEnabled(ID_PLAY_IMAGES) && tools->GetToolEnabled(ID_PLAY_ERROR);
    // A menu and toolbar that disagree fail the calling test here, which a plain false return
    // would hide.
    EXPECT_EQ(menus, toolsOn);
    return menus && toolsOn;
  }
  MyFrame* frame_ = nullptr;
};

// A count of 0 also gives true, so callers must pass the size of a loaded picture for the answer
// to mean anything.
bool AllZero(const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace

TEST_F(DesktopTest, PlayAndExportFollowTheResult) {
  EXPECT_FALSE(ResultItemsEnabled());
  const RgbImage image1 = NoiseRgb(64, 48, 1);
  ASSERT_TRUE(frame_->OpenImage1(WritePng("desk1.png", image1)));
  EXPECT_FALSE(ResultItemsEnabled());
  ASSERT_TRUE(frame_->OpenImage2(WritePng("desk2.png", ShiftedRgb(image1, 2, 1))));
  // No explicit run is asked for: opening the second image of a matching pair is enough to produce
  // the result.
  EXPECT_TRUE(ResultItemsEnabled());
  // Sizes that differ: no result, and none left on screen.
  ASSERT_TRUE(frame_->OpenImage2(WritePng("desk3.png", NoiseRgb(48, 48, 3))));
  EXPECT_EQ(StatusField(frame_, 1), "incompatible sizes");
  EXPECT_FALSE(ResultItemsEnabled());
  // Sized from image 2 as it is now, 48 x 48, not from the first pair's 64 x 48.
  const size_t bytes = RgbByteCount(canvas().m_width2, canvas().m_height2);
  EXPECT_TRUE(AllZero(canvas().m_prediction.get(), bytes));
  EXPECT_TRUE(AllZero(canvas().m_error.get(), bytes));
  EXPECT_TRUE(canvas().m_vectors.empty());
}

TEST_F(DesktopTest, IncompatibleImage1ClearsTheOldPrediction) {
  const RgbImage image1 = NoiseRgb(64, 48, 4);
  ASSERT_TRUE(frame_->OpenImage1(WritePng("old1.png", image1)));
  ASSERT_TRUE(frame_->OpenImage2(WritePng("old2.png", ShiftedRgb(image1, 1, 1))));
  // Image 2 stays loaded at 64 x 48 while image 1 becomes 80 x 48, so this count fits the buffers
  // before and after the change.
  const size_t bytes = RgbByteCount(64, 48);
  // Shows that there was a prediction to clear; without it the zero checks below could pass on a
  // buffer that was never filled.
  ASSERT_FALSE(AllZero(canvas().m_prediction.get(), bytes));
  ASSERT_TRUE(frame_->OpenImage1(WritePng("wide1.png", NoiseRgb(80, 48, 5))));
  EXPECT_TRUE(frame_->m_sizesIncompatible);
  EXPECT_TRUE(AllZero(canvas().m_prediction.get(), bytes));
  EXPECT_TRUE(AllZero(canvas().m_error.get(), bytes));
}

TEST_F(DesktopTest, ExportSaysWhereItWrote) {
  const RgbImage image1 = NoiseRgb(64, 48, 6);
  ASSERT_TRUE(frame_->OpenImage1(WritePng("note1.png", image1)));
  ASSERT_TRUE(frame_->OpenImage2(WritePng("note2.png", ShiftedRgb(image1, 1, 0))));
  wxStatusBar* status = frame_->GetStatusBar();
  EXPECT_EQ(status->GetStatusWidth(4), 0);
  const std::string folder = TempPath("desktop_export");
  // Removes what an earlier run may have left, so the summary.json found below comes from this
  // export.
  fs::remove_all(folder);
  ASSERT_TRUE(frame_->ExportResults(wxString::FromUTF8(folder)));
  // The note and the files are checked after this wait, because a true result from ExportResults
  // does not yet mean that the export has finished.
  ASSERT_TRUE(frame_->WaitForExport());
  EXPECT_EQ(StatusField(frame_, 4), "results written to " + folder);
  EXPECT_GT(status->GetStatusWidth(4), 0);
  // The document's fields keep their contents.
  EXPECT_EQ(StatusField(frame_, 2).rfind("note1.png (64 x 48)", 0), 0u);
  EXPECT_TRUE(fs::exists(fs::path(folder) / "summary.json"));
  fs::remove_all(folder);
}

TEST_F(DesktopTest, ExportDialogButtonReadsExport) {
  // The local pointer owns the dialog and deletes it at the end of the test body, before TearDown
  // destroys the frame it was made for.
  const std::unique_ptr<wxDirDialog> dialog = NewExportDialog(frame_, wxString());
  // The underscore is GTK's mark for a mnemonic letter, where wxWidgets labels use an ampersand.
  EXPECT_EQ(AcceptLabel(*dialog), "_Export");
}

// The dialog starts in the folder exported to last, not on the chooser's
// list of recent files; before any export, in the images' folder.
TEST_F(DesktopTest, ExportDialogStartsInTheLastFolderUsed) {
  const RgbImage image1 = NoiseRgb(64, 48, 7);
  const std::string path1 = WritePng("dialog1.png", image1);
  ASSERT_TRUE(frame_->OpenImage1(path1));
  ASSERT_TRUE(frame_->OpenImage2(WritePng("dialog2.png", ShiftedRgb(image1, 1, 0))));
  const std::string imagesFolder = fs::path(path1).parent_path().string();
  EXPECT_EQ(std::string(frame_->ExportDialogFolder().fn_str()), imagesFolder);
  const std::string folder = TempPath("dialog_export");
  fs::remove_all(folder);
  ASSERT_TRUE(frame_->ExportResults(wxString::FromUTF8(folder)));
  ASSERT_TRUE(frame_->WaitForExport());
  // The images are still loaded from their own folder, so this shows the export's folder taking
  // precedence over it.
  EXPECT_EQ(std::string(frame_->ExportDialogFolder().fn_str()), folder);
  fs::remove_all(folder);
}

TEST_F(DesktopTest, KeyPageNamesEveryKeyAndGesture) {
  const std::string page = KeyboardAndMouseText();
  // The space in "V " asks for the key on its own, not for a word that begins with V.
  for (const char* key : {"Ctrl+O", "Ctrl+Shift+O", "Ctrl+E", "Ctrl+Q", "Drop", "click",
                          "Arrow keys", "Escape", "Hover", "V ", "Page Down", "Page Up"})
    EXPECT_NE(page.find(key), std::string::npos) << key;
  // Every method by its code and its name in full.
  for (const char* method : {"tss: three-step search", "tdls: 2-D logarithmic search",
                             "arps: adaptive rood pattern search", "exact: the exact search"})
    EXPECT_NE(page.find(method), std::string::npos) << method;
  const wxString tip = frame_->m_methodCombo->GetToolTipText();
  EXPECT_NE(tip.Find("fss: four-step search"), wxNOT_FOUND) << tip;
}

TEST_F(DesktopTest, ToolTipForgetsThePreviousImage) {
  const RgbImage image = NoiseRgb(64, 48, 7);
  ASSERT_TRUE(frame_->OpenImage1(WritePng("tip1.png", image)));
  ASSERT_TRUE(frame_->OpenImage2(WritePng("tip2.png", image)));
  // Fixes the panels at the image's own size in the client's corner, so that (10, 10) lies in
  // image 1's panel whatever size the window has.
  canvas().m_panelWidth = 64;
  canvas().m_panelHeight = 48;
  canvas().m_originX = canvas().m_originY = 0;
  wxMouseEvent motion(wxEVT_MOTION);
  motion.m_x = 10;
  motion.m_y = 10;
  canvas().GetEventHandler()->ProcessEvent(motion);
  ASSERT_TRUE(canvas().GetToolTipText().StartsWith("Image 1\npixel ("));
  // No mouse event follows this load, so the load itself has to clear the tip.
  ASSERT_TRUE(frame_->OpenImage1(WritePng("tip3.png", NoiseRgb(32, 32, 8))));
  EXPECT_TRUE(canvas().GetToolTipText().empty());
}

TEST_F(DesktopTest, VectorScaleMenuSetsTheCanvasScale) {
  wxMenuBar* menu = frame_->GetMenuBar();
  EXPECT_TRUE(menu->IsChecked(ID_VECTOR_SCALE_AUTO));
  EXPECT_EQ(canvas().m_vectorScale, 0.0);
  struct Case {
    int id;
    double scale;
  };
  // A scale of 0.0 stands for automatic. Ending on that item checks the way back from a fixed
  // scale, 8.0, and not just the starting state.
  for (const Case c : {Case{ID_VECTOR_SCALE_AUTO + 1, 1.0}, Case{ID_VECTOR_SCALE_LAST, 8.0},
                       Case{ID_VECTOR_SCALE_AUTO, 0.0}}) {
    // The command goes straight to the frame without a click on the menu, so the check mark tested
    // below must follow from handling the command.
    wxCommandEvent choose(wxEVT_MENU, c.id);
    frame_->ProcessWindowEvent(choose);
    EXPECT_EQ(canvas().m_vectorScale, c.scale);
    EXPECT_TRUE(menu->IsChecked(c.id));
  }
}
