// MyFrame: the tool bar, its parameter combo boxes (block size, search
// range, method), the grid tool and the method's loss.
#include <algorithm>
#include <string>
#include <vector>

#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/artprov.h>
#include <wx/toolbar.h>

#include "pipeline/method_loss.h"
#include "pipeline/pipeline.h"
#include "resources/resources.h"
#include "viewer/canvas.h"
#include "pipeline/clip_pairs.h"
#include "viewer/frame.h"
#include "viewer/parameters.h"

namespace {

// A read-only combo box on entry 0. The width is a minimum: themes whose
// drop-down button or font is larger get what the longest entry needs,
// rather than a clipped label.
wxComboBox* NewParameterCombo(wxToolBar* toolBar, int id, int width,
                              const char* const* labels, int count) {
  // Each label is copied into a wxString, so the caller's array need only live until this call
  // returns.
  wxArrayString entries;
  for (int i = 0; i < count; ++i) entries.Add(wxString(labels[i]));
  wxComboBox* combo = new wxComboBox(toolBar, id, wxString(), wxDefaultPosition, wxDefaultSize,
                                     entries, wxCB_READONLY);
  combo->SetSize(wxSize(std::max(width, combo->GetBestSize().x), -1));
  // A combo box created with an empty value shows nothing until an entry is selected. SetSelection
  // raises no command event, so filling the box does not run a handler.
  combo->SetSelection(0);
  return combo;
}

// "exact", then every heuristic, as quenby-batch --method names them.
wxComboBox* NewMethodCombo(wxToolBar* toolBar) {
  // Entry 0 is the exact search and entry i is heuristic i - 1. ChoiceForMethod and
  // MethodForChoice rely on this numbering, so a change of order here has to be made in both of
  // them too.
  std::vector<const char*> names{SearchMethodName(SearchMethod::kExact)};
  for (SearchMethod method : HeuristicMethods()) names.push_back(SearchMethodName(method));
  wxComboBox* combo = NewParameterCombo(toolBar, ID_METHOD, 80, names.data(),
                                        static_cast<int>(names.size()));
  wxString tip("Method: the exact search, or a fast heuristic measured against it");
  // The same order as the entries, so the tooltip explains the methods line by line as the list
  // shows them.
  std::vector<SearchMethod> methods{SearchMethod::kExact};
  for (SearchMethod method : HeuristicMethods()) methods.push_back(method);
  for (SearchMethod method : methods)
    tip += wxString::Format("\n%s: %s", SearchMethodName(method), SearchMethodTitle(method));
  combo->SetToolTip(tip);
  return combo;
}

// The combo box's entry of a method: its place in the list above.
int ChoiceForMethod(SearchMethod method) {
  const std::vector<SearchMethod>& heuristics = HeuristicMethods();
  const auto found = std::find(heuristics.begin(), heuristics.end(), method);
  // The 1 added skips the entry for "exact": the second heuristic is at offset 1 and so gets entry
  // 2. A method that is not among the heuristics, the exact search included, gives entry 0.
  return found == heuristics.end() ? 0 : 1 + static_cast<int>(found - heuristics.begin());
}

// The inverse of ChoiceForMethod. With three heuristics, entries 1 to 3 map to heuristics[0] to
// heuristics[2]; entry 0, an index past the end and the -1 of an empty selection all give the
// exact search.
SearchMethod MethodForChoice(int index) {
  const std::vector<SearchMethod>& heuristics = HeuristicMethods();
  return index >= 1 && index <= static_cast<int>(heuristics.size()) ? heuristics[index - 1]
                                                                    : SearchMethod::kExact;
}

// The Precision combo box's entries, in the order of its labels.
const quenby::Precision kPrecisions[] = {quenby::Precision::full, quenby::Precision::half,
                                         quenby::Precision::quarter};
// Runs parallel to kPrecisions: the same position must mean the same precision in both. The length
// 3 is also written out in NewPrecisionCombo, ChoiceForPrecision and OnPrecision, so a new entry
// has to reach all of them.
const char* const kPrecisionLabels[] = {"full pixel", "half pixel", "quarter pixel"};

wxComboBox* NewPrecisionCombo(wxToolBar* toolBar) {
  wxComboBox* combo = NewParameterCombo(toolBar, ID_PRECISION, 110, kPrecisionLabels, 3);
  combo->SetToolTip(wxString(
      "Precision: whole pixels, or the exact search over every half- or quarter-pixel "
      "position (H.264 interpolation); a heuristic is refined the codec's way"));
  return combo;
}

// A precision missing from the table falls back to entry 0, full pixel.
int ChoiceForPrecision(quenby::Precision precision) {
  for (int i = 0; i < 3; ++i)
    if (kPrecisions[i] == precision) return i;
  return 0;
}

const int kLossField = 5;

}  // namespace

// Can run again on a frame that already has a tool bar: the old one is replaced and its window
// style carried over. The combo boxes are children of the tool bar and are destroyed with it, so
// their member pointers are assigned afresh below.
void MyFrame::BuildToolBar() {
  m_toolBar = GetToolBar();
  long style = m_toolBar ? m_toolBar->GetWindowStyle() : (wxTB_FLAT | wxTB_DOCKABLE | wxTB_TEXT);
  style |= wxTB_HORZ_LAYOUT | wxTB_TEXT;
  // CreateToolBar expects a frame without a tool bar, so the old one is deleted and the frame's
  // pointer cleared first. The style had to be read before this.
  if (m_toolBar) delete m_toolBar;
  SetToolBar(nullptr);
  m_toolBar = CreateToolBar(style, ID_TOOLBAR);

  const wxBitmap load1 = LoadBitmapResource("IDB_LOAD1");
  const wxBitmap load2 = LoadBitmapResource("IDB_LOAD2");
  const wxBitmap motion = LoadBitmapResource("IDB_MOTION");
  const wxBitmap error = LoadBitmapResource("IDB_ERROR");
  const wxBitmap grid = LoadBitmapResource("IDB_GRID");
  // The size is set before the tools are laid out by Realize, and matches the 20 x 20 asked of the
  // art provider for the Play tool.
  m_toolBar->SetToolBitmapSize(wxSize(20, 20));

  m_toolBar->AddTool(ID_OPEN_IMAGE1, wxString("Image 1"), load1, wxString("Open image 1"),
                     wxITEM_NORMAL);
  m_toolBar->AddTool(ID_OPEN_IMAGE2, wxString("Image 2"), load2, wxString("Open image 2"),
                     wxITEM_NORMAL);
  m_toolBar->AddSeparator();

  m_blockSizeCombo = NewParameterCombo(m_toolBar, ID_BLOCK_SIZE, 90, kBlockSizeLabels,
                                       kBlockSizeChoices);
  // AddControl requires a control whose parent is this tool bar, which is why the helpers take it
  // as an argument.
  m_toolBar->AddControl(m_blockSizeCombo);
  m_searchRangeCombo = NewParameterCombo(m_toolBar, ID_SEARCH_RANGE, 120, kSearchRangeLabels,
                                         kSearchRangeChoices);
  m_toolBar->AddControl(m_searchRangeCombo);
  m_methodCombo = NewMethodCombo(m_toolBar);
  m_toolBar->AddControl(m_methodCombo);
  m_precisionCombo = NewPrecisionCombo(m_toolBar);
  m_toolBar->AddControl(m_precisionCombo);
  m_toolBar->AddSeparator();

  m_toolBar->AddTool(ID_GRID, wxString("Grid"), grid, wxString("Display the block grid"),
                     wxITEM_CHECK);
  m_toolBar->AddTool(ID_PLAY_IMAGES, wxString("Motion"), motion, wxString("Play the 2 images"),
                     wxITEM_NORMAL);
  m_toolBar->AddTool(ID_PLAY_ERROR, wxString("Error"), error,
                     wxString("Play the prediction error"), wxITEM_NORMAL);
  m_toolBar->AddTool(ID_VECTORS, wxString("Vectors"), LoadBitmapResource("IDB_VECTORS"),
                     wxString("Display the motion vectors"), wxITEM_CHECK);
  m_toolBar->AddSeparator();
  m_toolBar->AddTool(ID_PLAY_CLIP, wxString("Play"),
                     wxArtProvider::GetBitmap(wxART_GO_FORWARD, wxART_TOOLBAR, wxSize(20, 20)),
                     wxString("Play the clip (P)"), wxITEM_CHECK);
  // Tools and controls added above are laid out only by Realize, so it follows the last of them.
  m_toolBar->Realize();
  UpdatePlayItems();
  UpdateResultItems();

  SetIcon(LoadIconResource("IDI_APPLICATION"));
}

// After a choice on the tool bar the keys go back to the canvas: Page Down
// steps the clip, the arrows move the selection, rather than change the
// combo box last used.
void MyFrame::ReturnFocusToCanvas() {
  if (m_canvas) m_canvas->SetFocus();
}

void MyFrame::OnBlockSize(wxCommandEvent&) {
  // Only the block size comes from the combo box; the search range is the value in use, since
  // SetParameters checks and applies the two as a pair.
  SetParameters(BlockSizeForChoice(m_blockSizeCombo->GetSelection()), m_searchRangeValue);
  ReturnFocusToCanvas();
}

void MyFrame::OnSearchRange(wxCommandEvent&) {
  SetParameters(m_blockSizeValue, SearchRangeForChoice(m_searchRangeCombo->GetSelection()));
  ReturnFocusToCanvas();
}

// Applies both values or neither. The checks run in turn and the first problem found is the one
// reported; the members and the canvas are touched only after all have passed. Returns false on a
// refusal, and also, without a message, when there is no canvas.
bool MyFrame::SetParameters(int blockSize, int searchRange) {
  if (!m_canvas) return false;
  RunParameters parameters;
  parameters.blockSize = blockSize;
  parameters.searchRange = searchRange;
  std::string problem;
  // A null result means no problem. It must not be assigned to the std::string, hence the test.
  if (const char* refused = RunParameterProblem(parameters)) problem = refused;
  if (problem.empty()) problem = UnofferedParameterProblem(blockSize, searchRange);
  if (problem.empty()) problem = m_canvas->MemoryProblem(blockSize);
  if (!problem.empty()) {
    // The combo boxes go back to the values still in use.
    m_blockSizeCombo->SetSelection(ChoiceForBlockSize(m_blockSizeValue));
    m_searchRangeCombo->SetSelection(ChoiceForSearchRange(m_searchRangeValue));
    // Names the refused values, not those in use: block size 8 with range 16 reads "8 x 8 blocks,
    // +/- 16".
    ReportFailure("run with", wxString::Format("%d x %d blocks, +/- %d", blockSize, blockSize,
                                               searchRange),
                  wxString::FromUTF8(problem));
    return false;
  }
  m_blockSizeValue = blockSize;
  m_searchRangeValue = searchRange;
  // Needed when the values did not come from the combo boxes. Since SetSelection raises no event,
  // this does not call back into OnBlockSize or OnSearchRange.
  m_blockSizeCombo->SetSelection(ChoiceForBlockSize(blockSize));
  m_searchRangeCombo->SetSelection(ChoiceForSearchRange(searchRange));
  // The canvas gets both values before the single Recompute, so no run mixes a new block size with
  // an old search range.
  m_canvas->SetBlockSize(blockSize);
  m_canvas->SetSearchRange(searchRange);
  Recompute();
  return true;
}

void MyFrame::OnMethod(wxCommandEvent&) {
  SetMethod(MethodForChoice(m_methodCombo->GetSelection()));
  ReturnFocusToCanvas();
}

// Keeps the combo box in step with the method, whoever calls, then recomputes. Without a canvas
// nothing changes, the combo box included.
void MyFrame::SetMethod(SearchMethod method) {
  if (!m_canvas) return;
  m_methodCombo->SetSelection(ChoiceForMethod(method));
  m_canvas->SetMethod(method);
  Recompute();
}

void MyFrame::OnPrecision(wxCommandEvent&) {
  const int choice = m_precisionCombo->GetSelection();
  // GetSelection gives -1 when nothing is selected; that, like any index outside the table, is
  // taken as full pixel.
  SetPrecision(kPrecisions[choice >= 0 && choice < 3 ? choice : 0]);
  ReturnFocusToCanvas();
}

void MyFrame::SetPrecision(quenby::Precision precision) {
  if (!m_canvas) return;
  m_precisionCombo->SetSelection(ChoiceForPrecision(precision));
  m_canvas->SetPrecision(precision);
  Recompute();
}

// View > Cost's items, in the order of their ids.
const quenby::Cost kCosts[] = {quenby::Cost::sad, quenby::Cost::ssd, quenby::Cost::satd};

void MyFrame::OnCost(wxCommandEvent& event) {
  // The ids of the cost items must be consecutive from ID_COST_SAD: ID_COST_SAD + 2 gives item 2,
  // satd. An id outside the three falls back to sad.
  const int item = event.GetId() - ID_COST_SAD;
  SetCost(kCosts[item >= 0 && item < 3 ? item : 0]);
}

void MyFrame::SetCost(quenby::Cost cost) {
  if (!m_canvas) return;
  // The item's id is derived from the enum's numeric value, while OnCost goes through kCosts. The
  // two agree only as long as the enum numbers its costs from 0 in the order of that table.
  if (wxMenuBar* menuBar = GetMenuBar())
    menuBar->Check(ID_COST_SAD + static_cast<int>(cost), true);
  m_canvas->SetCost(cost);
  Recompute();
}

void MyFrame::ShowMethodLoss() {
  // The loss is read only when there is a result and a method check that is not empty; otherwise
  // an empty text clears what an earlier run left in the field.
  const bool shown = m_hasResult && m_canvas && !m_canvas->m_methodCheck.empty();
  const std::string loss = shown ? MethodLossText(m_canvas->m_methodCheck.loss) : std::string();
  SetFittedStatusText(wxString::FromUTF8(loss), kLossField);
}

void MyFrame::OnGrid(wxCommandEvent&) { m_canvas->ToggleGrid(); }

void MyFrame::OnVectors(wxCommandEvent&) { ToggleVectors(); }

void MyFrame::ToggleVectors() {
  if (!m_canvas) return;
  // The canvas holds the state. It is flipped first and then read back, so the tool and the menu
  // item follow it even if they had drifted apart.
  m_canvas->ToggleVectors();
  // The tool, the menu item and the key each toggle only themselves.
  const bool shown = m_canvas->m_showVectors;
  // Despite its name, ToggleTool sets the given state rather than flipping it, so a tool that a
  // click has already pressed stays pressed.
  m_toolBar->ToggleTool(ID_VECTORS, shown);
  GetMenuBar()->Check(ID_VECTORS, shown);
}
