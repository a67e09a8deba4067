// The chart over a clip, below the panels: per pair the PSNR (the exact
// search's, and a heuristic's when one is chosen), the mean SAD and the
// share of blocks that moved, each in a strip of its own; pairs not yet
// known in grey, the current pair marked, and a click jumps to a pair.
#ifndef QUENBY_VIEWER_CLIP_CHART_H
#define QUENBY_VIEWER_CLIP_CHART_H

#include <functional>
#include <optional>
#include <vector>

#include <wx/panel.h>

#include "viewer/chart_worker.h"

class wxDC;

class ClipChart : public wxPanel {
 public:
  // `jump` is called with the pair a click chose.
  ClipChart(wxWindow* parent, std::function<void(int)> jump);

  // A clip of `pairs` pairs, none known yet; `heuristic` draws the exact
  // search's PSNR beside the method's.
  void Reset(int pairs, bool heuristic);
  void Add(const std::vector<ChartPoint>& points);
  void SetCurrentPair(int pair);
  // The line under the strips: progress, or why the figures stopped.
  void SetNote(const wxString& note);
  const std::vector<std::optional<ChartPoint>>& Points() const { return m_points; }
  int KnownPairs() const;
  int CurrentPair() const { return m_current; }
  // The pair under client x, or -1 off the plot.
  int PairAt(int x) const;
  // The client x of pair k's middle.
  int PairX(int pair) const;
  void Draw(wxDC& dc);

 private:
  void OnPaint(wxPaintEvent& event);
  void OnClick(wxMouseEvent& event);
  wxRect PlotRect() const;
  void DrawStrip(wxDC& dc, const wxRect& strip, const wxString& name,
                 const std::vector<std::function<double(const ChartPoint&)>>& series,
                 const std::vector<wxColour>& colours);

  std::function<void(int)> m_jump;
  std::vector<std::optional<ChartPoint>> m_points;
  bool m_heuristic = false;
  int m_current = -1;
  wxString m_note;
};

#endif  // QUENBY_VIEWER_CLIP_CHART_H
