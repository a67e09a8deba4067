// MyFrame: the chart over the clip below the panels, and the figures found
// for it in the background.
#include <algorithm>

#include <wx/menu.h>

#include "pipeline/clip_pairs.h"
#include "viewer/canvas.h"
#include "viewer/chart_worker.h"
#include "viewer/clip_chart.h"
#include "viewer/frame.h"

namespace {

const int kChartHeight = 180;

}  // namespace

// A hidden chart takes no height at all. A client height of 300 gives min(180, 150) = 150, and one
// of 500 gives the full 180.
int MyFrame::ChartHeight(int clientHeight) const {
  if (!ChartShown()) return 0;
  // The panels keep at least half of the window.
  return std::min(kChartHeight, clientHeight / 2);
}

bool MyFrame::ChartShown() const { return m_chart && m_chart->IsShown(); }

void MyFrame::OnChart(wxCommandEvent& event) { ShowChart(event.IsChecked()); }

void MyFrame::ShowChart(bool shown) {
  if (!m_canvas) return;
  if (shown && !m_chart) {
    // The chart is made the first time it is shown. Its callback hands the keyboard focus back to
    // the canvas after it asks for the chosen pair.
    m_chart = new ClipChart(this, [this](int pair) {
      ShowClipPair(pair);
      ReturnFocusToCanvas();
    });
    m_chart->Hide();
  }
  if (m_chart) m_chart->Show(shown);
  GetMenuBar()->Check(ID_CHART, shown);
  // This comes after Show, because UpdateChart asks ChartShown whether to fill the chart or to
  // stop its worker.
  UpdateChart();
  wxSizeEvent size;
  OnSize(size);
}

void MyFrame::UpdateChart() {
  if (!ChartShown() || !m_clip) {
    if (m_chartWorker) m_chartWorker->Stop();
    if (m_chart) {
      m_chart->Reset(0, false);
      m_chart->SetNote(wxString());
    }
    return;
  }
  // The subject holds everything the figures depend on, so comparing it with the worker's tells
  // whether they still hold. A step to another pair leaves it equal and only moves the mark. The
  // point count is compared too, because hiding the chart empties it with Reset(0, false).
  ChartSubject subject;
  subject.clip = m_clip->Path();
  subject.options = m_rawClipSize;
  subject.parameters.blockSize = m_blockSizeValue;
  subject.parameters.searchRange = m_searchRangeValue;
  subject.parameters.method = m_canvas->m_method;
  m_chart->SetCurrentPair(m_clipPair);
  if (!m_chartWorker)
    m_chartWorker = std::make_unique<ChartWorker>([this] { CallAfter([this] { TakeChartPoints(); }); });
  else if (m_chartWorker->Subject() == subject && m_chart->Points().size() ==
                                                      static_cast<size_t>(m_clipPairCount))
    return;
  m_chart->Reset(m_clipPairCount, subject.parameters.method != SearchMethod::kExact);
  m_chartWorker->Start(subject);
  TakeChartPoints();
}

// Runs on the window's thread, through CallAfter when the worker calls. The note is counted from
// the chart after the new points are in.
void MyFrame::TakeChartPoints() {
  if (!m_chart || !m_chartWorker) return;
  m_chart->Add(m_chartWorker->Take());
  const int known = m_chart->KnownPairs();
  const int count = static_cast<int>(m_chart->Points().size());
  const std::string problem = m_chartWorker->Problem();
  if (!problem.empty())
    m_chart->SetNote(wxString::Format("chart: %d of %d pairs; stopped: ", known, count) +
                     wxString::FromUTF8(problem));
  else if (known < count)
    m_chart->SetNote(wxString::Format("chart: %d of %d pairs...", known, count));
  else
    m_chart->SetNote(wxString::Format("chart: all %d pairs", count));
}
