// MyCanvas: the codec's refinement of a clicked block between pixels. The
// half-pixel and quarter-pixel checks it made around the heuristic's
// whole-pixel best are marked over image 1, each round in its own colour.
#include <cmath>
#include <vector>

#include <wx/dc.h>

#include "viewer/canvas.h"

namespace {

int Round(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// Marks as wide as their spacing on screen allows: neighbours a quarter of
// a pixel apart stay apart until the zoom spreads them.
int MarkSide(double spacing) { return spacing >= 4.0 ? 3 : 1; }

}  // namespace

const PhasePlanes& MyCanvas::TracePlanes() {
  // The same pair gives the same planes: a click on the next block reuses them.
  const std::pair<int, int> key{m_pairVersion, m_matchSteps};
  if (m_tracePlanesKey != key) {
    m_tracePlanes.Build(m_grey1.get(), m_width1, m_height1, m_matchSteps);
    m_tracePlanesKey = key;
  }
  return m_tracePlanes;
}

std::vector<wxRect> MyCanvas::RefineMarks() const {
  std::vector<wxRect> marks;
  if (m_matchSteps <= 1) return marks;
  const double scale = ViewScale();
  const double steps = m_matchSteps;
  // Each check is marked at the middle of the block it places, as the
  // whole-pixel steps are.
  const double half = m_blockSize / 2.0;
  for (const FractionalCheck& check : m_refineChecks) {
    // Round 1 checks half pixels away, round 2 a quarter.
    const int side = MarkSide(scale * (check.round >= 2 ? 0.25 : 0.5));
    const wxRealPoint at =
        ImageToClient(0, m_blockX + check.dx / steps + half, m_blockY + check.dy / steps + half);
    marks.emplace_back(Round(at.x) - side / 2, Round(at.y) - side / 2, side, side);
  }
  return marks;
}

void MyCanvas::DrawRefineChecks(wxDC& dc, wxRect& drawn) {
  const std::vector<wxRect> marks = RefineMarks();
  for (size_t i = 0; i < marks.size(); ++i) {
    const wxColour& colour = m_refineChecks[i].round >= 2 ? kQuarterCheckColour : kHalfCheckColour;
    dc.SetPen(wxPen(colour, 1));
    dc.SetBrush(wxBrush(colour));
    if (marks[i].width == 1)
      dc.DrawPoint(marks[i].GetPosition());
    else
      dc.DrawRectangle(marks[i]);
    drawn.Union(marks[i]);
  }
}
