// MyCanvas: the codec's refinement of a clicked block between pixels. The
// half-pixel and quarter-pixel checks it made around the heuristic's
// whole-pixel best are marked over image 1, each round in its own colour.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <wx/dc.h>

#include "viewer/canvas.h"

namespace {

// Marks as wide as their spacing on screen allows: neighbours a quarter of
// a pixel apart stay apart until the zoom spreads them.
int MarkSide(double spacing) { return spacing >= 4.0 ? 3 : 1; }

}  // namespace

// Phase planes of the whole picture would take a third of a second at 720p,
// for checks that read a few thousand samples: the planes are made of the
// part of the pair the checks can reach, the window and the interpolation's
// taps (2 before, 3 after) around it. Where that part meets the picture's
// edge the edge is the same, so the window and the samples are the same.
FractionalVector MyCanvas::RefineClickedBlock(int x, int y, MethodVector whole) {
  const int reach = m_searchRange + 4;
  const int left = std::max(0, x - reach), top = std::max(0, y - reach);
  const int right = std::min(m_width2, x + m_blockSize + reach);
  const int bottom = std::min(m_height2, y + m_blockSize + reach);
  const int width = right - left, height = bottom - top;
  std::vector<uint8_t> searched(static_cast<size_t>(width) * height), blocks(searched.size());
  for (int row = 0; row < height; ++row) {
    const size_t from = static_cast<size_t>(top + row) * m_width2 + left;
    std::copy_n(m_grey1.get() + from, width, searched.begin() + static_cast<size_t>(row) * width);
    std::copy_n(m_grey2.get() + from, width, blocks.begin() + static_cast<size_t>(row) * width);
  }
  PhasePlanes planes;
  planes.Build(searched.data(), width, height, m_matchSteps);
  return RefineToFractions(planes, blocks.data(), m_blockSize, m_searchRange, x - left, y - top,
                           whole, &m_refineChecks, m_cost);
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
    marks.emplace_back(RoundedPixel(at.x) - side / 2, RoundedPixel(at.y) - side / 2, side, side);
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
