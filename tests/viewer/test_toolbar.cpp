// The tool bar, its parameter combo boxes, the grid tool and the pictures.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "resources/resources.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "pipeline/pipeline.h"
#include "viewer_test_support.h"

namespace {

// Each test gets a frame of its own, made in SetUp and destroyed in TearDown, so a choice made in
// one test cannot leak into the next. The tests act as the user by building the toolkit's events
// themselves and passing them to ProcessEvent, which runs the handlers before it returns; the
// state of the frame and the canvas can therefore be checked on the very next line.
class ToolBarTest : public testing::Test {
 protected:
  void SetUp() override { frame_ = NewFrame(); }
  void TearDown() override { DestroyFrame(frame_); }
  MyCanvas& canvas() { return *frame_->m_canvas; }

  // What the toolkit sends when the user picks an entry.
  void Choose(wxComboBox* combo, int index) {
    // SetSelection changes the shown entry but sends no event, so the event is built by hand.
    // Selecting first lets a handler read the index from the combo box or from the event and find
    // the same one.
    combo->SetSelection(index);
    wxCommandEvent event(wxEVT_COMBOBOX, combo->GetId());
    event.SetEventObject(combo);
    event.SetInt(index);
    // A command event climbs from the combo box to its parents, so a handler bound on the tool bar
    // or the frame gets it too.
    combo->GetEventHandler()->ProcessEvent(event);
  }
  void ClickGrid() {
    wxToolBar* bar = frame_->m_toolBar;
    // ToggleTool flips the button without an event, as the toolkit has already done when a real
    // click is reported.
    bar->ToggleTool(ID_GRID, !bar->GetToolState(ID_GRID));
    wxCommandEvent event(wxEVT_TOOL, ID_GRID);
    event.SetEventObject(bar);
    // Read after the flip, so the event carries the new state: 1 when the grid was off before the
    // click.
    event.SetInt(bar->GetToolState(ID_GRID));
    bar->GetEventHandler()->ProcessEvent(event);
  }

  MyFrame* frame_ = nullptr;
};

}  // namespace

TEST_F(ToolBarTest, TheItemsInOrder) {
  wxToolBar* bar = frame_->m_toolBar;
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar, frame_->GetToolBar());
  EXPECT_EQ(bar->GetId(), ID_TOOLBAR);
  const long style = bar->GetWindowStyleFlag();
  for (long bit : {wxTB_FLAT, wxTB_DOCKABLE, wxTB_TEXT, wxTB_HORZ_LAYOUT})
    EXPECT_TRUE(style & bit) << bit;
  EXPECT_EQ(bar->GetToolBitmapSize(), wxSize(20, 20));

  struct Item {
    int id;
    wxItemKind kind;  // wxITEM_SEPARATOR, or wxITEM_MAX for a control
    const char* label;
    const char* shortHelp;
  };
  const std::vector<Item> expected = {
      {ID_OPEN_IMAGE1, wxITEM_NORMAL, "Image 1", "Open image 1"},
      {ID_OPEN_IMAGE2, wxITEM_NORMAL, "Image 2", "Open image 2"},
      {wxID_SEPARATOR, wxITEM_SEPARATOR, "", ""},
      {ID_BLOCK_SIZE, wxITEM_MAX, "", ""},
      {ID_SEARCH_RANGE, wxITEM_MAX, "", ""},
      {ID_METHOD, wxITEM_MAX, "", ""},
      {ID_PRECISION, wxITEM_MAX, "", ""},
      {wxID_SEPARATOR, wxITEM_SEPARATOR, "", ""},
      {ID_GRID, wxITEM_CHECK, "Grid", "Display the block grid"},
      {ID_PLAY_IMAGES, wxITEM_NORMAL, "Motion", "Play the 2 images"},
      {ID_PLAY_ERROR, wxITEM_NORMAL, "Error", "Play the prediction error"},
      {ID_VECTORS, wxITEM_CHECK, "Vectors", "Display the motion vectors"},
      {wxID_SEPARATOR, wxITEM_SEPARATOR, "", ""},
      {ID_PLAY_CLIP, wxITEM_CHECK, "Play", "Play the clip (P)"}};
  // Stops here on a wrong count, since the loop looks up a tool for each expected position.
  ASSERT_EQ(bar->GetToolsCount(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const wxToolBarToolBase* tool = bar->GetToolByPos(static_cast<int>(i));
    const Item& want = expected[i];
    if (want.kind == wxITEM_SEPARATOR) {
      EXPECT_TRUE(tool->IsSeparator());
    } else if (want.kind == wxITEM_MAX) {
      // The next line asks the tool for its control, which only a control tool has.
      ASSERT_TRUE(tool->IsControl());
      EXPECT_EQ(tool->GetControl()->GetId(), want.id);
    } else {
      EXPECT_TRUE(tool->IsButton());
      EXPECT_EQ(tool->GetId(), want.id);
      EXPECT_EQ(tool->GetKind(), want.kind);
      EXPECT_EQ(tool->GetLabel(), want.label);
      EXPECT_EQ(tool->GetShortHelp(), want.shortHelp);
      EXPECT_TRUE(tool->GetLongHelp().empty());
      EXPECT_TRUE(tool->GetNormalBitmap().IsOk());
      // The play tools wait for a run's result, the clip's for a clip.
      const bool play =
          want.id == ID_PLAY_IMAGES || want.id == ID_PLAY_ERROR || want.id == ID_PLAY_CLIP;
      // For example, Grid must be enabled at the start, while Motion, Error and Play must be
      // greyed out.
      EXPECT_EQ(tool->IsEnabled(), !play);
    }
  }
}

TEST_F(ToolBarTest, CombosOfferTheParameters) {
  struct Combo {
    wxComboBox* combo;
    int id;
    int minimumWidth;
    std::vector<std::string> entries;
  };
  const std::vector<Combo> combos = {
      {frame_->m_blockSizeCombo, ID_BLOCK_SIZE, 90,
       {"8x8 blocks", "16x16 blocks", "32x32 blocks", "64x64 blocks"}},
      {frame_->m_searchRangeCombo, ID_SEARCH_RANGE, 120,
       {"+/- 8 search range", "+/- 16 search range", "+/- 32 search range",
        "+/- 64 search range", "+/- 128 search range"}}};
  for (const Combo& c : combos) {
    ASSERT_NE(c.combo, nullptr);
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.combo->GetId(), c.id);
    EXPECT_TRUE(c.combo->HasFlag(wxCB_READONLY));
    // Only a lower bound, because the toolkit may make the box wider to fit its font.
    EXPECT_GE(c.combo->GetSize().x, c.minimumWidth);
    EXPECT_EQ(c.combo->GetSelection(), 0);
    EXPECT_EQ(c.combo->GetValue(), c.entries[0]);
    // A wrong count ends the test before GetString is called with an index that is out of range.
    ASSERT_EQ(c.combo->GetCount(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(c.combo->GetString(i), c.entries[i]);
  }
}

TEST_F(ToolBarTest, ChoosingABlockSizeRunsWithIt) {
  const RgbImage image1 = NoiseRgb(128, 128, 21);
  // The shift of (5, -3) lies within the smallest range of 8, so the first run can already reach
  // it.
  const RgbImage image2 = ShiftedRgb(image1, 5, -3);
  ASSERT_TRUE(frame_->OpenImage1(WritePng("tb1.png", image1)));
  ASSERT_TRUE(frame_->OpenImage2(WritePng("tb2.png", image2)));
  // Opening the second image completes the pair and starts a run with the first entries, 8 x 8
  // blocks and a range of 8.
  EXPECT_EQ(CanvasPrediction(canvas()), PredictionOf(image1, image2, 8, 8));
  // Overwrites what the opening run left in this field, so that a duration found there later must
  // come from the run the choice started.
  frame_->GetStatusBar()->SetStatusText("before", 1);

  // The entries double from 8, so index 3 stands for 8 * 2 * 2 * 2 = 64.
  Choose(frame_->m_blockSizeCombo, 3);
  EXPECT_EQ(frame_->m_blockSizeValue, 64);
  EXPECT_EQ(canvas().m_blockSize, 64);
  // rfind with position 0 tests for a prefix: it gives 0 if the text starts with the words and
  // npos otherwise.
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(1).rfind("duration = ", 0), 0u);
  EXPECT_EQ(CanvasPrediction(canvas()), PredictionOf(image1, image2, 64, 8));

  Choose(frame_->m_searchRangeCombo, 4);
  EXPECT_EQ(frame_->m_searchRangeValue, 128);
  EXPECT_EQ(canvas().m_searchRange, 128);
  // The block size is still 64 from the choice before: each combo box changes its own parameter
  // and keeps the other.
  EXPECT_EQ(CanvasPrediction(canvas()), PredictionOf(image1, image2, 64, 128));
}

TEST_F(ToolBarTest, ChoicesBeforeBothImagesWaitForTheFirstRun) {
  struct Case {
    int blockIndex, rangeIndex, block, range;
  };
  const RgbImage image1 = NoiseRgb(96, 64, 22);
  const RgbImage image2 = ShiftedRgb(image1, 9, 0);
  // No image is open yet, so the two choices must be stored in the frame and the canvas without a
  // run; the empty status field below shows that none reported a duration.
  Choose(frame_->m_blockSizeCombo, 1);
  Choose(frame_->m_searchRangeCombo, 1);
  EXPECT_EQ(frame_->m_blockSizeValue, 16);
  EXPECT_EQ(frame_->m_searchRangeValue, 16);
  EXPECT_EQ(canvas().m_blockSize, 16);
  EXPECT_EQ(canvas().m_searchRange, 16);
  EXPECT_TRUE(frame_->GetStatusBar()->GetStatusText(1).empty());

  ASSERT_TRUE(frame_->OpenImage1(WritePng("w1.png", image1)));
  ASSERT_TRUE(frame_->OpenImage2(WritePng("w2.png", image2)));
  // A shift of 9 is found only with the range of 16.
  EXPECT_EQ(CanvasPrediction(canvas()), PredictionOf(image1, image2, 16, 16));
  // Gives the check above its force: if both ranges led to the same prediction, it would pass even
  // with the chosen range ignored.
  EXPECT_NE(PredictionOf(image1, image2, 16, 16), PredictionOf(image1, image2, 16, 8));
}

TEST_F(ToolBarTest, GridToolTwiceLeavesTheGridOff) {
  EXPECT_FALSE(canvas().m_showGrid);
  ClickGrid();
  EXPECT_TRUE(canvas().m_showGrid);
  // ClickGrid has already flipped the button, so a handler that flipped it once more would fail
  // here.
  EXPECT_TRUE(frame_->m_toolBar->GetToolState(ID_GRID));
  ClickGrid();
  EXPECT_FALSE(canvas().m_showGrid);
  EXPECT_FALSE(frame_->m_toolBar->GetToolState(ID_GRID));
}

// The tool, the menu item and the key V each toggle the overlay; whichever
// is used, the other two show the same state.
TEST_F(ToolBarTest, VectorsToolMenuItemAndKeyAgree) {
  wxToolBar* bar = frame_->m_toolBar;
  wxMenuBar* menu = frame_->GetMenuBar();
  const auto expectShown = [&](bool shown) {
    EXPECT_EQ(canvas().m_showVectors, shown);
    EXPECT_EQ(bar->GetToolState(ID_VECTORS), shown);
    EXPECT_EQ(menu->IsChecked(ID_VECTORS), shown);
  };
  expectShown(false);

  bar->ToggleTool(ID_VECTORS, true);  // as a click on the tool does first
  // The event's int stays 0, yet the overlay must turn on, so the handler cannot take the new
  // state from there.
  wxCommandEvent tool(wxEVT_TOOL, ID_VECTORS);
  tool.SetEventObject(bar);
  bar->GetEventHandler()->ProcessEvent(tool);
  expectShown(true);

  // Unlike the tool above, the menu item is not flipped beforehand: its check mark is still set,
  // and the handler has to clear it along with the tool.
  wxCommandEvent item(wxEVT_MENU, ID_VECTORS);
  frame_->ProcessWindowEvent(item);
  expectShown(false);

  wxKeyEvent key(wxEVT_CHAR_HOOK);
  key.m_keyCode = 'V';
  frame_->ProcessWindowEvent(key);
  expectShown(true);
  wxKeyEvent shifted(wxEVT_CHAR_HOOK);
  shifted.m_keyCode = 'V';
  // Control is held, so this is Ctrl+V and not the plain key: the overlay must stay as the key
  // before left it.
  shifted.SetControlDown(true);
  frame_->ProcessWindowEvent(shifted);
  expectShown(true);
}

TEST(Pictures, BitmapsAndIconHaveTheirSizes) {
  struct Case {
    const char* name;
    int width, height;
  };
  // The sizes are those of the pictures themselves, which are not all square: IDB_ERROR has 17
  // rows, and the icon below is 32 x 31.
  for (const Case c : {Case{"IDB_LOAD1", 16, 16}, Case{"IDB_LOAD2", 16, 16},
                       Case{"IDB_MOTION", 16, 16}, Case{"IDB_ERROR", 16, 17},
                       Case{"IDB_GRID", 16, 16}, Case{"IDB_VECTORS", 16, 16}}) {
    SCOPED_TRACE(c.name);
    const wxBitmap bitmap = LoadBitmapResource(c.name);
    ASSERT_TRUE(bitmap.IsOk());
    EXPECT_EQ(bitmap.GetSize(), wxSize(c.width, c.height));
  }
  const wxIcon icon = LoadIconResource("IDI_APPLICATION");
  ASSERT_TRUE(icon.IsOk());
  EXPECT_EQ(icon.GetSize(), wxSize(32, 31));

  MyFrame* frame = NewFrame();
  ASSERT_EQ(frame->GetIcons().GetIconCount(), 1u);
  EXPECT_EQ(frame->GetIcons().GetIconByIndex(0).GetSize(), wxSize(32, 31));
  DestroyFrame(frame);
}

// After a choice on the tool bar the keys go to the canvas again: Page Down
// then steps a clip instead of changing the combo box last used.
TEST_F(ToolBarTest, AChoiceGivesTheFocusBackToTheCanvas) {
  const RgbImage image1 = NoiseRgb(64, 64, 22);
  ASSERT_TRUE(frame_->OpenImage1(WritePng("focus1.png", image1)));
  ASSERT_TRUE(frame_->OpenImage2(WritePng("focus2.png", ShiftedRgb(image1, 1, 1))));
  // The X server gives the keyboard focus when it gets to it: ask, and wait
  // a while for it.
  const auto focusReaches = [&](wxWindow* window, bool ask) {
    for (int i = 0; i < 100 && wxWindow::FindFocus() != window; ++i) {
      if (ask) {
        frame_->Raise();
        window->SetFocus();
      }
      // The focus change arrives as an event; without handling the queue here the loop could wait
      // in vain.
      ProcessPendingEvents();
      wxMilliSleep(20);
    }
    return wxWindow::FindFocus() == window;
  };
  for (wxComboBox* combo :
       {frame_->m_blockSizeCombo, frame_->m_searchRangeCombo, frame_->m_methodCombo}) {
    SCOPED_TRACE(combo->GetName().utf8_str().data());
    // Without the focus on the combo box first, the check below would prove nothing. The skip ends
    // the whole test, not just this round.
    if (!focusReaches(combo, true)) GTEST_SKIP() << "this display gives the window no focus";
    Choose(combo, 1);
    // Passes false, so that only the frame's own handling of the choice can have moved the focus
    // to the canvas.
    EXPECT_TRUE(focusReaches(frame_->m_canvas, false)) << "the combo box kept the focus";
  }
}
