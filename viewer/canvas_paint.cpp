// MyCanvas: painting, mouse selection and the play animations.
#include <chrono>

#include <wx/dcclient.h>
#include <wx/graphics.h>

#include "viewer/canvas.h"

int playPhase = 0;

namespace {

const int kPlayFrames = 20;
const int kPlayFrameMilliseconds = 100;

// v + 0.5 truncated toward zero.
int RoundCoordinate(double v) { return static_cast<int>(v + 0.5); }

// Rectangles whose extent comes out empty or negative (a panel grid larger
// than the client area) cover nothing, so they are not drawn at all.
void DrawBox(wxDC& dc, int x, int y, int width, int height) {
  if (width > 0 && height > 0) dc.DrawRectangle(x, y, width, height);
}

// Left edge, in image pixels, of the block under client offset `offset` from
// the panel grid's edge; any panel and the margins wrap onto the same block.
int BlockEdgeUnder(int offset, int panelExtent, int imageExtent, int blockSize) {
  int inPanel = offset % panelExtent;
  if (inPanel < 0) inPanel += panelExtent;
  const int imagePosition =
      static_cast<int>(static_cast<double>(inPanel) / panelExtent * imageExtent);
  return imagePosition / blockSize * blockSize;
}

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
  if (!m_rgb1 && !m_rgb2) DrawBox(dc, 0, 0, width, height);
  DrawPanels(dc, width, height);
  // Top and bottom margins; the bottom one reaches the last row also when
  // the margins differ by one pixel.
  const int gridBottom = m_originY + 2 * m_panelHeight;
  DrawBox(dc, 0, 0, width, m_originY);
  DrawBox(dc, 0, gridBottom, width, height - gridBottom);

  if (m_playImages || m_playError) return;
  if (m_showGrid) DrawGrid(dc);
  if (m_blockX != -1 || m_blockY != -1) DrawSelection(dc);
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
  const bool playable = m_rgb1 && m_rgb2 && m_width1 == m_width2 && m_height1 == m_height2;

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
    DrawPicture(dc, m_rgb2.get(), m_width2, m_height2, m_bitmap2, middleX, m_originY);
  } else {
    DrawBox(dc, middleX, 0, width - middleX, middleY);
  }

  if (m_error) {
    DrawBox(dc, 0, middleY, ox, height - middleY);
    DrawPicture(dc, m_error.get(), m_width2, m_height2, m_errorBitmap, ox, middleY);
  } else {
    DrawBox(dc, 0, middleY, middleX, height - middleY);
  }

  // The prediction exists only with image 2, whose case whitened the right margin.
  if (m_playError && playable) {
    unsigned char* shown = IsPhaseEven() ? m_prediction.get() : m_rgb2.get();
    DrawPicture(dc, shown, m_width1, m_height1, m_predictionBitmap, middleX, middleY);
    ++playPhase;
  } else if (m_prediction) {
    DrawPicture(dc, m_prediction.get(), m_width2, m_height2, m_predictionBitmap, middleX,
                middleY);
  } else {
    DrawBox(dc, middleX, middleY, width - middleX, height - middleY);
  }
}

void MyCanvas::DrawPicture(wxDC& dc, unsigned char* rgb, int width, int height,
                           wxBitmap& bitmap, int x, int y) {
  if (m_panelWidth <= 0 || m_panelHeight <= 0) return;
  if (!rgb || width <= 0 || height <= 0) {
    // An image that decoded to nothing still gets a clean panel.
    DrawBox(dc, x, y, m_panelWidth, m_panelHeight);
    return;
  }
  // Wraps the buffer without copying it; only the scaled copy is new.
  const wxImage source(width, height, rgb, true);
  bitmap = wxBitmap(source.Scale(m_panelWidth, m_panelHeight, wxIMAGE_QUALITY_NORMAL));
  dc.DrawBitmap(bitmap, x, y, false);
}

void MyCanvas::DrawGrid(wxDC& dc) {
  // Without image 2 there is no scale.
  if (m_width2 <= 0) return;
  const float scale = static_cast<float>(m_panelWidth) / static_cast<float>(m_width2);
  const float blockPix = static_cast<float>(m_blockSize) * scale;
  if (!(blockPix > 0.0f)) return;

  dc.SetPen(*wxBLACK_PEN);
  const int left = m_originX;
  const int right = m_originX + 2 * m_panelWidth;
  const int rows = static_cast<int>(m_panelHeight / static_cast<double>(blockPix));
  for (int i = 0; i <= rows; ++i) {
    const double t = i * static_cast<double>(blockPix);
    const int y = RoundCoordinate(m_originY + t);
    dc.DrawLine(left, y, right, y);
    const int y2 = RoundCoordinate((m_originY + m_panelHeight) + t);
    dc.DrawLine(left, y2, right, y2);
  }

  const int top = m_originY;
  const int bottom = m_originY + 2 * m_panelHeight;
  const int columns = static_cast<int>(m_panelWidth / static_cast<double>(blockPix));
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
  const float scale = static_cast<float>(m_panelWidth) / static_cast<float>(m_width2);
  const float blockPix = static_cast<float>(m_blockSize) * scale;
  const float rangePix = scale * static_cast<float>(m_searchRange);

  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  const int bx = RoundCoordinate(m_blockX * static_cast<double>(scale) + m_originX);
  const int by = RoundCoordinate(m_blockY * static_cast<double>(scale) + m_originY);
  const int side = RoundCoordinate(blockPix);

  dc.SetPen(*wxGREEN_PEN);
  DrawBox(dc, bx + m_panelWidth, by, side, side);
  DrawBox(dc, bx + m_panelWidth, by + m_panelHeight, side, side);
  DrawBox(dc, bx, by + m_panelHeight, side, side);

  dc.SetPen(*wxRED_PEN);
  const int window = RoundCoordinate(2.0 * rangePix + blockPix);
  DrawBox(dc, RoundCoordinate(bx - static_cast<double>(rangePix)),
          RoundCoordinate(by - static_cast<double>(rangePix)), window, window);

  dc.SetPen(*wxWHITE_PEN);
  DrawBox(dc, RoundCoordinate((m_blockX + m_matchDx) * static_cast<double>(scale) + m_originX),
          RoundCoordinate((m_blockY + m_matchDy) * static_cast<double>(scale) + m_originY), side,
          side);
}

void MyCanvas::OnMouseEvent(wxMouseEvent& event) {
  if (!m_rgb1 || !m_rgb2) return;
  const bool clear = event.RightDown();
  if (!clear && !event.LeftDown() && !event.MiddleDown()) return;
  if (m_width1 != m_width2 || m_height1 != m_height2) return;

  if (clear) {
    m_blockX = m_blockY = -1;
  } else {
    // A panel of no size or a block of no size has no block under the cursor.
    if (m_panelWidth <= 0 || m_panelHeight <= 0 || m_blockSize <= 0) return;
    m_blockX = BlockEdgeUnder(event.GetX() - m_originX, m_panelWidth, m_width2, m_blockSize);
    m_blockY = BlockEdgeUnder(event.GetY() - m_originY, m_panelHeight, m_height2, m_blockSize);
    m_matchDx = m_blockX;
    m_matchDy = m_blockY;
    ProcessImages(m_blockSize, m_searchRange, &m_matchDx, &m_matchDy);
  }
  Refresh(false);
}

void MyCanvas::ToggleGrid() {
  m_showGrid = !m_showGrid;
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
