// MyCanvas: the selected block's cost surface in the error panel's cell.
// Every whole-pixel candidate of the block's window is one square coloured
// by its cost (the overlays' colour map and bar); zero displacement, the
// exact minimum, the ties and a heuristic's path and match are marked on
// it, so that one sees where a heuristic stops in a local minimum.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <wx/dc.h>
#include <wx/image.h>

#include "pipeline/field_maps.h"
#include "viewer/canvas.h"

namespace {

const int kMargin = 6;
// Candidates whose block would leave the picture; no colour of the map.
const wxColour kAbsentColour(72, 72, 72);
// Candidates that tie with the minimum; the map has no cyan.
const wxColour kTieColour(0, 255, 255);
const wxColour kMinimumColour(255, 0, 0);
const wxColour kZeroColour(255, 255, 255);
// A mark stays this many client pixels wide however small the squares.
const int kSmallestMark = 7;

// A mark around a candidate's square, at least kSmallestMark wide.
wxRect MarkAround(const wxRect& square, int extra) {
  wxRect mark = square;
  const int grow = std::max(0, (kSmallestMark - square.width + 1) / 2) + extra;
  return mark.Inflate(grow, grow);
}

void UseSmallFont(wxDC& dc) {
  wxFont font = dc.GetFont().IsOk() ? dc.GetFont() : *wxNORMAL_FONT;
  font.SetPointSize(std::max(6, font.GetPointSize() - 2));
  dc.SetFont(font);
}

}  // namespace

void MyCanvas::SetCostSurfaceShown(bool shown) {
  m_showCostSurface = shown;
  if (shown) UpdateCostSurface();
  Refresh(false);
}

MyCanvas::SurfaceKey MyCanvas::CurrentSurfaceKey() const {
  return SurfaceKey{m_pairVersion, m_blockX, m_blockY, m_blockSize, m_searchRange, m_cost};
}

bool MyCanvas::HasCostSurface() const {
  return m_showCostSurface && m_blockX >= 0 && m_blockY >= 0 && m_surfaceProblem.empty() &&
         m_surfaceKey == CurrentSurfaceKey();
}

// Once per selection: painting only reads what this leaves.
void MyCanvas::UpdateCostSurface() {
  if (!m_showCostSurface || m_blockX < 0 || m_blockY < 0 || !HasComparablePair() || !m_grey1 ||
      !m_grey2)
    return;
  const SurfaceKey key = CurrentSurfaceKey();
  if (key == m_surfaceKey && m_surfaceProblem.empty()) return;
  const auto start = std::chrono::steady_clock::now();
  const quenby::EngineStatus status =
      quenby::compute_cost_surface(m_cost, m_grey2.get(), m_grey1.get(), m_width2, m_height2,
                                   m_blockSize, m_searchRange, m_blockX, m_blockY, m_surface);
  m_surfaceMilliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  m_surfaceProblem = status.ok() ? std::string() : std::string(status.message);
  while (!m_surfaceProblem.empty() && m_surfaceProblem.back() == '\n') m_surfaceProblem.pop_back();
  m_surfaceClipped = std::find(m_surface.costs.begin(), m_surface.costs.end(),
                               quenby::CostSurface::kAbsent) != m_surface.costs.end();
  m_surfaceKey = key;
  ++m_surfaceCount;
}

wxString MyCanvas::CostSurfaceTitle() const {
  wxString title = wxString("cost surface, ") + wxString(quenby::cost_name(m_cost)).Upper();
  if (m_precision != quenby::Precision::full) title += ", whole px";
  return title;
}

wxRect MyCanvas::CostSurfaceCell(int dx, int dy) const {
  if (m_surfaceMap.IsEmpty() || !HasCostSurface()) return wxRect();
  const int range = m_surface.range;
  if (dx < -range || dx > range || dy < -range || dy > range) return wxRect();
  const double size = static_cast<double>(m_surfaceMap.width) / m_surface.side();
  const int left = m_surfaceMap.x + RoundedPixel((dx + range) * size);
  const int top = m_surfaceMap.y + RoundedPixel((dy + range) * size);
  const int right = m_surfaceMap.x + RoundedPixel((dx + range + 1) * size);
  const int bottom = m_surfaceMap.y + RoundedPixel((dy + range + 1) * size);
  return wxRect(left, top, std::max(1, right - left), std::max(1, bottom - top));
}

// The cell of the error panel, black, with the map, its bar and legend, or
// the line that says what is missing.
void MyCanvas::DrawCostSurface(wxDC& dc) {
  m_surfaceMap = wxRect();
  const wxRect cell = CellRect(2);
  if (cell.IsEmpty()) return;
  wxDCClipper clipper(dc, cell);
  dc.SetPen(*wxBLACK_PEN);
  dc.SetBrush(*wxBLACK_BRUSH);
  dc.DrawRectangle(cell);
  UseSmallFont(dc);
  dc.SetTextForeground(wxColour(230, 230, 230));
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  const int line = dc.GetTextExtent("Ag").y;
  const bool selected = m_blockX >= 0 && m_blockY >= 0;
  if (!HasCostSurface()) {
    const wxString note = !selected || m_surfaceProblem.empty()
                              ? wxString("Click a block to see its cost surface")
                              : wxString::FromUTF8(m_surfaceProblem);
    const wxSize extent = dc.GetTextExtent(note);
    dc.DrawText(note, cell.x + std::max(kMargin, (cell.width - extent.x) / 2),
                cell.y + (cell.height - extent.y) / 2);
    return;
  }

  // The legend below the map and the bar at its right, where the cell has room.
  const int legendLines = 2 + (m_methodTrace.empty() ? 0 : 1) + (m_surfaceClipped ? 1 : 0);
  const bool legend = cell.height >= 4 * legendLines * line;
  const int barSpace = kHeatBarWidth + 2 * kMargin + dc.GetTextExtent("0000.0k").x;
  const int top = cell.y + line + 4;  // below the title band
  const int bottom = cell.GetBottom() + 1 - kMargin - (legend ? legendLines * line + kMargin : 0);
  const int available = std::min(cell.width - 2 * kMargin - barSpace, bottom - top);
  if (available < 16) return;
  const int side = m_surface.side();
  // Whole client pixels per candidate where they fit, so that every square is alike.
  const int mapSize = available >= side ? available / side * side : available;
  // The map and its bar in the middle of the cell.
  const int left = cell.x + std::max(kMargin, (cell.width - mapSize - barSpace) / 2);
  m_surfaceMap = wxRect(left, top, mapSize, mapSize);

  const int32_t low = m_surface.minimum, high = m_surface.maximum();
  if (m_surfaceBitmapBuilt != std::make_pair(m_surfaceCount, mapSize)) {
    wxImage map(side, side);
    const bool tied = m_surface.ties.size() > 1;
    for (int j = 0; j < side; ++j)
      for (int i = 0; i < side; ++i) {
        const int32_t cost = m_surface.costs[static_cast<size_t>(j) * side + i];
        if (cost == quenby::CostSurface::kAbsent) {
          map.SetRGB(i, j, kAbsentColour.Red(), kAbsentColour.Green(), kAbsentColour.Blue());
        } else if (tied && cost == low) {
          map.SetRGB(i, j, kTieColour.Red(), kTieColour.Green(), kTieColour.Blue());
        } else {
          const VectorColour c = HeatColour(
              high > low ? static_cast<double>(cost - low) / static_cast<double>(high - low) : 0.0);
          map.SetRGB(i, j, c.red, c.green, c.blue);
        }
      }
    // Nearest neighbour: each candidate stays one flat square.
    m_surfaceBitmap = wxBitmap(map.Scale(mapSize, mapSize, wxIMAGE_QUALITY_NEAREST));
    m_surfaceBitmapBuilt = {m_surfaceCount, mapSize};
  }
  dc.DrawBitmap(m_surfaceBitmap, m_surfaceMap.x, m_surfaceMap.y, false);
  DrawSurfaceMarks(dc);
  DrawSurfaceBar(dc,
                 wxRect(m_surfaceMap.GetRight() + 1 + kMargin, top,
                        cell.GetRight() + 1 - m_surfaceMap.GetRight() - 1 - kMargin, bottom - top));
  if (legend)
    DrawSurfaceLegend(dc, wxRect(left, bottom + kMargin, cell.GetRight() + 1 - kMargin - left,
                                 legendLines * line));
}

void MyCanvas::DrawSurfaceMarks(wxDC& dc) {
  wxDCClipper clipper(dc, m_surfaceMap);
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  // The heuristic's path: the checked positions joined in order, on a dark
  // edge so that it reads over the bright high costs too.
  if (!m_methodTrace.empty()) {
    std::vector<wxPoint> points;
    for (const CheckedPoint& p : m_methodTrace) {
      const wxRect square = CostSurfaceCell(p.x - m_blockX, p.y - m_blockY);
      if (!square.IsEmpty())
        points.push_back(wxPoint(square.x + square.width / 2, square.y + square.height / 2));
    }
    for (const auto& [pen, dot] :
         {std::make_pair(wxPen(*wxBLACK, 3), 5), std::make_pair(wxPen(kSearchPathColour, 1), 3)}) {
      dc.SetPen(pen);
      for (size_t i = 1; i < points.size(); ++i) dc.DrawLine(points[i - 1], points[i]);
      dc.SetBrush(wxBrush(pen.GetColour()));
      for (const wxPoint& p : points) dc.DrawRectangle(p.x - dot / 2, p.y - dot / 2, dot, dot);
    }
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(kMethodMatchColour, 1));
    dc.DrawRectangle(MarkAround(CostSurfaceCell(m_methodMatchDx, m_methodMatchDy), 2));
  }
  // Zero displacement: a cross through its square, white on black.
  const wxRect zero = CostSurfaceCell(0, 0);
  const wxPoint centre(zero.x + zero.width / 2, zero.y + zero.height / 2);
  const int arm = std::max(kSmallestMark / 2 + 1, zero.width / 2 + 2);
  for (const auto& [pen, widen] :
       {std::make_pair(wxPen(*wxBLACK, 3), 1), std::make_pair(wxPen(kZeroColour, 1), 0)}) {
    dc.SetPen(pen);
    dc.DrawLine(centre.x - arm - widen, centre.y, centre.x + arm + widen + 1, centre.y);
    dc.DrawLine(centre.x, centre.y - arm - widen, centre.x, centre.y + arm + widen + 1);
  }
  // The exact minimum, as the search chooses it among the ties.
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.SetPen(wxPen(kMinimumColour, 2));
  dc.DrawRectangle(MarkAround(CostSurfaceCell(m_surface.best.dx, m_surface.best.dy), 1));
}

// The costs' colours from the least (foot) to the largest, named, as the
// overlays' bar shows them.
void MyCanvas::DrawSurfaceBar(wxDC& dc, const wxRect& area) {
  const int32_t low = m_surface.minimum, high = m_surface.maximum();
  const wxString highText = wxString::FromUTF8(ShortNumber(high).c_str());
  const wxString lowText = wxString::FromUTF8(ShortNumber(low).c_str());
  const wxString name = wxString(quenby::cost_name(m_surface.cost)).Upper();
  const int textHeight = dc.GetTextExtent(highText).y;
  const int barHeight = std::min(kHeatBarHeight, area.height - 3 * textHeight - 6);
  if (barHeight < 16 || area.width < kHeatBarWidth) return;
  const int left = area.x;
  const int top = area.y + textHeight + 2;
  DrawHeatBar(dc, left, top, barHeight);
  dc.SetTextForeground(*wxWHITE);
  dc.DrawText(highText, left, area.y);
  dc.DrawText(lowText, left, top + barHeight + 2);
  dc.DrawText(name, left, top + barHeight + 2 + textHeight + 2);
}

void MyCanvas::DrawSurfaceLegend(wxDC& dc, const wxRect& area) {
  const quenby::SurfaceCell best = m_surface.best;
  const wxString cost = wxString(quenby::cost_name(m_surface.cost)).Upper();
  struct Line {
    wxString text;
    wxColour colour;
  };
  std::vector<Line> lines;
  lines.push_back(
      {wxString::Format(
           L"+ zero displacement    block (%d, %d), \u00b1%d%s", m_surface.x, m_surface.y,
           m_surface.range,
           m_precision != quenby::Precision::full ? wxString(", whole pixels only") : wxString()),
       kZeroColour});
  wxString minimum = wxString::Format(L"\u25a1 exact minimum (%d, %d): %s %d", best.dx, best.dy,
                                      cost, m_surface.minimum);
  if (m_surface.ties.size() > 1)
    minimum += wxString::Format(", %zu positions tie (cyan)", m_surface.ties.size());
  lines.push_back({minimum, kMinimumColour});
  if (!m_methodTrace.empty())
    lines.push_back(
        {wxString::Format("%s: %zu positions checked, match (%d, %d): %s %d",
                          SearchMethodName(m_method), m_methodTrace.size(), m_methodMatchDx,
                          m_methodMatchDy, cost, m_surface.at(m_methodMatchDx, m_methodMatchDy)),
         kSearchPathColour});
  if (m_surfaceClipped)
    lines.push_back({wxString("grey: the block would leave the picture"), wxColour(160, 160, 160)});
  int y = area.y;
  for (const Line& l : lines) {
    dc.SetTextForeground(l.colour);
    dc.DrawText(l.text, area.x, y);
    y += dc.GetTextExtent(l.text).y;
  }
}

wxString MyCanvas::SurfaceHoverText(int x, int y) const {
  if (!HasCostSurface() || !m_surfaceMap.Contains(x, y)) return wxString();
  const double size = static_cast<double>(m_surfaceMap.width) / m_surface.side();
  const int dx = static_cast<int>((x - m_surfaceMap.x) / size) - m_surface.range;
  const int dy = static_cast<int>((y - m_surfaceMap.y) / size) - m_surface.range;
  const int32_t cost = m_surface.at(dx, dy);
  const wxString text = wxString::Format("cost surface\ndisplacement (%d, %d): ", dx, dy);
  if (cost == quenby::CostSurface::kAbsent) return text + "the block would leave the picture";
  return text +
         wxString::Format("%s %d", wxString(quenby::cost_name(m_surface.cost)).Upper(), cost);
}
