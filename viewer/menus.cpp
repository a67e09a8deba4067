// MyFrame: the menu bar, and the page of keys and gestures.
#include <string>

#include <wx/menu.h>
#include <wx/toolbar.h>

#include "methods/methods.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"

// Returns the help page as one string: a fixed part on keys and gestures, then one line per search
// method. The fixed part is typed by hand, so a shortcut changed in BuildMenuBar or HandleViewKey
// has to be changed here too.
std::string KeyboardAndMouseText() {
  std::string text = "Files\n"
         "  Ctrl+O  open image 1        Ctrl+Shift+O  open image 2\n"
         "  Ctrl+E  export results      Ctrl+Q  exit\n"
         "  Ctrl+S  save the view as PNG    Ctrl+C  copy the view to the clipboard\n"
         "  Drop two images on the window: image 1 and image 2; one clip: the clip\n"
         "  File > Open true motion  a Middlebury .flo file of image 2's size; View >\n"
         "    Overlay > Error against the true motion colours each block by the\n"
         "    distance between its vector and the mean true motion of its known\n"
         "    pixels (hatched: none known). Another image or pair drops it\n"
         "\n"
         "Blocks\n"
         "  Left or middle click  run the block under the pointer alone\n"
         "  Arrow keys  move the selected block    Escape or right click  no selection\n"
         "  Hover  pixel values, the block's displacement and SAD; with a true motion\n"
         "    open, the block's true motion and endpoint error too\n"
         "  With a heuristic method, a click also draws its search path over image 1.\n"
         "    At half or quarter pixel the path ends in the refinement's checks: the\n"
         "    half-pixel ones in cyan, then the quarter-pixel ones in green; zoom in\n"
         "    to tell them apart. The matches are outlined at their fractional place\n"
         "\n"
         "View\n"
         "  V  motion vectors    Page Down / Page Up  next / previous pair of a clip\n"
         "  An arrow goes from a block of image 2 to its match in image 1: against\n"
         "    the motion. View > Arrows along the motion turns them round (image 1\n"
         "    to image 2). At the automatic scale, an arrow longer than two arrow\n"
         "    spacings is cut there and crossed by a bar\n"
         "  P  play or pause a clip    Home / End  first / last pair\n"
         "    The slider in the status bar jumps to a pair; View > Play speed and Loop\n"
         "    set the pace (1x: the clip's frame rate, or each pair as soon as it is\n"
         "    searched when the search is slower). While playing, epzs and umh\n"
         "    carry their predictors from pair to pair, as quenby-batch does\n"
         "  View > Chart  every pair's PSNR, mean SAD and share of moved blocks below\n"
         "    the panels, found in the background; a click on it jumps to a pair\n"
         "  Mouse wheel  zoom around the pointer    + / -  zoom in / out\n"
         "  1  actual pixels (1:1)    0  fit\n"
         "  Middle drag, or left drag with Space held  pan\n"
         "  F1  all four panels    F2 image 1   F3 image 2   F4 error   F5 prediction\n"
         "  View > Error gain  1x is the error image itself: image 2 - prediction + 128,\n"
         "    modulo 256, so a large difference wraps; 4x and 16x amplify the true\n"
         "    difference around grey; Absolute shows it without sign, at 1x, 4x or 16x\n"
         "  View > Cost surface  the error panel shows the clicked block's cost surface:\n"
         "    the cost of every whole-pixel position of its window as a colour, with\n"
         "    zero displacement (+), the exact minimum (red square), the positions that\n"
         "    tie with it (cyan) and a heuristic's path and match; it follows the\n"
         "    arrow keys. Grey positions would take the block out of the picture\n";
  text += "\nMethods (the tool bar's third box)\n";
  // The leading std::string makes the chain of + a string concatenation; two plain character
  // pointers could not be added. The exact search has its own line because the loop below walks
  // HeuristicMethods().
  text += std::string("  ") + SearchMethodName(SearchMethod::kExact) + ": " +
          SearchMethodTitle(SearchMethod::kExact) + "\n";
  for (SearchMethod method : HeuristicMethods())
    text += std::string("  ") + SearchMethodName(method) + ": " + SearchMethodTitle(method) + "\n";
  return text;
}

namespace {

// Item i of View > Vector scale and the scale it sets (0: automatic).
double VectorScaleOfItem(int id) {
  // The item's distance from the automatic one picks a power of two: distance 0 gives 0.0, 1 gives
  // 1, 2 gives 2, 3 gives 4. An id below ID_VECTOR_SCALE_AUTO would make the shift count negative,
  // so callers pass only ids of this menu.
  const int index = id - ID_VECTOR_SCALE_AUTO;
  return index == 0 ? 0.0 : static_cast<double>(1 << (index - 1));
}

wxMenu* VectorScaleMenu() {
  wxMenu* menu = new wxMenu;
  menu->AppendRadioItem(ID_VECTOR_SCALE_AUTO, wxString("Automatic"));
  // Walks the ids as one unbroken range, and takes each label from VectorScaleOfItem, so the text
  // and the scale that gets set cannot drift apart. The function returns a double, as %g requires.
  for (int id = ID_VECTOR_SCALE_AUTO + 1; id <= ID_VECTOR_SCALE_LAST; ++id)
    menu->AppendRadioItem(id, wxString::Format("%g x true length", VectorScaleOfItem(id)));
  return menu;
}

// Indexed by id - ID_PANEL_ALL, so the order must follow the identifiers and there must be a label
// for each id up to ID_PANEL_LAST.
const char* const kPanelItems[] = {"All four", "Image 1", "Image 2", "Error", "Prediction"};

wxMenu* PanelMenu() {
  wxMenu* menu = new wxMenu;
  // Radio items appended in a row form one exclusive group in wxWidgets, so a separator or another
  // kind of item between them would split the group.
  for (int id = ID_PANEL_ALL; id <= ID_PANEL_LAST; ++id)
    menu->AppendRadioItem(id, wxString(kPanelItems[id - ID_PANEL_ALL]));
  return menu;
}

// Entry i here, kOverlays[i] and OverlayItemId(i) describe the same menu item, so a new overlay
// needs an entry in both arrays, an identifier and a higher kOverlayCount.
const char* const kOverlayItems[] = {"None",   "SAD per block", "Vector length", "Work per block",
                                     "Misses", "Error against the true motion"};
const FieldMap kOverlays[] = {FieldMap::kNone, FieldMap::kSad,    FieldMap::kVectorLength,
                              FieldMap::kWork, FieldMap::kMisses, FieldMap::kTruthError};
const int kOverlayCount = 6;

// The first four items' identifiers follow each other; the misses and the
// error against the true motion came later.
int OverlayItemId(int index) {
  // Index 3 gives ID_OVERLAY_NONE + 3, index 4 the misses, and every higher index the true motion
  // error; a seventh overlay would therefore share that last identifier until it gets a case of
  // its own.
  if (index < 4) return ID_OVERLAY_NONE + index;
  return index == 4 ? ID_OVERLAY_MISSES : ID_OVERLAY_TRUTH;
}

wxMenu* OverlayMenu() {
  wxMenu* menu = new wxMenu;
  for (int i = 0; i < kOverlayCount; ++i)
    menu->AppendRadioItem(OverlayItemId(i), wxString(kOverlayItems[i]));
  return menu;
}
// The error panel's gains: around grey (1x is the error image itself), then
// the absolute difference at 1x (0), 4x (-4) and 16x (-16).
const char* const kGainItems[] = {"1x", "4x", "16x", "Absolute", "Absolute, 4x", "Absolute, 16x"};
// Runs parallel to kGainItems: entry i is the gain behind label i. The values must stay distinct,
// because SetErrorGain finds the item to tick by its gain.
const int kGains[] = {1, 4, 16, 0, -4, -16};
const int kGainCount = 6;

int GainItemId(int index) {
  // The identifiers form two runs. Indices 0 to 3 count from ID_ERROR_GAIN_1; index 4 gives
  // ID_ERROR_GAIN_ABSOLUTE_4 itself and index 5 the identifier after it.
  return index < 4 ? ID_ERROR_GAIN_1 + index : ID_ERROR_GAIN_ABSOLUTE_4 + index - 4;
}

// What a match costs, as quenby-batch's --cost: SATD needs blocks of 4 x 4
// or more, and a smaller block size refuses the run with that reason.
wxMenu* CostMenu() {
  wxMenu* menu = new wxMenu;
  menu->AppendRadioItem(ID_COST_SAD, wxString("SAD (sum of absolute differences)"));
  menu->AppendRadioItem(ID_COST_SSD, wxString("SSD (sum of squared differences)"));
  menu->AppendRadioItem(ID_COST_SATD, wxString("SATD (sum of absolute Hadamard-transformed differences)"));
  return menu;
}

wxMenu* GainMenu() {
  wxMenu* menu = new wxMenu;
  for (int i = 0; i < kGainCount; ++i) menu->AppendRadioItem(GainItemId(i), wxString(kGainItems[i]));
  return menu;
}

}  // namespace

// Finds the overlay by comparing the event's identifier with that of each item, since the
// identifiers are not one range that could be subtracted from. An identifier that matches none
// changes nothing.
void MyFrame::OnOverlay(wxCommandEvent& event) {
  for (int i = 0; i < kOverlayCount; ++i)
    if (OverlayItemId(i) == event.GetId()) SetOverlay(kOverlays[i]);
}

void MyFrame::SetOverlay(FieldMap overlay) {
  if (!m_canvas) return;
  // Noted before the canvas is told of the overlay, so that the decision to run again rests on the
  // work counts held when the request came.
  const bool workMissing = overlay == FieldMap::kWork && m_canvas->m_blockWork.empty();
  m_canvas->SetOverlay(overlay);
  // Ticks the item here as well, so that a call that did not come from the menu leaves the menu in
  // step. Checking an item from code sends no command event in wxWidgets, so this does not call
  // OnOverlay again.
  for (int i = 0; i < kOverlayCount; ++i)
    if (kOverlays[i] == overlay) GetMenuBar()->Check(OverlayItemId(i), true);
  // The work overlay needs counts that the canvas may not hold, and only another run can supply
  // them. With neither a result nor a pending run there is nothing to repeat, and just the overlay
  // is set.
  if (workMissing && (m_hasResult || RunPending())) Recompute();
}

void MyFrame::OnErrorGain(wxCommandEvent& event) {
  for (int i = 0; i < kGainCount; ++i)
    if (GainItemId(i) == event.GetId()) SetErrorGain(kGains[i]);
}

void MyFrame::SetErrorGain(int gain) {
  if (!m_canvas) return;
  m_canvas->SetErrorGain(gain);
  // Compares with the gain the canvas holds after the call, not with the argument, so the tick
  // shows what is in force. A gain that is in no entry of kGains leaves the ticks as they are.
  for (int i = 0; i < kGainCount; ++i)
    if (kGains[i] == m_canvas->m_errorGain) GetMenuBar()->Check(GainItemId(i), true);
}

void MyFrame::OnCostSurface(wxCommandEvent& event) { ShowCostSurface(event.IsChecked()); }

// Sets both the canvas and the tick from one value. When the call comes from the menu item the
// tick already has that state, and setting it again changes nothing.
void MyFrame::ShowCostSurface(bool shown) {
  if (!m_canvas) return;
  m_canvas->SetCostSurfaceShown(shown);
  GetMenuBar()->Check(ID_COST_SURFACE, shown);
}

// Turns the identifier into a panel number: ID_PANEL_ALL gives -1 for all four, the next one 0 for
// image 1, and so on up to 3 for the prediction.
void MyFrame::OnPanel(wxCommandEvent& event) { ShowPanel(event.GetId() - ID_PANEL_ALL - 1); }

void MyFrame::ShowPanel(int panel) {
  // The range is checked before the number is turned back into an identifier below; a panel of 4
  // would otherwise address an item beyond the prediction's.
  if (!m_canvas || panel < -1 || panel > 3) return;
  m_canvas->ShowPanel(panel);
  GetMenuBar()->Check(ID_PANEL_ALL + panel + 1, true);
}

void MyFrame::OnPanelTitles(wxCommandEvent&) {
  // The canvas toggles its own state and is not given the event's checked state, so the tick and
  // the canvas agree only if both start alike; BuildMenuBar starts the item ticked.
  if (m_canvas) m_canvas->TogglePanelTitles();
}

void MyFrame::OnZoom(wxCommandEvent& event) {
  if (!m_canvas) return;
  switch (event.GetId()) {
    case ID_ZOOM_IN: m_canvas->ZoomIn(); break;
    case ID_ZOOM_OUT: m_canvas->ZoomOut(); break;
    case ID_ZOOM_ACTUAL: m_canvas->ZoomToActualSize(); break;
    // ID_ZOOM_FIT has no case of its own: it, and any other identifier bound to this handler, ends
    // here.
    default: m_canvas->ZoomToFit(); break;
  }
}

// Returns true when the key was used and false when the caller should treat it as unhandled, which
// includes every key while there is no canvas.
bool MyFrame::HandleViewKey(int key) {
  if (!m_canvas) return false;
  if (key >= WXK_F1 && key <= WXK_F5) {
    // F1 gives -1, all four panels, and F2 to F5 give 0 to 3, the same numbers as OnPanel derives
    // from the menu. Going through ShowPanel keeps the menu's tick right.
    ShowPanel(key - WXK_F1 - 1);
    return true;
  }
  switch (key) {
    case '1': m_canvas->ZoomToActualSize(); return true;
    case '0': m_canvas->ZoomToFit(); return true;
    // On a US keyboard + is Shift and =, so accepting = lets the key zoom in without Shift.
    case '+': case '=': case WXK_NUMPAD_ADD: m_canvas->ZoomIn(); return true;
    case '-': case WXK_NUMPAD_SUBTRACT: m_canvas->ZoomOut(); return true;
    default: return false;
  }
}

void MyFrame::OnVectorScale(wxCommandEvent& event) {
  SetVectorScale(VectorScaleOfItem(event.GetId()));
}

void MyFrame::SetVectorScale(double scale) {
  if (!m_canvas) return;
  m_canvas->SetVectorScale(scale);
  // The exact comparison of doubles is sound here because each item's scale is 0 or a small power
  // of two. A scale that no item offers, such as 3, still reaches the canvas but moves no tick.
  for (int id = ID_VECTOR_SCALE_AUTO; id <= ID_VECTOR_SCALE_LAST; ++id)
    if (VectorScaleOfItem(id) == scale) GetMenuBar()->Check(id, true);
}

// Builds the menus, hands them to the bar and the bar to the frame, which from then on own and
// delete them. The items' enabled states come last, because UpdateResultItems finds the bar
// through GetMenuBar().
void MyFrame::BuildMenuBar() {
  wxMenu* fileMenu = new wxMenu;
  // In a label, the text after the tab is the accelerator that wxWidgets installs, and & marks the
  // letter that selects the item from the keyboard.
  fileMenu->Append(ID_OPEN_IMAGE1, wxString("Open image &1...\tCtrl+O"), wxString(),
                   wxITEM_NORMAL);
  fileMenu->Append(ID_OPEN_IMAGE2, wxString("Open image &2...\tCtrl+Shift+O"), wxString(),
                   wxITEM_NORMAL);
  fileMenu->Append(ID_OPEN_CLIP, wxString("Open clip..."), wxString(), wxITEM_NORMAL);
  fileMenu->Append(ID_OPEN_TRUE_MOTION, wxString("Open true motion..."), wxString(),
                   wxITEM_NORMAL);
  fileMenu->AppendSeparator();
  fileMenu->Append(ID_EXPORT, wxString("Export results...\tCtrl+E"), wxString(), wxITEM_NORMAL);
  fileMenu->Append(ID_SAVE_VIEW, wxString("Save view as PNG...\tCtrl+S"), wxString(),
                   wxITEM_NORMAL);
  fileMenu->Append(ID_EXPORT_VIDEO, wxString("Export video..."), wxString(), wxITEM_NORMAL);
  fileMenu->AppendSeparator();
  fileMenu->Append(ID_PLAY_IMAGES, wxString("Play the 2 images"), wxString(), wxITEM_NORMAL);
  fileMenu->Append(ID_PLAY_ERROR, wxString("Play the prediction error"), wxString(),
                   wxITEM_NORMAL);
  fileMenu->AppendSeparator();
  fileMenu->Append(ID_ABOUT, wxString("&About..."), wxString(), wxITEM_NORMAL);
  fileMenu->AppendSeparator();
  fileMenu->Append(ID_EXIT, wxString("&Exit\tCtrl+Q"), wxString(), wxITEM_NORMAL);

  wxMenu* viewMenu = new wxMenu;
  viewMenu->AppendCheckItem(ID_VECTORS, wxString("Motion vectors\tV"));
  viewMenu->AppendSeparator();
  viewMenu->Append(ID_NEXT_PAIR, wxString("Next pair\tPgDn"));
  viewMenu->Append(ID_PREVIOUS_PAIR, wxString("Previous pair\tPgUp"));
  viewMenu->Append(ID_FIRST_PAIR, wxString("First pair\tHome"));
  viewMenu->Append(ID_LAST_PAIR, wxString("Last pair\tEnd"));
  viewMenu->AppendCheckItem(ID_PLAY_CLIP, wxString("Play clip\tP"));
  viewMenu->AppendSubMenu(PlaySpeedMenu(), wxString("Play speed"));
  viewMenu->AppendCheckItem(ID_PLAY_LOOP, wxString("Loop"));
  viewMenu->AppendCheckItem(ID_CHART, wxString("Chart"));
  viewMenu->AppendSeparator();
  viewMenu->AppendSubMenu(CostMenu(), wxString("Cost"));
  viewMenu->AppendCheckItem(ID_COST_SURFACE, wxString("Cost surface"));
  viewMenu->AppendSubMenu(VectorScaleMenu(), wxString("Vector scale"));
  viewMenu->AppendCheckItem(ID_ARROWS_ALONG_MOTION, wxString("Arrows along the motion"));
  viewMenu->AppendSubMenu(OverlayMenu(), wxString("Overlay"));
  viewMenu->AppendSubMenu(GainMenu(), wxString("Error gain"));
  viewMenu->AppendSubMenu(PanelMenu(), wxString("Panel"));
  viewMenu->AppendCheckItem(ID_PANEL_TITLES, wxString("Panel titles"));
  viewMenu->Check(ID_PANEL_TITLES, true);
  viewMenu->AppendSeparator();
  // These four labels name no accelerator; their keys (+, -, 1 and 0) are taken by HandleViewKey,
  // as are F1 to F5 for the panels.
  viewMenu->Append(ID_ZOOM_IN, wxString("Zoom in"));
  viewMenu->Append(ID_ZOOM_OUT, wxString("Zoom out"));
  viewMenu->Append(ID_ZOOM_ACTUAL, wxString("Actual pixels"));
  viewMenu->Append(ID_ZOOM_FIT, wxString("Fit"));

  wxMenu* editMenu = new wxMenu;
  editMenu->Append(ID_COPY_VIEW, wxString("Copy view\tCtrl+C"));

  wxMenu* helpMenu = new wxMenu;
  helpMenu->Append(ID_KEYBOARD_HELP, wxString("Keyboard and mouse"));

  wxMenuBar* menuBar = new wxMenuBar;
  menuBar->Append(fileMenu, wxString("&File"));
  menuBar->Append(editMenu, wxString("&Edit"));
  menuBar->Append(viewMenu, wxString("&View"));
  menuBar->Append(helpMenu, wxString("&Help"));
  // Must come before the Update calls below: until the bar is attached, GetMenuBar() returns null
  // and UpdateResultItems would skip its menu items.
  SetMenuBar(menuBar);
  // Until a clip is open there is no pair to step to, and until a run
  // there is nothing to play or export.
  menuBar->Enable(ID_NEXT_PAIR, false);
  menuBar->Enable(ID_PREVIOUS_PAIR, false);
  menuBar->Enable(ID_EXPORT_VIDEO, false);
  UpdatePlayItems();
  UpdateResultItems();
}

// Brings the export and play items in line with m_hasResult, so it has to be called whenever that
// flag changes. The menu bar and the tool bar are tested separately, and the call works with
// either one absent.
void MyFrame::UpdateResultItems() {
  if (wxMenuBar* menuBar = GetMenuBar()) {
    menuBar->Enable(ID_EXPORT, m_hasResult);
    menuBar->Enable(ID_PLAY_IMAGES, m_hasResult);
    menuBar->Enable(ID_PLAY_ERROR, m_hasResult);
  }
  UpdateTruthItems();
  if (m_toolBar) {
    m_toolBar->EnableTool(ID_PLAY_IMAGES, m_hasResult);
    m_toolBar->EnableTool(ID_PLAY_ERROR, m_hasResult);
  }
}
