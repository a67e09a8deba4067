// MyCanvas: zoom, pan and the single-panel view, the mapping between image
// and client positions they make, and the drawing beyond the fitted
// four-panel layout (zoomed pictures, pixel grid, panel titles).
#include <algorithm>
#include <cmath>

#include <wx/dc.h>

#include "viewer/canvas.h"

namespace {

// Client pixels per image pixel. ZoomAt takes the larger of this and the fitted scale as its
// limit, so a tiny picture that already fits at 40 stays at 40.
const double kMaxZoom = 32.0;
const double kZoomStep = 2.0;
const double kPixelGridZoom = 8.0;  // a grid between pixels from here on
const char* const kPanelTitles[4] = {"image 1", "image 2", "error", "prediction"};

}  // namespace

// A zoom of 0 stands for "fitted" and a shown panel of -1 for "all four"; both must hold here.
bool MyCanvas::IsDocumentLayout() const { return m_zoom <= 0.0 && m_shownPanel < 0; }

// Panels are numbered row by row, so panel 2 is column 0, row 1. In the single-panel view the
// hidden panels get an empty rectangle, which the drawing loops and ClientToImage skip.
wxRect MyCanvas::CellRect(int panel) const {
  const int column = panel % 2;
  const int row = panel / 2;
  if (m_shownPanel < 0) return PanelRect(column, row);
  if (panel != m_shownPanel) return wxRect();
  return wxRect(m_originX, m_originY, 2 * m_panelWidth, 2 * m_panelHeight);
}

// Only the width counts: image 2 at 800 pixels in a cell of 400 gives 0.5. The result is 0 without
// an image 2, so callers must test it before dividing by it.
double MyCanvas::FitScale() const {
  if (m_width2 <= 0) return 0.0;
  const int cellWidth = m_shownPanel < 0 ? m_panelWidth : 2 * m_panelWidth;
  return static_cast<float>(cellWidth) / static_cast<float>(m_width2);
}

// The fitted scale is worked out at each call rather than stored in m_zoom, so it follows the
// panel width.
double MyCanvas::ViewScale() const { return m_zoom > 0.0 ? m_zoom : FitScale(); }

// The pan is the image position at the cell's top-left corner, in image pixels. With a pan of 10,
// a scale of 4 and a cell at 100, image x 12 lands on client x 108.
wxRealPoint MyCanvas::ImageToClient(int panel, double x, double y) const {
  const wxRect cell = CellRect(panel);
  const double scale = ViewScale();
  return wxRealPoint(cell.x + (x - m_panX) * scale, cell.y + (y - m_panY) * scale);
}

// The inverse of ImageToClient, rounded down to a whole pixel: client x 111 in a cell at 100, with
// pan 10 and scale 4, is 12.75 and gives 12. The outputs are written only when the result is true.
bool MyCanvas::ClientToImage(int clientX, int clientY, int* panel, int* x, int* y) const {
  const double scale = ViewScale();
  if (!(scale > 0.0)) return false;
  for (int p = 0; p < 4; ++p) {
    const wxRect cell = CellRect(p);
    if (cell.IsEmpty() || !cell.Contains(clientX, clientY)) continue;
    const bool image1 = p == 0;
    const int width = image1 ? m_width1 : m_width2;
    const int height = image1 ? m_height1 : m_height2;
    const int ix = static_cast<int>(std::floor(m_panX + (clientX - cell.x) / scale));
    const int iy = static_cast<int>(std::floor(m_panY + (clientY - cell.y) / scale));
    // Checked against the panel's own picture, since image 1 may differ in size from image 2.
    if (ix < 0 || iy < 0 || ix >= width || iy >= height) return false;
    *panel = p, *x = ix, *y = iy;
    return true;
  }
  return false;
}

// Keeps the view inside image 2, whose size bounds the pan of all panels. At 800 pixels wide, a
// cell of 400 and a scale of 2 show 200 pixels, so the pan ends at 600. A fitted view has no pan
// at all.
void MyCanvas::ClampPan() {
  const double scale = ViewScale();
  if (m_zoom <= 0.0 || !(scale > 0.0)) {
    m_panX = m_panY = 0.0;
    return;
  }
  const wxRect cell = CellRect(m_shownPanel < 0 ? 1 : m_shownPanel);
  // A picture smaller than the cell would give a negative limit, and std::clamp needs its upper
  // bound not below its lower one.
  const double maxX = std::max(0.0, m_width2 - cell.width / scale);
  const double maxY = std::max(0.0, m_height2 - cell.height / scale);
  m_panX = std::clamp(m_panX, 0.0, maxX);
  m_panY = std::clamp(m_panY, 0.0, maxY);
}

void MyCanvas::ZoomAt(double scale, int clientX, int clientY) {
  const double fit = FitScale();
  if (!(fit > 0.0)) return;
  // The inner max keeps the bounds in order when the fitted scale is above kMaxZoom.
  const double target = std::clamp(scale, fit, std::max(fit, kMaxZoom));
  // The image point under the pointer stays there.
  const wxRect cell = CellRect(m_shownPanel < 0 ? 1 : m_shownPanel);
  int panel = 0, x = 0, y = 0;
  const bool over = ClientToImage(clientX, clientY, &panel, &x, &y);
  const wxRect anchorCell = over ? CellRect(panel) : cell;
  // A position over no picture pixel falls back to the cell's centre as the fixed point.
  const int ax = over ? clientX : cell.x + cell.width / 2;
  const int ay = over ? clientY : cell.y + cell.height / 2;
  // Must be read before m_zoom changes, as the anchor's image position depends on the old scale.
  const double before = ViewScale();
  const double imageX = m_panX + (ax - anchorCell.x) / before;
  const double imageY = m_panY + (ay - anchorCell.y) / before;
  // Reaching the fitted scale goes back to the fitted mode instead of storing the number, so
  // IsDocumentLayout can hold again.
  m_zoom = target <= fit ? 0.0 : target;
  // Solves ImageToClient for the pan: an anchor 100 pixels into the cell, going from scale 1 and
  // pan 0 to scale 2, gives 100 - 50 = 50. ClampPan may still shift the anchor near the picture's
  // edges.
  m_panX = imageX - (ax - anchorCell.x) / target;
  m_panY = imageY - (ay - anchorCell.y) / target;
  ClampPan();
  Refresh(false);
}

// Starts from the scale in effect, because m_zoom itself is 0 in a fitted view.
void MyCanvas::ZoomBy(double factor, int clientX, int clientY) {
  ZoomAt(ViewScale() * factor, clientX, clientY);
}

void MyCanvas::ZoomIn() { ZoomBy(kZoomStep, -1, -1); }
void MyCanvas::ZoomOut() { ZoomBy(1.0 / kZoomStep, -1, -1); }
void MyCanvas::ZoomToActualSize() { ZoomAt(1.0, -1, -1); }

void MyCanvas::ZoomToFit() {
  m_zoom = 0.0;
  m_panX = m_panY = 0.0;
  Refresh(false);
}

// The picture follows the movement, so the pan goes the other way: 20 client pixels to the right
// at scale 4 lower m_panX by 5. In a fitted view ClampPan sets it back to 0.
void MyCanvas::PanBy(int clientDx, int clientDy) {
  const double scale = ViewScale();
  if (!(scale > 0.0)) return;
  m_panX -= clientDx / scale;
  m_panY -= clientDy / scale;
  ClampPan();
  Refresh(false);
}

void MyCanvas::ShowPanel(int panel) {
  m_shownPanel = panel >= 0 && panel < 4 ? panel : -1;
  ClampPan();
  // The pan was clamped again just before because the cell changes size with the view: a cell
  // twice as wide leaves less room to pan at the same zoom.
  Refresh(false);
}

// The picture a panel shows now, and its size.
const unsigned char* MyCanvas::PanelPicture(int panel, int* width, int* height) {
  const bool playable = HasComparablePair();
  *width = panel == 0 ? m_width1 : m_width2;
  *height = panel == 0 ? m_height1 : m_height2;
  switch (panel) {
    case 0:
      if (m_playImages && playable) {
        const bool even = playPhase % 2 == 0;
        // Each call in this branch moves the phase on, so asking for the picture is not free of
        // side effects: an extra call uses up a turn.
        ++playPhase;
        return even ? m_rgb2.get() : m_rgb1.get();
      }
      return m_rgb1.get();
    case 1:
      if (const unsigned char* overlaid = OverlaidPicture(1)) return overlaid;
      return m_rgb2.get();
    case 2:
      return ShownError();
    default:
      if (m_playError && playable) {
        const bool even = playPhase % 2 == 0;
        ++playPhase;
        return even ? m_prediction.get() : m_rgb2.get();
      }
      if (const unsigned char* overlaid = OverlaidPicture(3)) return overlaid;
      return m_prediction.get();
  }
}

// Every visible cell shows the part of its picture the zoom and pan leave
// in view, scaled without smoothing so that pixels stay square.
void MyCanvas::DrawZoomedPanels(wxDC& dc, int width, int height) {
  // Clears what the pictures leave uncovered, such as the room beside one smaller than its cell.
  dc.SetPen(*wxWHITE_PEN);
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawRectangle(0, 0, width, height);
  wxBitmap* bitmaps[4] = {&m_bitmap1, &m_bitmap2, &m_errorBitmap, &m_predictionBitmap};
  for (int panel = 0; panel < 4; ++panel) {
    const wxRect cell = CellRect(panel);
    if (cell.IsEmpty()) continue;
    int pictureWidth = 0, pictureHeight = 0;
    const unsigned char* rgb = PanelPicture(panel, &pictureWidth, &pictureHeight);
    if (!rgb || pictureWidth <= 0 || pictureHeight <= 0) continue;
    DrawZoomedPicture(dc, cell, rgb, pictureWidth, pictureHeight, *bitmaps[panel]);
  }
}

// Cuts out the visible source pixels before scaling, so the bitmap stays near the cell's size even
// at a high zoom. With a cell of 400, a scale of 32 and a pan of 10.5, columns 10 to 23 are cut
// and become 448 pixels wide, starting 16 pixels left of the cell.
void MyCanvas::DrawZoomedPicture(wxDC& dc, const wxRect& cell, const unsigned char* rgb,
                                 int width, int height, wxBitmap& bitmap) {
  const double scale = ViewScale();
  const int x0 = std::max(0, static_cast<int>(std::floor(m_panX)));
  const int y0 = std::max(0, static_cast<int>(std::floor(m_panY)));
  const int x1 = std::min(width, static_cast<int>(std::ceil(m_panX + cell.width / scale)) + 1);
  const int y1 = std::min(height, static_cast<int>(std::ceil(m_panY + cell.height / scale)) + 1);
  if (x1 <= x0 || y1 <= y0) return;
  const wxRealPoint corner = ImageToClient(CellIndexOf(cell), x0, y0);
  const int left = RoundedPixel(corner.x);
  const int top = RoundedPixel(corner.y);
  // The far edges are rounded as positions, not as a rounded size added to left and top, so they
  // fall where the grid lines are rounded to.
  const int right = RoundedPixel(corner.x + (x1 - x0) * scale);
  const int bottom = RoundedPixel(corner.y + (y1 - y0) * scale);
  if (right <= left || bottom <= top) return;
  const PictureKey key = PictureKeyFor(rgb, width, height, right - left, bottom - top,
                                      m_panX, m_panY);
  if (!IsCached(bitmap, key)) {
    // The last argument leaves the pixels owned by the caller: wxImage must not free them. They
    // are only read here, which makes the const_cast acceptable.
    const wxImage whole(width, height, const_cast<unsigned char*>(rgb), true);
    const wxImage part = whole.GetSubImage(wxRect(x0, y0, x1 - x0, y1 - y0));
    bitmap = wxBitmap(part.Scale(right - left, bottom - top, wxIMAGE_QUALITY_NORMAL));
    // Keyed by the bitmap's address, so each panel's bitmap has one entry, replaced when it is
    // drawn anew.
    m_pictureKeys[&bitmap] = key;
  }
  // The cut covers whole source pixels and can reach past the cell on each side.
  wxDCClipper clipper(dc, cell);
  dc.DrawBitmap(bitmap, left, top, false);
}

// In the single-panel view the hidden cells are empty, so a cell being drawn matches only the
// shown panel.
int MyCanvas::CellIndexOf(const wxRect& cell) const {
  for (int panel = 0; panel < 4; ++panel)
    if (CellRect(panel) == cell) return panel;
  return 0;
}

// Lines between the image pixels, once they are large enough to tell apart.
void MyCanvas::DrawPixelGrid(wxDC& dc) {
  const double scale = ViewScale();
  if (scale < kPixelGridZoom) return;
  dc.SetPen(wxPen(wxColour(96, 96, 96), 1));
  for (int panel = 0; panel < 4; ++panel) {
    const wxRect cell = CellRect(panel);
    if (cell.IsEmpty()) continue;
    wxDCClipper clipper(dc, cell);
    const int firstX = static_cast<int>(std::floor(m_panX));
    const int firstY = static_cast<int>(std::floor(m_panY));
    for (int x = firstX; x <= firstX + cell.width / scale + 1; ++x) {
      const int cx = RoundedPixel(ImageToClient(panel, x, 0).x);
      // wxDC leaves out a line's end point, hence the one pixel beyond the cell's last row.
      dc.DrawLine(cx, cell.y, cx, cell.GetBottom() + 1);
    }
    for (int y = firstY; y <= firstY + cell.height / scale + 1; ++y) {
      const int cy = RoundedPixel(ImageToClient(panel, 0, y).y);
      dc.DrawLine(cell.x, cy, cell.GetRight() + 1, cy);
    }
  }
}

// The block grid of a zoomed or single-panel view, in every visible cell.
void MyCanvas::DrawZoomedGrid(wxDC& dc) {
  const double scale = ViewScale();
  if (m_blockSize * scale < kMinGridSpacing) return;
  dc.SetPen(*wxBLACK_PEN);
  for (int panel = 0; panel < 4; ++panel) {
    const wxRect cell = CellRect(panel);
    if (cell.IsEmpty()) continue;
    wxDCClipper clipper(dc, cell);
    // Rounded down to a multiple of the block size, so the lines stay on block borders while
    // panning: a pan of 21.5 with blocks of 16 starts at 16.
    const int first = static_cast<int>(std::floor(m_panX / m_blockSize)) * m_blockSize;
    for (int x = first; x <= m_panX + cell.width / scale + m_blockSize; x += m_blockSize) {
      const int cx = RoundedPixel(ImageToClient(panel, x, 0).x);
      dc.DrawLine(cx, cell.y, cx, cell.GetBottom() + 1);
    }
    const int firstY = static_cast<int>(std::floor(m_panY / m_blockSize)) * m_blockSize;
    for (int y = firstY; y <= m_panY + cell.height / scale + m_blockSize; y += m_blockSize) {
      const int cy = RoundedPixel(ImageToClient(panel, 0, y).y);
      dc.DrawLine(cell.x, cy, cell.GetRight() + 1, cy);
    }
  }
}

// A small title in each visible cell's top-left corner, on a black band.
void MyCanvas::DrawPanelTitles(wxDC& dc) {
  wxFont font = dc.GetFont().IsOk() ? dc.GetFont() : *wxNORMAL_FONT;
  font.SetPointSize(std::max(6, font.GetPointSize() - 2));
  dc.SetFont(font);
  for (int panel = 0; panel < 4; ++panel) {
    const wxRect cell = CellRect(panel);
    if (cell.IsEmpty()) continue;
    const wxString title = panel != 2          ? wxString(kPanelTitles[panel])
                           : m_showCostSurface ? CostSurfaceTitle()
                                               : ErrorPanelTitle();
    // A text of 54 by 14 needs a cell at least 240 wide and 96 high.
    const wxSize extent = dc.GetTextExtent(title);
    // Only where it takes a small part of the panel.
    if (4 * (extent.x + 6) > cell.width || 6 * (extent.y + 2) > cell.height) continue;
    wxDCClipper clipper(dc, cell);
    m_titleBands[panel] = wxRect(cell.x, cell.y, extent.x + 6, extent.y + 2);
    dc.SetPen(wxPen(wxColour(0, 0, 0), 1));
    dc.SetBrush(wxBrush(wxColour(0, 0, 0)));
    dc.DrawRectangle(m_titleBands[panel]);
    dc.SetTextForeground(wxColour(230, 230, 230));
    dc.DrawText(title, cell.x + 3, cell.y + 1);
  }
}

// The pixel address alone would not do, as a buffer can be refilled in place; m_resultVersion
// tells the contents apart. Pan and target size fix which part is shown and how large.
MyCanvas::PictureKey MyCanvas::PictureKeyFor(const unsigned char* rgb, int width, int height,
                                             int targetWidth, int targetHeight, double panX,
                                             double panY) const {
  return PictureKey{rgb,         m_resultVersion, static_cast<int>(m_overlay), m_errorGain,
                    width,       height,          targetWidth,                 targetHeight,
                    panX,        panY};
}

bool MyCanvas::IsCached(const wxBitmap& bitmap, const PictureKey& key) const {
  const auto found = m_pictureKeys.find(&bitmap);
  return bitmap.IsOk() && found != m_pictureKeys.end() && found->second == key;
}
