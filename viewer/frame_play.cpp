// MyFrame: a clip played with its motion, pair after pair, at its frame
// rate or as fast as the search runs; the pair slider and the first and
// last pair.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <wx/menu.h>
#include <wx/scrolbar.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include "pipeline/method_comparison.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"

namespace {

// View > Play speed's items: a share of the clip's frame rate, 0 as fast as it runs.
const double kPlaySpeeds[] = {0.25, 0.5, 1.0, 0.0};
const double kUndeclaredFrameRate = 25.0;

}  // namespace

double MyFrame::PlayInterval() const {
  if (!(m_playSpeed > 0.0)) return 0.0;
  const double rate = m_clipFrameRate > 0.0 ? m_clipFrameRate : kUndeclaredFrameRate;
  return 1.0 / (rate * m_playSpeed);
}

bool MyFrame::PlayClip() {
  if (!m_clip || !m_canvas) return false;
  m_playing = true;
  if (!m_playTimer) {
    m_playTimer = std::make_unique<wxTimer>();
    m_playTimer->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { PlayStep(); });
  }
  UpdatePlayItems();
  // From the start again once the end is shown.
  if (m_clipPair + 1 >= m_clipPairCount && !RunPending() && !DecodePending()) {
    m_playStepAt = std::chrono::steady_clock::now();
    ShowClipPair(0);
    return true;
  }
  m_playStepAt = std::chrono::steady_clock::now();
  SchedulePlayStep();
  return true;
}

void MyFrame::PauseClip() {
  m_playing = false;
  if (m_canvas) m_canvas->ReleaseView();
  if (m_playTimer) m_playTimer->Stop();
  m_playCarry.reset();
  UpdatePlayItems();
}

void MyFrame::SetPlaySpeed(double speed) {
  const double* known = std::find(std::begin(kPlaySpeeds), std::end(kPlaySpeeds), speed);
  if (known == std::end(kPlaySpeeds)) return;
  m_playSpeed = speed;
  if (wxMenuBar* menuBar = GetMenuBar())
    menuBar->Check(ID_PLAY_SPEED_FIRST + static_cast<int>(known - std::begin(kPlaySpeeds)), true);
}

void MyFrame::SetPlayLoop(bool loop) {
  m_playLoop = loop;
  if (wxMenuBar* menuBar = GetMenuBar()) menuBar->Check(ID_PLAY_LOOP, loop);
}

// The next pair once the pace allows, measured from when the pair shown
// was asked for: a slow search shows each pair as soon as it is done.
void MyFrame::SchedulePlayStep() {
  if (!m_playing || !m_playTimer || RunPending() || DecodePending()) return;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - m_playStepAt).count();
  const int wait = static_cast<int>(std::ceil(std::max(0.0, PlayInterval() - elapsed) * 1000.0));
  m_playTimer->StartOnce(std::max(1, wait));
}

bool MyFrame::PlayStep() {
  if (!m_playing || !m_clip) return false;
  // Never a second pair on its way: the shown run schedules the next step.
  if (RunPending() || DecodePending()) return false;
  int next = m_clipPair + 1;
  if (next >= m_clipPairCount) {
    if (!m_playLoop) {
      PauseClip();
      return false;
    }
    next = 0;
  }
  m_playStepAt = std::chrono::steady_clock::now();
  return ShowClipPair(next);
}

wxString MyFrame::PairPositionText() const {
  if (!m_clip || m_clipPair < 0) return wxString();
  return wxString::Format("pair %d of %d", m_clipPair + 1, m_clipPairCount);
}

void MyFrame::UpdatePlayItems() {
  const bool clip = m_clip != nullptr;
  if (wxMenuBar* menuBar = GetMenuBar()) {
    menuBar->Enable(ID_PLAY_CLIP, clip);
    menuBar->Check(ID_PLAY_CLIP, m_playing);
    menuBar->Enable(ID_FIRST_PAIR, clip && m_clipPair > 0);
    menuBar->Enable(ID_LAST_PAIR, clip && m_clipPair + 1 < m_clipPairCount);
  }
  if (m_toolBar) {
    m_toolBar->EnableTool(ID_PLAY_CLIP, clip);
    m_toolBar->ToggleTool(ID_PLAY_CLIP, m_playing);
    m_toolBar->SetToolShortHelp(ID_PLAY_CLIP, m_playing ? wxString("Pause (P)")
                                                        : wxString("Play the clip (P)"));
  }
  if (m_pairSlider) {
    m_pairSlider->Show(clip);
    m_pairSlider->Enable(clip && m_clipPairCount > 1);
    if (clip) m_pairSlider->SetScrollbar(std::max(0, m_clipPair), 1, m_clipPairCount, 1);
  }
}

void MyFrame::PlacePairSlider() {
  wxStatusBar* statusBar = GetStatusBar();
  if (!m_pairSlider || !statusBar || !m_pairSlider->IsShown()) return;
  const int pairField = 6;
  wxRect field;
  if (!statusBar->GetFieldRect(pairField, field)) return;
  // After the text, short of the size grip.
  const int height = std::min(field.height, m_pairSlider->GetBestSize().y);
  m_pairSlider->SetSize(field.GetRight() - 24 - kPairSliderWidth,
                        field.y + (field.height - height) / 2, kPairSliderWidth, height);
}

void MyFrame::OnPlayClip(wxCommandEvent&) {
  if (m_playing)
    PauseClip();
  else
    PlayClip();
  ReturnFocusToCanvas();
}

void MyFrame::OnPairSlider(wxScrollEvent& event) {
  // The pair asked for last, not the one shown, when a drag is ahead of it.
  if (event.GetPosition() != (m_requestedPair >= 0 ? m_requestedPair : m_clipPair))
    ShowClipPair(event.GetPosition());
  ReturnFocusToCanvas();
}

void MyFrame::OnFirstOrLastPair(wxCommandEvent& event) {
  ShowClipPair(event.GetId() == ID_FIRST_PAIR ? 0 : m_clipPairCount - 1);
}

void MyFrame::OnPlayLoop(wxCommandEvent& event) { SetPlayLoop(event.IsChecked()); }

void MyFrame::OnPlaySpeed(wxCommandEvent& event) {
  const int index = event.GetId() - ID_PLAY_SPEED_FIRST;
  if (index >= 0 && index < static_cast<int>(std::size(kPlaySpeeds))) SetPlaySpeed(kPlaySpeeds[index]);
}

wxMenu* PlaySpeedMenu() {
  wxMenu* menu = new wxMenu;
  const char* const names[] = {"0.25x", "0.5x", "1x (the clip's frame rate)", "As fast as it runs"};
  for (int i = 0; i < static_cast<int>(std::size(kPlaySpeeds)); ++i)
    menu->AppendRadioItem(ID_PLAY_SPEED_FIRST + i, wxString(names[i]));
  menu->Check(ID_PLAY_SPEED_FIRST + 2, true);
  return menu;
}
