/*
 * Plots a clip's figures as they arrive and turns clicks into pair numbers. Reset sizes the array
 * of empty slots and must come before Add, which drops points outside it; the setters only store
 * state and ask for a repaint. Draw rebuilds the whole picture from that state, strip by strip.
 * PairAt and PairX share PlotRect, so clicks, curves and the current pair's marker agree on where
 * a pair lies.
 */
#include "viewer/clip_chart.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

namespace {

const int kLeftMargin = 70;   // the strips' names and ranges
const int kRightMargin = 8;
const int kNoteHeight = 16;
const wxColour kUnknown(225, 225, 225);
const wxColour kKnown(250, 250, 250);
const wxColour kMethodColour(0, 90, 200);
const wxColour kExactColour(120, 120, 120);
const wxColour kMarkerColour(220, 0, 0);

bool Finite(double v) { return std::isfinite(v); }

// A PSNR as plotted: none without error at all.
double PsnrValue(double psnr) {
  // NaN stands for no value: DrawStrip leaves it out of the scale and breaks the line there, so
  // one infinite PSNR cannot flatten the others.
  return psnr < 0.0 || !Finite(psnr) ? std::numeric_limits<double>::quiet_NaN() : psnr;
}

}  // namespace

ClipChart::ClipChart(wxWindow* parent, std::function<void(int)> jump)
    : wxPanel(parent, wxID_ANY), m_jump(std::move(jump)) {
  // wxAutoBufferedPaintDC requires this style; Draw clears the whole area itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &ClipChart::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &ClipChart::OnClick, this);
}

void ClipChart::Reset(int pairs, bool heuristic) {
  // A negative count gives an empty chart. The old figures go, but the current pair and the note
  // stay as they were.
  m_points.assign(static_cast<size_t>(std::max(0, pairs)), std::nullopt);
  m_heuristic = heuristic;
  Refresh(false);
}

void ClipChart::Add(const std::vector<ChartPoint>& points) {
  for (const ChartPoint& point : points)
    if (point.figures.pair >= 0 && point.figures.pair < static_cast<int>(m_points.size()))
      m_points[point.figures.pair] = point;
  if (!points.empty()) Refresh(false);
}

void ClipChart::SetCurrentPair(int pair) {
  if (pair == m_current) return;
  m_current = pair;
  Refresh(false);
}

void ClipChart::SetNote(const wxString& note) {
  if (note == m_note) return;
  m_note = note;
  Refresh(false);
}

int ClipChart::KnownPairs() const {
  return static_cast<int>(std::count_if(m_points.begin(), m_points.end(),
                                        [](const auto& p) { return p.has_value(); }));
}

wxRect ClipChart::PlotRect() const {
  const wxSize size = GetClientSize();
  return wxRect(kLeftMargin, 2, std::max(0, size.x - kLeftMargin - kRightMargin),
                std::max(0, size.y - kNoteHeight - 4));
}

int ClipChart::PairAt(int x) const {
  const wxRect plot = PlotRect();
  if (m_points.empty() || plot.width <= 0 || x < plot.x || x > plot.GetRight()) return -1;
  // Rounds down: with 300 pixels and 3 pairs, an offset of 150 gives pair 1, and PairX(1) leads
  // back to offset 150.
  const int pair = (x - plot.x) * static_cast<int>(m_points.size()) / plot.width;
  return std::clamp(pair, 0, static_cast<int>(m_points.size()) - 1);
}

int ClipChart::PairX(int pair) const {
  const wxRect plot = PlotRect();
  if (m_points.empty()) return plot.x;
  return plot.x + static_cast<int>((pair + 0.5) * plot.width / m_points.size());
}

void ClipChart::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  Draw(dc);
}

void ClipChart::OnClick(wxMouseEvent& event) {
  const int pair = PairAt(event.GetX());
  if (pair >= 0 && m_jump) m_jump(pair);
}

void ClipChart::Draw(wxDC& dc) {
  const wxSize size = dc.GetSize();
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  wxFont font = dc.GetFont().IsOk() ? dc.GetFont() : *wxNORMAL_FONT;
  font.SetPointSize(std::max(6, font.GetPointSize() - 2));
  dc.SetFont(font);
  const wxRect plot = PlotRect();
  // 30 pixels leave each strip at least 10, so the height less 6 that DrawStrip scales by stays
  // positive.
  if (m_points.empty() || plot.width <= 0 || plot.height < 30) {
    dc.SetTextForeground(wxColour(100, 100, 100));
    dc.DrawText(m_note.empty() ? wxString("chart: open a clip") : m_note, 4,
                size.y - kNoteHeight);
    return;
  }
  // The background says which pairs are known: white known, grey still to come.
  const int count = static_cast<int>(m_points.size());
  dc.SetPen(*wxTRANSPARENT_PEN);
  for (int k = 0; k < count; ++k) {
    // Both edges are computed from k, so rounding leaves no gaps: 100 pixels for 3 pairs split at
    // 0, 33, 66 and 100. With more pairs than pixels a bar can come out empty and is widened to 1.
    const int left = plot.x + k * plot.width / count;
    const int right = plot.x + (k + 1) * plot.width / count;
    dc.SetBrush(wxBrush(m_points[k] ? kKnown : kUnknown));
    dc.DrawRectangle(left, plot.y, std::max(1, right - left), plot.height);
  }
  const int strip = plot.height / 3;
  std::vector<std::function<double(const ChartPoint&)>> psnr{
      [](const ChartPoint& p) { return PsnrValue(p.figures.psnr); }};
  std::vector<wxColour> psnrColours{kMethodColour};
  if (m_heuristic) {
    // Put first so that the method's line is drawn over the exact one; the colour goes to the same
    // index, since DrawStrip matches the two lists by position.
    psnr.insert(psnr.begin(), [](const ChartPoint& p) { return PsnrValue(p.exactPsnr); });
    psnrColours.insert(psnrColours.begin(), kExactColour);
  }
  DrawStrip(dc, wxRect(plot.x, plot.y, plot.width, strip),
            m_heuristic ? wxString("PSNR dB\n(grey: exact)") : wxString("PSNR dB"), psnr,
            psnrColours);
  DrawStrip(dc, wxRect(plot.x, plot.y + strip, plot.width, strip), "mean SAD",
            {[](const ChartPoint& p) {
              return p.figures.meanSad >= 0.0 ? p.figures.meanSad
                                              : std::numeric_limits<double>::quiet_NaN();
            }},
            {kMethodColour});
  // Takes the rows left over by the division by 3: 100 pixels give 33, 33 and 34.
  DrawStrip(dc, wxRect(plot.x, plot.y + 2 * strip, plot.width, plot.height - 2 * strip),
            "moved %", {[](const ChartPoint& p) { return 100.0 * p.figures.movedShare; }},
            {kMethodColour});
  if (m_current >= 0 && m_current < count) {
    dc.SetPen(wxPen(kMarkerColour, 2));
    const int x = PairX(m_current);
    dc.DrawLine(x, plot.y, x, plot.GetBottom() + 1);
  }
  dc.SetTextForeground(wxColour(60, 60, 60));
  dc.DrawText(m_note, kLeftMargin, size.y - kNoteHeight);
}

void ClipChart::DrawStrip(wxDC& dc, const wxRect& strip, const wxString& name,
                          const std::vector<std::function<double(const ChartPoint&)>>& series,
                          const std::vector<wxColour>& colours) {
  // The bounds start inverted: when no finite value turns up, low stays above high and only the
  // base line and the name are drawn. All series share one scale.
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const auto& point : m_points)
    if (point)
      for (const auto& value : series) {
        const double v = value(*point);
        if (Finite(v)) low = std::min(low, v), high = std::max(high, v);
      }
  dc.SetPen(wxPen(wxColour(200, 200, 200), 1));
  dc.DrawLine(strip.x, strip.GetBottom(), strip.GetRight() + 1, strip.GetBottom());
  dc.SetTextForeground(wxColour(60, 60, 60));
  dc.DrawText(name, 4, strip.y + 1);
  if (!(low <= high)) return;
  // Equal values would divide by zero in yOf; with the range widened they lie along the strip's
  // bottom.
  if (high == low) high = low + 1.0;
  dc.DrawText(wxString::Format("%.4g", high), 4, strip.GetBottom() - 2 * dc.GetCharHeight());
  dc.DrawText(wxString::Format("%.4g", low), 4, strip.GetBottom() - dc.GetCharHeight());
  // Low maps to 2 pixels above the bottom row, high to the height less 6 above that: y 37 and 3 in
  // a strip 40 high from y 0.
  const auto yOf = [&](double v) {
    return strip.GetBottom() - 2 -
           static_cast<int>(std::lround((v - low) / (high - low) * (strip.height - 6)));
  };
  for (size_t s = 0; s < series.size(); ++s) {
    dc.SetPen(wxPen(colours[s], 2));
    dc.SetBrush(wxBrush(colours[s]));
    bool joined = false;
    wxPoint last;
    for (int k = 0; k < static_cast<int>(m_points.size()); ++k) {
      const double v = m_points[k] ? series[s](*m_points[k]) : std::numeric_limits<double>::quiet_NaN();
      if (!Finite(v)) {
        joined = false;
        continue;
      }
      const wxPoint at(PairX(k), yOf(v));
      // The first value, or one after a gap, gets a 3 x 3 square, so a lone known pair still
      // shows.
      if (joined)
        dc.DrawLine(last, at);
      else
        dc.DrawRectangle(at.x - 1, at.y - 1, 3, 3);
      last = at;
      joined = true;
    }
  }
}
