// MyCanvas: a heuristic search method on screen. The selected block's
// search over image 1 (the positions it checked, joined in order and
// numbered by round, between pixels the refinement's checks, and where it
// ended against the exact match), and the hover text's two vectors.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include <wx/dc.h>

#include "viewer/canvas.h"

namespace {

const int kPathLegendMargin = 4;
const double kLabelledScale = 2.0;

// The panel titles' size: two points below the device context's.
void UseSmallFont(wxDC& dc) {
  wxFont font = dc.GetFont().IsOk() ? dc.GetFont() : *wxNORMAL_FONT;
  font.SetPointSize(std::max(6, font.GetPointSize() - 2));
  dc.SetFont(font);
}

bool Overlaps(const std::vector<wxRect>& taken, const wxRect& box) {
  return std::any_of(taken.begin(), taken.end(),
                     [&](const wxRect& other) { return other.Intersects(box); });
}

}  // namespace

void MyCanvas::TraceMethodOn(int x, int y) {
  m_methodTrace.clear();
  m_refineChecks.clear();
  if (m_method == SearchMethod::kExact || !HasComparablePair() || m_blockSize <= 0) return;
  RunParameters parameters;
  parameters.blockSize = m_blockSize;
  parameters.searchRange = m_searchRange;
  parameters.cost = m_cost;
  if (RunParameterProblem(parameters)) return;
  const int columns = m_width2 / m_blockSize;
  const int rows = m_height2 / m_blockSize;
  if (x % m_blockSize != 0 || y % m_blockSize != 0 || x / m_blockSize >= columns ||
      y / m_blockSize >= rows)
    return;
  // The whole pair again: the predictive methods start from the vectors of
  // the blocks searched before this one.
  const int k = y / m_blockSize * columns + x / m_blockSize;
  MethodSearcher searcher(m_method, m_blockSize, m_searchRange, m_cost);
  const MethodField& field =
      searcher.Search(m_grey2.get(), m_grey1.get(), m_width2, m_height2, k);
  m_methodTrace = searcher.Trace();
  const MethodVector whole = field.vectors[k];
  m_methodMatchDx = whole.dx * m_matchSteps;
  m_methodMatchDy = whole.dy * m_matchSteps;
  if (m_matchSteps <= 1) return;
  // Between pixels the codec's refinement follows, as the field's run refines.
  const FractionalVector refined = RefineClickedBlock(x, y, whole);
  m_methodMatchDx = refined.dx;
  m_methodMatchDy = refined.dy;
}

void MyCanvas::DrawMethodPath(wxDC& dc) {
  const wxRect cell = CellRect(0);
  if (m_methodTrace.empty() || m_blockSize <= 0 || cell.IsEmpty()) return;
  wxDCClipper clipper(dc, cell);
  // Each position is marked at the middle of the block it places.
  const double half = m_blockSize / 2.0;
  std::vector<wxPoint> points;
  for (const CheckedPoint& p : m_methodTrace) {
    const wxRealPoint at = ImageToClient(0, p.x + half, p.y + half);
    points.emplace_back(RoundedPixel(at.x), RoundedPixel(at.y));
  }
  dc.SetPen(wxPen(kSearchPathColour, 1));
  for (size_t i = 1; i < points.size(); ++i) dc.DrawLine(points[i - 1], points[i]);

  // Round numbers beside the points, none over another: the points of a
  // round lie close together, and their first label speaks for them. Below
  // two screen pixels per image pixel they would hide the path.
  if (ViewScale() >= kLabelledScale) DrawRoundNumbers(dc, points);

  dc.SetBrush(wxBrush(kSearchPathColour));
  for (const wxPoint& p : points) dc.DrawRectangle(p.x - 1, p.y - 1, 3, 3);

  wxRect drawn(points.front(), points.front());
  for (const wxPoint& p : points) drawn.Union(wxRect(p, p));
  DrawRefineChecks(dc, drawn);

  // One pixel outside the block, so that a match equal to the exact one
  // leaves the exact match's outline in view. Between pixels both lie at
  // their fractional place: (x + dx / p - pan) * zoom.
  const double scale = static_cast<float>(ViewScale());
  const double steps = std::max(1, m_matchSteps);
  const int side = RoundedPixel(static_cast<float>(m_blockSize * scale));
  const int left = RoundedPixel((m_blockX + m_methodMatchDx / steps - m_panX) * scale + cell.x);
  const int top = RoundedPixel((m_blockY + m_methodMatchDy / steps - m_panY) * scale + cell.y);
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.SetPen(wxPen(kMethodMatchColour, 1));
  dc.DrawRectangle(left - 1, top - 1, side + 2, side + 2);

  drawn.Union(wxRect(left - 1, top - 1, side + 2, side + 2));
  drawn.Union(wxRect(RoundedPixel((m_blockX + m_matchDx / steps - m_panX) * scale + cell.x),
                     RoundedPixel((m_blockY + m_matchDy / steps - m_panY) * scale + cell.y),
                     side, side));
  DrawPathLegend(dc, cell, drawn.Inflate(4));
}

void MyCanvas::DrawRoundNumbers(wxDC& dc, const std::vector<wxPoint>& points) {
  UseSmallFont(dc);
  dc.SetTextForeground(kSearchPathColour);
  dc.SetTextBackground(*wxBLACK);
  dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
  // Nor over the refinement's checks, which lie closer together still.
  std::vector<wxRect> labels;
  for (const wxRect& mark : RefineMarks()) labels.push_back(wxRect(mark).Inflate(1));
  for (size_t i = 0; i < points.size(); ++i) {
    const wxString label = wxString::Format("%d", m_methodTrace[i].round);
    const wxRect box(wxPoint(points[i].x + 3, points[i].y + 2), dc.GetTextExtent(label));
    if (Overlaps(labels, box)) continue;
    labels.push_back(box);
    dc.DrawText(label, box.x, box.y);
  }
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
}

// What the colours are, in the first corner of the panel where it covers
// none of the path, and nowhere when it would take too much of the panel.
void MyCanvas::DrawPathLegend(wxDC& dc, const wxRect& cell, const wxRect& path) {
  std::vector<wxString> lines;
  std::vector<wxColour> colours;
  const auto add = [&](const wxString& line, const wxColour& colour) {
    lines.push_back(line);
    colours.push_back(colour);
  };
  const wxString method = wxString::FromUTF8(SearchMethodName(m_method));
  if (m_refineChecks.empty()) {
    add(wxString::Format("%zu positions checked", m_methodTrace.size()), kSearchPathColour);
    add(method + " match", kMethodMatchColour);
  } else {
    // Between pixels the refinement's two rounds follow the whole-pixel steps.
    size_t half = 0, quarter = 0;
    for (const FractionalCheck& check : m_refineChecks) {
      if (check.round == 1)
        ++half;
      else
        ++quarter;
    }
    add(wxString::Format("%zu whole-pixel positions checked", m_methodTrace.size()),
        kSearchPathColour);
    add(wxString::Format("%zu half-pixel checks", half), kHalfCheckColour);
    if (m_matchSteps >= 4)
      add(wxString::Format("%zu quarter-pixel checks", quarter), kQuarterCheckColour);
    add(method + "+refine match", kMethodMatchColour);
  }
  add("exact match", *wxWHITE);
  UseSmallFont(dc);
  int width = 0, height = 0;
  for (const wxString& line : lines) {
    width = std::max(width, dc.GetTextExtent(line).x);
    height += dc.GetTextExtent(line).y;
  }
  const int m = kPathLegendMargin;
  const wxSize size(width + 2 * m, height + 2 * m);
  if (3 * size.x > cell.width || 3 * size.y > cell.height) return;
  const int leftX = cell.x + m, rightX = cell.GetRight() + 1 - m - size.x;
  const int topY = cell.y + m, bottomY = cell.GetBottom() + 1 - m - size.y;
  const wxPoint corners[4] = {{leftX, bottomY}, {rightX, bottomY}, {rightX, topY}, {leftX, topY}};
  const wxPoint* free = std::find_if(std::begin(corners), std::end(corners), [&](wxPoint c) {
    return !wxRect(c, size).Intersects(path);
  });
  if (free == std::end(corners)) return;
  const wxRect legend(*free, size);
  dc.SetPen(*wxBLACK_PEN);
  dc.SetBrush(*wxBLACK_BRUSH);
  dc.DrawRectangle(legend);
  int y = legend.y + kPathLegendMargin;
  for (size_t i = 0; i < lines.size(); ++i) {
    dc.SetTextForeground(colours[i]);
    dc.DrawText(lines[i], legend.x + kPathLegendMargin, y);
    y += dc.GetTextExtent(lines[i]).y;
  }
}

wxString MyCanvas::MethodHoverLine(int k, int blockX, int blockY) const {
  if (k < 0 || static_cast<size_t>(k) >= m_methodCheck.exactField.size()) return wxString();
  const BlockVector& exact = m_methodCheck.exactField[k];
  const int dx = m_vectors.dx[k];
  const int dy = m_vectors.dy[k];
  const int blockSize = m_vectors.blockSize;
  const int steps = m_vectors.stepsPerPixel;
  // Between pixels the costs are the run's, on the interpolated samples.
  if (steps > 1 && static_cast<size_t>(k) < m_vectors.costs.size())
    return wxString::Format("\nblock (%d, %d): %s+refine displacement (%s, %s) px, %s %d",
                            blockX, blockY, SearchMethodName(m_method),
                            PixelText(dx, steps).c_str(), PixelText(dy, steps).c_str(),
                            ShownCostName(), m_vectors.costs[k]) +
           wxString::Format("\nexact displacement (%s, %s) px, %s %d",
                            PixelText(exact.dx, steps).c_str(),
                            PixelText(exact.dy, steps).c_str(), ShownCostName(), exact.sad);
  const long sad = BlockSad(m_grey1.get(), m_grey2.get(), m_width2, m_height2, blockX, blockY,
                            blockSize, dx, dy);
  const long exactSad = BlockSad(m_grey1.get(), m_grey2.get(), m_width2, m_height2, blockX,
                                 blockY, blockSize, exact.dx, exact.dy);
  return wxString::Format("\nblock (%d, %d): %s displacement (%d, %d), SAD %ld", blockX, blockY,
                          SearchMethodName(m_method), dx, dy, sad) +
         wxString::Format("\nexact displacement (%d, %d), SAD %ld", exact.dx, exact.dy,
                          exactSad);
}
