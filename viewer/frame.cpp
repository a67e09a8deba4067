// MyFrame: construction, event table, size handling, exit, close and about.
#include "viewer/frame.h"

#include <algorithm>

#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/scrolbar.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include "viewer/about.h"
#include "viewer/canvas.h"
#include "viewer/chart_worker.h"
#include "viewer/clip_chart.h"
#include "pipeline/clip_pairs.h"
#include "viewer/drop_target.h"
#include "viewer/first_show.h"
#include "viewer/decode_worker.h"
#include "viewer/run_worker.h"

wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
  EVT_MENU(ID_PLAY_IMAGES, MyFrame::OnPlayImages)
  EVT_MENU(ID_PLAY_ERROR, MyFrame::OnPlayError)
  EVT_MENU(ID_GRID, MyFrame::OnGrid)
  EVT_MENU(ID_UPDATE, MyFrame::OnUpdate)
  EVT_MENU(ID_OPEN_IMAGE1, MyFrame::OnOpenImage1)
  EVT_MENU(ID_OPEN_IMAGE2, MyFrame::OnOpenImage2)
  EVT_MENU(ID_EXIT, MyFrame::OnExit)
  EVT_MENU(ID_ABOUT, MyFrame::OnAbout)
  EVT_MENU(ID_VECTORS, MyFrame::OnVectors)
  EVT_MENU(ID_OPEN_CLIP, MyFrame::OnOpenClip)
  EVT_MENU(ID_EXPORT, MyFrame::OnExportResults)
  EVT_MENU(ID_NEXT_PAIR, MyFrame::OnNextPair)
  EVT_MENU(ID_PREVIOUS_PAIR, MyFrame::OnPreviousPair)
  EVT_MENU(ID_KEYBOARD_HELP, MyFrame::OnKeyboardHelp)
  EVT_MENU_RANGE(ID_VECTOR_SCALE_AUTO, ID_VECTOR_SCALE_LAST, MyFrame::OnVectorScale)
  EVT_MENU_RANGE(ID_PANEL_ALL, ID_PANEL_LAST, MyFrame::OnPanel)
  EVT_MENU(ID_PANEL_TITLES, MyFrame::OnPanelTitles)
  EVT_MENU_RANGE(ID_ZOOM_IN, ID_ZOOM_FIT, MyFrame::OnZoom)
  EVT_MENU_RANGE(ID_OVERLAY_NONE, ID_OVERLAY_LAST, MyFrame::OnOverlay)
  EVT_MENU_RANGE(ID_ERROR_GAIN_1, ID_ERROR_GAIN_LAST, MyFrame::OnErrorGain)
  EVT_MENU_RANGE(ID_ERROR_GAIN_ABSOLUTE_4, ID_ERROR_GAIN_ABSOLUTE_16, MyFrame::OnErrorGain)
  EVT_COMBOBOX(ID_BLOCK_SIZE, MyFrame::OnBlockSize)
  EVT_COMBOBOX(ID_SEARCH_RANGE, MyFrame::OnSearchRange)
  EVT_COMBOBOX(ID_METHOD, MyFrame::OnMethod)
  EVT_COMBOBOX(ID_PRECISION, MyFrame::OnPrecision)
  EVT_MENU_RANGE(ID_COST_SAD, ID_COST_SATD, MyFrame::OnCost)
  EVT_MENU(ID_COST_SURFACE, MyFrame::OnCostSurface)
  EVT_MENU(ID_OVERLAY_MISSES, MyFrame::OnOverlay)
  EVT_MENU(ID_OVERLAY_TRUTH, MyFrame::OnOverlay)
  EVT_MENU(ID_OPEN_TRUE_MOTION, MyFrame::OnOpenTrueMotion)
  EVT_MENU(ID_ARROWS_ALONG_MOTION, MyFrame::OnArrowsAlongMotion)
  EVT_MENU(ID_SAVE_VIEW, MyFrame::OnSaveView)
  EVT_MENU(ID_EXPORT_VIDEO, MyFrame::OnExportVideo)
  EVT_MENU(ID_COPY_VIEW, MyFrame::OnCopyView)
  EVT_MENU(ID_PLAY_CLIP, MyFrame::OnPlayClip)
  EVT_MENU(ID_CHART, MyFrame::OnChart)
  EVT_COMMAND_SCROLL(ID_PAIR_SLIDER, MyFrame::OnPairSlider)
  EVT_MENU(ID_FIRST_PAIR, MyFrame::OnFirstOrLastPair)
  EVT_MENU(ID_LAST_PAIR, MyFrame::OnFirstOrLastPair)
  EVT_MENU(ID_PLAY_LOOP, MyFrame::OnPlayLoop)
  EVT_MENU_RANGE(ID_PLAY_SPEED_FIRST, ID_PLAY_SPEED_LAST, MyFrame::OnPlaySpeed)
  EVT_CHAR_HOOK(MyFrame::OnCharHook)
  EVT_CLOSE(MyFrame::OnClose)
  EVT_SIZE(MyFrame::OnSize)
wxEND_EVENT_TABLE()

int RunFieldWidth(const wxWindow* statusBar) {
  int needed = 210;
  for (const char* widest :
       {"duration = 00.00s. PSNR = 00.00", "duration = 00.00s. PSNR = infinite"}) {
    // The text and the field's own padding on both sides.
    needed = std::max(needed, statusBar->GetTextExtent(wxString(widest)).x + 16);
  }
  return needed;
}

void ComputePanelSize(int clientWidth, int clientHeight, int imageWidth, int imageHeight,
                      int* panelWidth, int* panelHeight) {
  if (imageWidth <= 0 || imageHeight <= 0) return;
  const float fy = static_cast<float>(static_cast<double>(clientHeight) / (2.0 * imageHeight));
  const float fx = static_cast<float>(static_cast<double>(clientWidth) / (2.0 * imageWidth));
  const float f = fx <= fy ? fx : fy;
  *panelHeight = static_cast<int>(imageHeight * static_cast<double>(f) + 0.5);
  *panelWidth = static_cast<int>(imageWidth * static_cast<double>(f) + 0.5);
}

// Two-step creation: the fields are set before the window exists, so a size
// event sent while it is being made finds no canvas and does nothing.
MyFrame::MyFrame(const wxString& title, const wxPoint& position, const wxSize& size) {
  Create(nullptr, wxID_ANY, title, position, size, wxDEFAULT_FRAME_STYLE);

  BuildMenuBar();

  // The fifth field holds notes (an export's folder, a run's progress), the
  // sixth a heuristic's loss, the seventh a clip's "pair k of N"; none has
  // a width until there is a text.
  CreateStatusBar(7, wxSTB_DEFAULT_STYLE, 0);
  m_pairSlider = new wxScrollBar(GetStatusBar(), ID_PAIR_SLIDER, wxDefaultPosition,
                                 wxSize(kPairSliderWidth, -1), wxSB_HORIZONTAL);
  m_pairSlider->SetToolTip(wxString("The clip's pair shown: click or drag to jump"));
  m_pairSlider->Hide();
  GetStatusBar()->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    PlacePairSlider();
  });
  FitStatusWidths();
  // Menu and tool help would go to field 0, which has no width: the toolkit
  // then draws into an invalid rectangle.
  SetStatusBarPane(-1);

  m_canvas = new MyCanvas(this, wxID_ANY, wxDefaultPosition, wxDefaultSize);
  m_canvas->SetDropTarget(new ImageDropTarget(this));
  m_image1Loaded = false;
  m_image2Loaded = false;
  m_sizesIncompatible = false;
  m_blockSizeValue = 8;
  m_searchRangeValue = 8;

  BuildToolBar();
  // Where the theme makes the tool bar wider than the frame, widen the frame
  // rather than hide the play tools behind the tool bar's overflow menu. The
  // best size leaves out the tool bar's own padding; 24 pixels cover it.
  const int toolBarWidth = m_toolBar->GetBestSize().x + 24 + GetSize().x - GetClientSize().x;
  if (toolBarWidth > GetSize().x) SetSize(toolBarWidth, -1);
  Centre(wxBOTH);
}

// The worker thread ends before the window it reports to.
MyFrame::~MyFrame() {
  m_chartWorker.reset();
  m_playing = false;
  m_playTimer.reset();
  StopRuns();
  if (m_export.valid()) m_export.wait();
}

bool MyFrame::Show(bool show) {
  if (show) GiveFirstAllocation(this);
  return wxFrame::Show(show);
}

void MyFrame::OnSize(wxSizeEvent&) {
  if (!m_canvas) return;
  int clientWidth = 0;
  int clientHeight = 0;
  GetClientSize(&clientWidth, &clientHeight);
  // The chart, when shown, takes the bottom of the client area.
  const int chartHeight = ChartHeight(clientHeight);
  clientHeight -= chartHeight;
  if (m_image1Loaded)
    ComputePanelSize(clientWidth, clientHeight, m_canvas->m_width1, m_canvas->m_height1,
                     &m_canvas->m_panelWidth, &m_canvas->m_panelHeight);
  else
    ComputePanelSize(clientWidth, clientHeight, m_canvas->m_width2, m_canvas->m_height2,
                     &m_canvas->m_panelWidth, &m_canvas->m_panelHeight);
  GetClientSize(&clientWidth, &clientHeight);
  clientHeight -= ChartHeight(clientHeight);
  m_canvas->SetSize(-1, -1, clientWidth, clientHeight, wxSIZE_USE_EXISTING);
  if (ChartShown()) m_chart->SetSize(0, clientHeight, clientWidth, chartHeight);
  m_canvas->Refresh(true);
}

void MyFrame::OnExit(wxCommandEvent&) { Close(true); }

// The menu's V, Page Down and Page Up are plain-key accelerators, which
// the toolkit never sees while the canvas has the focus (it takes every
// key), so the keys are caught here first, wherever the focus is.
void MyFrame::OnCharHook(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if (event.GetModifiers() == wxMOD_NONE) {
    if (key == 'V' || key == 'v') {
      ToggleVectors();
      return;
    }
    if ((key == WXK_PAGEDOWN || key == WXK_PAGEUP) && m_clip) {
      StepClip(key == WXK_PAGEDOWN ? 1 : -1);
      return;
    }
    if ((key == WXK_HOME || key == WXK_END) && m_clip) {
      ShowClipPair(key == WXK_HOME ? 0 : m_clipPairCount - 1);
      return;
    }
    if ((key == 'P' || key == 'p') && m_clip) {
      if (m_playing)
        PauseClip();
      else
        PlayClip();
      return;
    }
    if (HandleViewKey(key)) return;
  }
  event.Skip();
}

void MyFrame::OnClose(wxCloseEvent& event) {
  // A decode in flight cannot be stopped part-way: the window goes at once
  // rather than stand frozen while the worker finishes it.
  if (m_decodePending) Hide();
  m_chartWorker.reset();
  StopRuns();
  if (m_canvas) {
    delete m_canvas;
    m_canvas = nullptr;
  }
  event.Skip();
}

void MyFrame::OnAbout(wxCommandEvent&) {
  wxMessageBox(wxString::FromUTF8(AboutText()), GetTitle(), wxOK | wxICON_INFORMATION, nullptr);
}

void MyFrame::OnKeyboardHelp(wxCommandEvent&) {
  wxMessageBox(wxString::FromUTF8(KeyboardAndMouseText().c_str()), wxString("Keyboard and mouse"),
               wxOK | wxICON_INFORMATION, this);
}

void MyFrame::ShowNote(const wxString& note) {
  const int noteField = 4;
  SetFittedStatusText(note, noteField);
}

// Text set on a field without width makes the toolkit draw into an invalid
// rectangle: a text is cleared while its field still has its width, and set
// once the field has one.
void MyFrame::SetFittedStatusText(const wxString& text, int field) {
  if (text.empty()) SetStatusText(text, field);
  FitStatusWidths(field, text);
  if (!text.empty()) SetStatusText(text, field);
}

void MyFrame::FitStatusWidths(int field, const wxString& text) {
  wxStatusBar* statusBar = GetStatusBar();
  const auto widthOf = [&](int shownField) {
    const wxString shown = shownField == field ? text : statusBar->GetStatusText(shownField);
    return shown.empty() ? 0 : statusBar->GetTextExtent(shown).x + 24;
  };
  const int slider = m_pairSlider && m_pairSlider->IsShown() ? kPairSliderWidth + 8 : 0;
  int widths[7] = {0,          RunFieldWidth(statusBar), -1, -1, widthOf(4), widthOf(5),
                   widthOf(6) + slider};
  // The last field with a width also holds the size grip.
  const int gripRoom = 24;
  for (int last = 6; last >= 4; --last)
    if (widths[last] != 0) {
      widths[last] += gripRoom;
      break;
    }
  SetStatusWidths(7, widths);
  PlacePairSlider();
}
