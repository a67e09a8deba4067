// MyCanvas: painting, the vector overlay, selection by mouse and keyboard,
// the hover text and the play animations.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>

#include "pipeline/vector_art.h"
#include "viewer/canvas.h"

int playPhase = 0;

namespace {

const int kPlayFrames = 20;
const double kWheelZoomStep = 1.25;
const int kPlayFrameMilliseconds = 100;

// v + 0.5 truncated toward zero.
int RoundCoordinate(double v) { return static_cast<int>(v + 0.5); }

// Rectangles whose extent comes out empty or negative (a panel grid larger
// than the client area) cover nothing, so they are not drawn at all.
void DrawBox(wxDC& dc, int x, int y, int width, int height) {
  if (width > 0 && height > 0) dc.DrawRectangle(x, y, width, height);
}

// Image pixel under client offset `offset` from the panel grid's edge; any
// panel and the margins wrap onto the same pixel.
int ImagePositionUnder(int offset, int panelExtent, int imageExtent) {
  int inPanel = offset % panelExtent;
  if (inPanel < 0) inPanel += panelExtent;
  return static_cast<int>(static_cast<double>(inPanel) / panelExtent * imageExtent);
}

// Left edge, in image pixels, of the block under client offset `offset`.
int BlockEdgeUnder(int offset, int panelExtent, int imageExtent, int blockSize) {
  return ImagePositionUnder(offset, panelExtent, imageExtent) / blockSize * blockSize;
}

// Outlines are drawn through this, so that none reaches into a neighbour
// panel or a margin.
void DrawClippedBox(wxDC& dc, const wxRect& panel, int x, int y, int width, int height) {
  if (panel.IsEmpty()) return;
  wxDCClipper clipper(dc, panel);
  DrawBox(dc, x, y, width, height);
}

void DrawArrow(wxDC& dc, const ArrowShape& arrow) {
  const auto point = [](double x, double y) {
    return wxPoint(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  };
  const wxPoint tip = point(arrow.toX, arrow.toY);
  dc.DrawLine(point(arrow.fromX, arrow.fromY), tip);
  dc.DrawPoint(tip);  // the toolkit may leave a line's last pixel out
  if (arrow.head)
    for (const wxPoint barb : {point(arrow.barb1X, arrow.barb1Y), point(arrow.barb2X, arrow.barb2Y)}) {
      dc.DrawLine(tip, barb);
      dc.DrawPoint(barb);
    }
  if (arrow.cut) {
    dc.DrawLine(point(arrow.cut1X, arrow.cut1Y), point(arrow.cut2X, arrow.cut2Y));
    dc.DrawPoint(point(arrow.cut2X, arrow.cut2Y));
  }
}

// The legend's direction wheel, made once.
const wxBitmap& DirectionWheel() {
  static const wxBitmap wheel = [] {
    const int r = kLegendWheelRadius;
    wxImage image(2 * r + 1, 2 * r + 1);
    image.SetRGB(wxRect(0, 0, 2 * r + 1, 2 * r + 1), 0, 0, 0);
    for (int j = -r; j <= r; ++j)
      for (int i = -r; i <= r; ++i)
        if (i * i + j * j <= r * r && (i != 0 || j != 0)) {
          const VectorColour c = DirectionWheelColour(i, j);
          image.SetRGB(i + r, j + r, c.red, c.green, c.blue);
        }
    return wxBitmap(image);
  }();
  return wheel;
}

bool IsArrowKey(int keyCode, int* columns, int* rows) {
  switch (keyCode) {
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT:
      *columns = -1, *rows = 0;
      return true;
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT:
      *columns = 1, *rows = 0;
      return true;
    case WXK_UP:
    case WXK_NUMPAD_UP:
      *columns = 0, *rows = -1;
      return true;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
      *columns = 0, *rows = 1;
      return true;
    default:
      return false;
  }
}

const char* const kPanelNames[2][2] = {{"Image 1", "Image 2"}, {"Prediction error", "Prediction"}};

bool IsPhaseEven() { return playPhase % 2 == 0; }

}  // namespace

wxBEGIN_EVENT_TABLE(MyCanvas, wxPanel)
  EVT_PAINT(MyCanvas::OnPaint)
  EVT_ERASE_BACKGROUND(MyCanvas::OnEraseBackground)
  EVT_LEFT_DOWN(MyCanvas::OnMouseEvent)
  EVT_LEFT_UP(MyCanvas::OnMouseEvent)
  EVT_MIDDLE_DOWN(MyCanvas::OnMouseEvent)
  EVT_MIDDLE_UP(MyCanvas::OnMouseEvent)
  EVT_RIGHT_DOWN(MyCanvas::OnMouseEvent)
  EVT_RIGHT_UP(MyCanvas::OnMouseEvent)
  EVT_MOTION(MyCanvas::OnMouseEvent)
  EVT_LEFT_DCLICK(MyCanvas::OnMouseEvent)
  EVT_MIDDLE_DCLICK(MyCanvas::OnMouseEvent)
  EVT_RIGHT_DCLICK(MyCanvas::OnMouseEvent)
  EVT_LEAVE_WINDOW(MyCanvas::OnMouseEvent)
  EVT_ENTER_WINDOW(MyCanvas::OnMouseEvent)
  EVT_MOUSEWHEEL(MyCanvas::OnMouseEvent)
  EVT_KEY_DOWN(MyCanvas::OnKeyDown)
wxEND_EVENT_TABLE()

void WaitMilliseconds(int milliseconds) {
  // clock() counts processor time on Linux, not elapsed time.
  const auto target = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < target) {
  }
}

void MyCanvas::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  Draw(dc);
}

// The paint covers every pixel itself; letting the toolkit clear first
// would only make the panels flicker.
void MyCanvas::OnEraseBackground(wxEraseEvent&) {}

void MyCanvas::Draw(wxDC& dc) {
  const wxSize client = dc.GetSize();
  if (m_heldView.IsOk() && m_heldView.GetSize() == client) {
    dc.DrawBitmap(m_heldView, 0, 0, false);
    return;
  }
  const int width = client.GetWidth();
  const int height = client.GetHeight();
  m_originX = static_cast<int>((width - 2 * m_panelWidth) * 0.5);
  m_originY = static_cast<int>((height - 2 * m_panelHeight) * 0.5);

  // Raster output, as the panel arithmetic assumes: antialiased edges and
  // corners would blend the outlines and margins with what lies beneath.
  if (wxGraphicsContext* context = dc.GetGraphicsContext())
    context->SetAntialiasMode(wxANTIALIAS_NONE);
  dc.SetPen(*wxWHITE_PEN);
  dc.SetBrush(*wxWHITE_BRUSH);
  for (wxRect& band : m_titleBands) band = wxRect();
  if (!m_rgb1 && !m_rgb2) {
    DrawBox(dc, 0, 0, width, height);
    DrawEmptyWindowHint(dc, width, height);
    return;
  }
  if (IsDocumentLayout()) {
    DrawPanels(dc, width, height);
    // Top and bottom margins; the bottom one reaches the last row also when
    // the margins differ by one pixel.
    const int gridBottom = m_originY + 2 * m_panelHeight;
    DrawBox(dc, 0, 0, width, m_originY);
    DrawBox(dc, 0, gridBottom, width, height - gridBottom);
  } else {
    DrawZoomedPanels(dc, width, height);
  }
  if (!m_playImages && !m_playError) DrawOverlays(dc);
  if (m_showCostSurface) DrawCostSurface(dc);
  // Last, on their own bands: nothing drawn over the panels crosses them.
  if (m_showTitles) DrawPanelTitles(dc);
}

// Grid, pixel grid, maps' bars, arrows and the selection, over the pictures.
void MyCanvas::DrawOverlays(wxDC& dc) {
  if (m_showGrid) {
    if (IsDocumentLayout())
      DrawGrid(dc);
    else
      DrawZoomedGrid(dc);
  }
  DrawPixelGrid(dc);
  for (int panel : {1, 3}) DrawOverlayBar(dc, panel);
  if (m_showVectors) DrawVectors(dc);
  if (m_blockX != -1 || m_blockY != -1) {
    DrawSelection(dc);
    DrawMethodPath(dc);
  }
}

// One grey line in the middle of an empty window.
void MyCanvas::DrawEmptyWindowHint(wxDC& dc, int width, int height) {
  const wxString hint = EmptyWindowHint();
  dc.SetTextForeground(wxColour(128, 128, 128));
  const wxSize extent = dc.GetTextExtent(hint);
  dc.DrawText(hint, (width - extent.x) / 2, (height - extent.y) / 2);
}

wxRect MyCanvas::PanelRect(int column, int row) const {
  return wxRect(m_originX + column * m_panelWidth, m_originY + row * m_panelHeight,
                m_panelWidth, m_panelHeight);
}

bool MyCanvas::HasComparablePair() const {
  return m_rgb1 && m_rgb2 && m_width1 == m_width2 && m_height1 == m_height2;
}

// Each panel whitens its part of the margins, or its whole cell when it has
// nothing to show. The rectangles lie on the panel grid, so that a missing
// panel never paints over a present one.
void MyCanvas::DrawPanels(wxDC& dc, int width, int height) {
  const int pw = m_panelWidth;
  const int ox = m_originX;
  const int middleX = ox + pw;
  const int rightX = ox + 2 * pw;
  const int middleY = m_originY + m_panelHeight;
  // A play shows image 2 or the prediction with image 1's size.
  const bool playable = HasComparablePair();

  if (m_playImages && playable) {
    DrawBox(dc, 0, 0, ox, middleY);
    unsigned char* shown = IsPhaseEven() ? m_rgb2.get() : m_rgb1.get();
    DrawPicture(dc, shown, m_width1, m_height1, m_bitmap1, ox, m_originY);
    ++playPhase;
  } else if (m_rgb1) {
    DrawBox(dc, 0, 0, ox, middleY);
    DrawPicture(dc, m_rgb1.get(), m_width1, m_height1, m_bitmap1, ox, m_originY);
  } else {
    DrawBox(dc, 0, 0, middleX, middleY);
  }

  if (m_rgb2) {
    DrawBox(dc, rightX, 0, width - rightX, height);
    const unsigned char* overlaid = OverlaidPicture(1);
    DrawPicture(dc, overlaid ? overlaid : m_rgb2.get(), m_width2, m_height2, m_bitmap2, middleX,
                m_originY);
  } else {
    DrawBox(dc, middleX, 0, width - middleX, middleY);
  }

  if (m_error) {
    DrawBox(dc, 0, middleY, ox, height - middleY);
    DrawPicture(dc, ShownError(), m_width2, m_height2, m_errorBitmap, ox, middleY);
  } else {
    DrawBox(dc, 0, middleY, middleX, height - middleY);
  }

  // The prediction exists only with image 2, whose case whitened the right margin.
  if (m_playError && playable) {
    unsigned char* shown = IsPhaseEven() ? m_prediction.get() : m_rgb2.get();
    DrawPicture(dc, shown, m_width1, m_height1, m_predictionBitmap, middleX, middleY);
    ++playPhase;
  } else if (m_prediction) {
    const unsigned char* overlaid = OverlaidPicture(3);
    DrawPicture(dc, overlaid ? overlaid : m_prediction.get(), m_width2, m_height2,
                m_predictionBitmap, middleX,
                middleY);
  } else {
    DrawBox(dc, middleX, middleY, width - middleX, height - middleY);
  }
}

void MyCanvas::DrawPicture(wxDC& dc, const unsigned char* rgb, int width, int height,
                           wxBitmap& bitmap, int x, int y) {
  if (m_panelWidth <= 0 || m_panelHeight <= 0) return;
  if (!rgb || width <= 0 || height <= 0) {
    // An image that decoded to nothing still gets a clean panel.
    DrawBox(dc, x, y, m_panelWidth, m_panelHeight);
    return;
  }
  // Scaled again only when the picture or its size changed since the last
  // paint. The buffer is wrapped without copying; only the scaled copy is new.
  const PictureKey key = PictureKeyFor(rgb, width, height, m_panelWidth, m_panelHeight, 0.0, 0.0);
  if (!IsCached(bitmap, key)) {
    const wxImage source(width, height, const_cast<unsigned char*>(rgb), true);
    bitmap = wxBitmap(source.Scale(m_panelWidth, m_panelHeight, wxIMAGE_QUALITY_NORMAL));
    m_pictureKeys[&bitmap] = key;
  }
  dc.DrawBitmap(bitmap, x, y, false);
}

void MyCanvas::DrawGrid(wxDC& dc) {
  // Without image 2 there is no scale.
  if (m_width2 <= 0) return;
  const float scale = static_cast<float>(m_panelWidth) / static_cast<float>(m_width2);
  const float blockPix = static_cast<float>(m_blockSize) * scale;
  if (!(blockPix >= kMinGridSpacing)) return;

  dc.SetPen(*wxBLACK_PEN);
  const int left = m_originX;
  const int right = m_originX + 2 * m_panelWidth;
  // Counted in single precision: in double, a block size that the float
  // scale rounds up leaves the closing line out on many panel widths.
  const int rows = static_cast<int>(static_cast<float>(m_panelHeight) / blockPix);
  for (int i = 0; i <= rows; ++i) {
    const double t = i * static_cast<double>(blockPix);
    const int y = RoundCoordinate(m_originY + t);
    dc.DrawLine(left, y, right, y);
    const int y2 = RoundCoordinate((m_originY + m_panelHeight) + t);
    dc.DrawLine(left, y2, right, y2);
  }

  const int top = m_originY;
  const int bottom = m_originY + 2 * m_panelHeight;
  const int columns = static_cast<int>(static_cast<float>(m_panelWidth) / blockPix);
  for (int j = 0; j <= columns; ++j) {
    const double t = j * static_cast<double>(blockPix);
    const int x = RoundCoordinate(m_originX + t);
    dc.DrawLine(x, top, x, bottom);
    const int x2 = RoundCoordinate((m_originX + m_panelWidth) + t);
    dc.DrawLine(x2, top, x2, bottom);
  }
}

void MyCanvas::DrawSelection(wxDC& dc) {
  if (m_width2 <= 0) return;
  const double scale = static_cast<float>(ViewScale());
  const float blockPix = static_cast<float>(m_blockSize * scale);
  const float rangePix = static_cast<float>(scale * m_searchRange);
  const int side = RoundCoordinate(blockPix);
  dc.SetBrush(*wxTRANSPARENT_BRUSH);

  // The block's corner in each panel, rounded as the fitted layout rounds it.
  const auto corner = [&](int panel, double x, double y) {
    const wxRect cell = CellRect(panel);
    return wxPoint(RoundCoordinate((x - m_panX) * scale + cell.x),
                   RoundCoordinate((y - m_panY) * scale + cell.y));
  };
  dc.SetPen(*wxGREEN_PEN);
  for (int panel : {1, 3, 2}) {
    const wxPoint at = corner(panel, m_blockX, m_blockY);
    DrawClippedBox(dc, CellRect(panel), at.x, at.y, side, side);
  }

  const wxRect image1 = CellRect(0);
  const wxPoint block = corner(0, m_blockX, m_blockY);
  dc.SetPen(*wxRED_PEN);
  const int window = RoundCoordinate(2.0 * rangePix + blockPix);
  DrawClippedBox(dc, image1, RoundCoordinate(block.x - static_cast<double>(rangePix)),
                 RoundCoordinate(block.y - static_cast<double>(rangePix)), window, window);

  // Between pixels the match lies at its fractional place.
  dc.SetPen(*wxWHITE_PEN);
  const double steps = std::max(1, m_matchSteps);
  const wxPoint match = corner(0, m_blockX + m_matchDx / steps, m_blockY + m_matchDy / steps);
  DrawClippedBox(dc, image1, match.x, match.y, side, side);
}

// Arrows of the last full-frame field on image 2 and on the prediction,
// where the blocks' motion is seen; image 1 and the error keep their detail.
void MyCanvas::DrawVectors(wxDC& dc) {
  if (m_vectors.empty() || m_width2 <= 0 || m_panelWidth <= 0 || m_panelHeight <= 0) return;
  for (int panel : {1, 3}) {
    const wxRect cell = CellRect(panel);
    if (cell.IsEmpty()) continue;
    // Both panels place their arrows alike: one layer, drawn by the first.
    const VectorLayerKey key{m_resultVersion, m_vectorScale, ViewScale(), m_panX,
                             m_panY,          cell.width,    cell.height, m_arrowsAlongMotion};
    if (!m_vectorLayer.IsOk() || !(key == m_vectorLayerKey)) {
      BuildVectorLayer(panel);
      m_vectorLayerKey = key;
    }
    dc.DrawBitmap(m_vectorLayer, cell.x, cell.y, true);
  }
}

// The arrows and the legend of a panel on a bitmap of its size, with
// everything else masked out.
void MyCanvas::BuildVectorLayer(int panel) {
  const wxRect cell = CellRect(panel);
  m_vectorLayer = wxBitmap(cell.width, cell.height, 24);
  {
    wxMemoryDC layer(m_vectorLayer);
    if (wxGraphicsContext* context = layer.GetGraphicsContext())
      context->SetAntialiasMode(wxANTIALIAS_NONE);
    layer.SetBackground(wxBrush(kMaskColour));
    layer.Clear();
    layer.SetDeviceOrigin(-cell.x, -cell.y);
    DrawVectorsInPanel(layer, panel);
  }
  m_vectorLayer.SetMask(new wxMask(m_vectorLayer, kMaskColour));
}

double MyCanvas::VectorLengthScale(int step) const {
  // Per step of the field's vectors: a quarter of a pixel's at quarter precision.
  if (m_vectorScale > 0.0) return m_vectorScale / std::max(1, m_vectors.stepsPerPixel);
  std::vector<BlockVector> field;
  field.reserve(m_vectors.dx.size());
  for (size_t k = 0; k < m_vectors.dx.size(); ++k)
    field.push_back({0, 0, m_vectors.dx[k], m_vectors.dy[k]});
  // The common motion spans the distance between two arrows, but no more
  // than a readable length however far the view is zoomed in.
  const double scale = ViewScale();
  const double spacing = std::min(static_cast<double>(step) * m_vectors.blockSize * scale,
                                  kLongestCommonArrow);
  return AutomaticVectorScale(field, spacing / scale);
}

void MyCanvas::DrawVectorsInPanel(wxDC& dc, int panelIndex) {
  const wxRect panel = CellRect(panelIndex);
  wxDCClipper clipper(dc, panel);
  const double scale = ViewScale();
  const auto toPanel = [&](double x, double y) { return ImageToClient(panelIndex, x, y); };
  const int step = ArrowThinning(m_vectors.blockSize * scale);
  const double lengthScale = VectorLengthScale(step);
  // Per pixel of motion: a step is a half or a quarter of one between pixels.
  m_arrowPixelsPerMotion = lengthScale * std::max(1, m_vectors.stepsPerPixel) * scale;
  // Only the automatic scale cuts arrows: a true length points at the match.
  const double longest =
      m_vectorScale > 0.0 ? 0.0 : kLongestArrowSpacings * step * m_vectors.blockSize * scale;
  const int dot = m_vectors.blockSize * scale >= 6.0 ? 2 : 1;
  // Only the blocks whose arrows can reach the view: a zoomed view shows
  // a few of the field's thousands.
  int longestMotion = 0;
  for (size_t k = 0; k < m_vectors.dx.size(); ++k)
    longestMotion = std::max(longestMotion, std::abs(m_vectors.dx[k]) + std::abs(m_vectors.dy[k]));
  const double reach = longestMotion * lengthScale + m_vectors.blockSize;
  const auto firstOf = [&](double from, int count) {
    const int first = static_cast<int>(std::floor(from / m_vectors.blockSize));
    return std::clamp(first / step * step, 0, count);
  };
  const auto endOf = [&](double to, int count) {
    return std::clamp(static_cast<int>(std::ceil(to / m_vectors.blockSize)) + 1, 0, count);
  };
  const int firstRow = firstOf(m_panY - reach, m_vectors.rows);
  const int endRow = endOf(m_panY + panel.height / scale + reach, m_vectors.rows);
  const int firstColumn = firstOf(m_panX - reach, m_vectors.columns);
  const int endColumn = endOf(m_panX + panel.width / scale + reach, m_vectors.columns);
  for (int row = firstRow; row < endRow; row += step) {
    for (int column = firstColumn; column < endColumn; column += step) {
      const size_t k = static_cast<size_t>(row) * m_vectors.columns + column;
      const wxRealPoint start = toPanel(m_vectors.startX[k], m_vectors.startY[k]);
      const int dx = m_vectors.dx[k];
      const int dy = m_vectors.dy[k];
      if (dx == 0 && dy == 0) {
        dc.SetPen(*wxWHITE_PEN);
        dc.SetBrush(*wxWHITE_BRUSH);
        dc.DrawRectangle(RoundCoordinate(start.x), RoundCoordinate(start.y), dot, dot);
        continue;
      }
      // Coloured by the direction the arrow is drawn in, as the wheel reads.
      const int sign = m_arrowsAlongMotion ? -1 : 1;
      const Rgb8 colour = DirectionColour(static_cast<float>(sign * dx), static_cast<float>(sign * dy));
      dc.SetPen(wxPen(wxColour(colour.red, colour.green, colour.blue), 1));
      const double screenScale = lengthScale * scale;
      DrawArrow(dc, ShapeBlockArrow(start.x, start.y, dx * screenScale, dy * screenScale, longest,
                                    m_arrowsAlongMotion));
    }
  }
  DrawVectorLegend(dc, panel, m_arrowPixelsPerMotion);
}

// A direction wheel and a scale bar in the panel's bottom-right corner.
void MyCanvas::DrawVectorLegend(wxDC& dc, const wxRect& panel, double pixelsPerMotion) {
  const int r = kLegendWheelRadius;
  const int m = kLegendMargin;
  const ScaleBar bar = ChooseScaleBar(pixelsPerMotion, 4.0 * r);
  const wxString label = wxString::Format("%d px", bar.motion);
  const wxSize text = dc.GetTextExtent(label);
  const wxString direction = wxString::FromUTF8(ArrowDirectionText(m_arrowsAlongMotion));
  const wxSize directionText = dc.GetTextExtent(direction);
  const int barLength = static_cast<int>(std::lround(bar.length));
  const int contentWidth =
      std::max({2 * r + 1, barLength + 4 + text.x, static_cast<int>(directionText.x)});
  const int contentHeight = 2 * r + 1 + 4 + text.y + 2 + directionText.y;
  const wxRect box(panel.GetRight() + 1 - m - contentWidth - 2 * m,
                   panel.GetBottom() + 1 - m - contentHeight - 2 * m, contentWidth + 2 * m,
                   contentHeight + 2 * m);
  // A small panel keeps its picture: the legend would hide too much of it.
  if (3 * box.width > panel.width || 3 * box.height > panel.height) return;
  dc.SetPen(*wxBLACK_PEN);
  dc.SetBrush(*wxBLACK_BRUSH);
  dc.DrawRectangle(box);
  dc.DrawBitmap(DirectionWheel(), box.x + m + contentWidth / 2 - r, box.y + m, false);
  const int barY = box.y + m + 2 * r + 1 + 4 + text.y / 2;
  const int barX = box.x + m;
  dc.SetPen(*wxWHITE_PEN);
  dc.DrawLine(barX, barY, barX + barLength + 1, barY);
  dc.DrawLine(barX, barY - 2, barX, barY + 3);
  dc.DrawLine(barX + barLength, barY - 2, barX + barLength, barY + 3);
  dc.SetTextForeground(*wxWHITE);
  dc.DrawText(label, barX + barLength + 4, barY - text.y / 2);
  dc.DrawText(direction, box.x + m, barY - text.y / 2 + text.y + 2);
}

void MyCanvas::HoldView() {
  const wxSize client = GetClientSize();
  m_heldView = wxBitmap();
  if (client.x <= 0 || client.y <= 0) return;
  wxBitmap view(client.x, client.y, 24);
  {
    wxMemoryDC dc(view);
    Draw(dc);
  }
  m_heldView = view;
}

void MyCanvas::ReleaseView() {
  if (!m_heldView.IsOk()) return;
  m_heldView = wxBitmap();
  Refresh(false);
}

const char* ArrowDirectionText(bool alongMotion) {
  return alongMotion ? "match \u2192 block" : "block \u2192 match";
}

void MyCanvas::SetArrowsAlongMotion(bool along) {
  m_arrowsAlongMotion = along;
  Refresh(false);
}

void MyCanvas::OnMouseEvent(wxMouseEvent& event) {
  if (event.GetEventType() == wxEVT_MOUSEWHEEL) {
    if (event.GetWheelRotation() != 0)
      ZoomBy(event.GetWheelRotation() > 0 ? kWheelZoomStep : 1.0 / kWheelZoomStep,
             event.GetX(), event.GetY());
    return;
  }
  if (TrackPan(event)) return;
  if (event.Moving() || event.Dragging() || event.Entering())
    ShowHoverText(event.GetX(), event.GetY());
  const bool clear = event.RightDown();
  if (!clear && !event.LeftDown()) return;
  if (!HasComparablePair()) return;

  if (clear)
    ClearSelection();
  else
    SelectByClick(event.GetX(), event.GetY());
}

void MyCanvas::SelectByClick(int x, int y) {
  if (!HasComparablePair()) return;
  SetFocus();  // the arrow keys move the selection from here on
  SelectBlockUnder(x, y);
}

// A drag with the middle button, or with the left one while Space is held,
// moves the view, and selects nothing. A middle press and release without
// a move between them selects its block, as a click does; a left press with
// Space selects nothing. True when the event was a pan's.
bool MyCanvas::TrackPan(const wxMouseEvent& event) {
  const bool spaceHeld = wxGetKeyState(WXK_SPACE);
  if (event.MiddleDown() || (event.LeftDown() && spaceHeld)) {
    m_panFrom = event.GetPosition();
    m_pressAt = event.GetPosition();
    m_pressMoved = false;
    return true;
  }
  if (event.MiddleUp() || event.LeftUp()) {
    const bool panning = m_panFrom != wxPoint(-1, -1);
    m_panFrom = wxPoint(-1, -1);
    if (event.MiddleUp() && panning && !m_pressMoved) SelectByClick(m_pressAt.x, m_pressAt.y);
    return panning;
  }
  if (event.Dragging() && m_panFrom != wxPoint(-1, -1)) {
    const wxPoint travel = event.GetPosition() - m_pressAt;
    if (std::abs(travel.x) > kClickSlop || std::abs(travel.y) > kClickSlop) m_pressMoved = true;
    PanBy(event.GetX() - m_panFrom.x, event.GetY() - m_panFrom.y);
    m_panFrom = event.GetPosition();
    return true;
  }
  return false;
}

void MyCanvas::OnKeyDown(wxKeyEvent& event) {
  int columns = 0;
  int rows = 0;
  if (IsArrowKey(event.GetKeyCode(), &columns, &rows))
    MoveSelection(columns, rows);
  else if (event.GetKeyCode() == WXK_ESCAPE)
    ClearSelection();
  else
    event.Skip();
}

void MyCanvas::SelectBlockUnder(int x, int y) {
  // A panel of no size or a block of no size has no block under the cursor.
  if (!HasComparablePair() || m_panelWidth <= 0 || m_panelHeight <= 0 || m_blockSize <= 0)
    return;
  if (!IsDocumentLayout()) {
    int panel = 0, pixelX = 0, pixelY = 0;
    if (!ClientToImage(x, y, &panel, &pixelX, &pixelY)) return;
    RunOnBlock(pixelX / m_blockSize * m_blockSize, pixelY / m_blockSize * m_blockSize);
    return;
  }
  RunOnBlock(BlockEdgeUnder(x - m_originX, m_panelWidth, m_width2, m_blockSize),
             BlockEdgeUnder(y - m_originY, m_panelHeight, m_height2, m_blockSize));
}

void MyCanvas::MoveSelection(int columns, int rows) {
  if ((m_blockX == -1 && m_blockY == -1) || !HasComparablePair() || m_blockSize <= 0) return;
  const int x = m_blockX + columns * m_blockSize;
  const int y = m_blockY + rows * m_blockSize;
  const int lastX = (m_width2 / m_blockSize - 1) * m_blockSize;
  const int lastY = (m_height2 / m_blockSize - 1) * m_blockSize;
  if (x < 0 || y < 0 || x > lastX || y > lastY) return;
  RunOnBlock(x, y);
}

void MyCanvas::RunOnBlock(int x, int y) {
  m_matchDx = x;
  m_matchDy = y;
  ProcessImages(m_blockSize, m_searchRange, &m_matchDx, &m_matchDy);
  TraceMethodOn(x, y);
  UpdateCostSurface();
  Refresh(false);
}

void MyCanvas::ClearSelection() {
  m_blockX = m_blockY = -1;
  Refresh(false);
}

void MyCanvas::ForgetHoverText() {
  m_hoverText.clear();
  UnsetToolTip();
}

void MyCanvas::ShowHoverText(int x, int y) {
  const wxString text = HoverText(x, y);
  if (text == m_hoverText) return;
  m_hoverText = text;
  if (text.empty())
    UnsetToolTip();
  else
    SetToolTip(text);
}

wxString MyCanvas::HoverText(int x, int y) const {
  if (m_panelWidth <= 0 || m_panelHeight <= 0) return wxString();
  if (m_showCostSurface) {
    const wxString surface = SurfaceHoverText(x, y);
    if (!surface.empty()) return surface;
  }
  int pixelX = 0, pixelY = 0;
  wxString text;
  if (IsDocumentLayout()) {
    const int offsetX = x - m_originX;
    const int offsetY = y - m_originY;
    if (offsetX < 0 || offsetY < 0 || offsetX >= 2 * m_panelWidth ||
        offsetY >= 2 * m_panelHeight)
      return wxString();
    const int column = offsetX / m_panelWidth;
    const int row = offsetY / m_panelHeight;
    text = wxString::FromUTF8(kPanelNames[row][column]);

    // Image 1's panel shows image 1; the other three have image 2's size.
    const bool image1Panel = column == 0 && row == 0;
    const int width = image1Panel ? m_width1 : m_width2;
    const int height = image1Panel ? m_height1 : m_height2;
    if (width <= 0 || height <= 0) return text;
    pixelX = ImagePositionUnder(offsetX, m_panelWidth, width);
    pixelY = ImagePositionUnder(offsetY, m_panelHeight, height);
  } else {
    int panel = 0;
    if (!ClientToImage(x, y, &panel, &pixelX, &pixelY)) return wxString();
    text = wxString::FromUTF8(kPanelNames[panel / 2][panel % 2]);
  }
  text += wxString::Format("\npixel (%d, %d)", pixelX, pixelY);
  // The intensity planes and the field belong to the last full-frame run.
  if (m_vectors.empty() || !HasComparablePair()) return text;
  const size_t pixel = static_cast<size_t>(pixelY) * m_width2 + pixelX;
  text += wxString::Format(": intensity %d in image 1, %d in image 2", m_grey1[pixel],
                           m_grey2[pixel]);

  const int blockSize = m_vectors.blockSize;
  const int blockX = pixelX / blockSize * blockSize;
  const int blockY = pixelY / blockSize * blockSize;
  const int k = m_vectors.BlockAt(blockX, blockY);
  if (k < 0) return text + "\nno whole block here";
  const int dx = m_vectors.dx[k];
  const int dy = m_vectors.dy[k];
  const wxString truth = TruthHoverLine(k);
  if (!m_methodCheck.empty()) return text + MethodHoverLine(k, blockX, blockY) + truth;
  if (m_vectors.stepsPerPixel > 1 && static_cast<size_t>(k) < m_vectors.costs.size())
    return text + wxString::Format("\nblock (%d, %d): displacement (%s, %s) px, %s %d", blockX,
                                   blockY, PixelText(dx, m_vectors.stepsPerPixel).c_str(),
                                   PixelText(dy, m_vectors.stepsPerPixel).c_str(),
                                   ShownCostName(), m_vectors.costs[k]) +
           truth;
  const long sad = BlockSad(m_grey1.get(), m_grey2.get(), m_width2, m_height2, blockX, blockY,
                            blockSize, dx, dy);
  return text + wxString::Format("\nblock (%d, %d): displacement (%d, %d), SAD %ld", blockX,
                                 blockY, dx, dy, sad) +
         truth;
}

void MyCanvas::TogglePanelTitles() {
  m_showTitles = !m_showTitles;
  Refresh(false);
}

void MyCanvas::ToggleGrid() {
  m_showGrid = !m_showGrid;
  Refresh(false);
}

void MyCanvas::SetVectorScale(double scale) {
  m_vectorScale = scale;
  Refresh(false);
}

void MyCanvas::ToggleVectors() {
  m_showVectors = !m_showVectors;
  Refresh(false);
}

void MyCanvas::PlayImages() { Play(m_playImages); }

void MyCanvas::PlayError() { Play(m_playError); }

void MyCanvas::Play(bool& playFlag) {
  playFlag = true;
  // The event loop does not run meanwhile: Update paints each frame at once.
  for (int frame = 0; frame < kPlayFrames; ++frame) {
    Refresh(false);
    Update();
    WaitMilliseconds(kPlayFrameMilliseconds);
  }
  playFlag = false;
  Refresh(false);
}
