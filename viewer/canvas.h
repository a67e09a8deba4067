// The drawing panel: owns both images, the intensity planes and the
// prediction and error images, drives the processing run, draws the four
// panels, turns a click or an arrow key into a single-block run and tells
// what lies under the pointer.
#ifndef QUENBY_VIEWER_CANVAS_H
#define QUENBY_VIEWER_CANVAS_H

#include <memory>
#include <string>

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/panel.h>

#include "pipeline/media.h"
#include "pipeline/motion_vectors.h"

class wxDC;

// Program-wide phase of the play animations: each paint of a playing panel
// reads its parity to choose the picture and then advances it.
extern int playPhase;

// Busy-waits on a monotonic clock; the play animations must not let the
// event loop run.
void WaitMilliseconds(int milliseconds);

class MyCanvas : public wxPanel {
 public:
  MyCanvas(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size);

  // False, with everything left as it was, when the file does not decode
  // or its run would not fit in memory; LoadFailureReason() then says why.
  bool LoadImage1(const wxString& path);
  bool LoadImage2(const wxString& path);
  const std::string& LoadFailureReason() const { return m_loadFailure; }
  // A picture decoded elsewhere (a clip's frame), and the name results
  // give it.
  void SetImage1(const RgbFrame& picture, const std::string& name);
  void SetImage2(const RgbFrame& picture, const std::string& name);
  void SetBlockSize(int blockSize);
  void SetSearchRange(int searchRange);

  // One run; see RunMotionEstimation. (*blockX, *blockY) on entry becomes the
  // selection; (-1, -1) runs the full frame and so clears it.
  void ProcessImages(int blockSize, int searchRange, int* blockX, int* blockY);
  float ComputePSNR();
  // Why runs with this block size would not fit in memory for the images
  // held now, or an empty string.
  std::string MemoryProblem(int blockSize) const;
  // Writes quenby-batch's result files of a full-frame run on the pair
  // held now into folder (made when missing), through the batch tool's
  // writer. Returns an empty string, or what went wrong; then no file was
  // written.
  std::string ExportResults(const std::string& folder, int blockSize, int searchRange);

  // Paints the whole client area of dc's size; OnPaint and tests use it.
  void Draw(wxDC& dc);
  void ToggleGrid();
  void ToggleVectors();
  void PlayImages();
  void PlayError();

  // A single-block run on the block under client position (x, y), as a
  // click makes; the selection moved by whole blocks, as the arrow keys
  // do (no move past the last whole block); and no selection.
  void SelectBlockUnder(int x, int y);
  void MoveSelection(int columns, int rows);
  void ClearSelection();

  // The panel under client position (x, y), the block there with its
  // displacement and SAD from the last full-frame run, and the pixel's
  // intensity in both images; empty outside the panels.
  wxString HoverText(int x, int y) const;

  void OnPaint(wxPaintEvent& event);
  void OnEraseBackground(wxEraseEvent& event);
  void OnMouseEvent(wxMouseEvent& event);
  void OnKeyDown(wxKeyEvent& event);

  // The frame sets the panel size and reads the image sizes directly.
  int m_panelWidth = 0;
  int m_panelHeight = 0;
  int m_width1 = 0;
  int m_height1 = 0;
  int m_width2 = 0;
  int m_height2 = 0;
  wxBitmap m_bitmap1;
  std::unique_ptr<wxImage> m_image1;
  std::unique_ptr<unsigned char[]> m_rgb1;
  wxBitmap m_bitmap2;
  std::unique_ptr<wxImage> m_image2;
  std::unique_ptr<unsigned char[]> m_rgb2;
  wxBitmap m_errorBitmap;
  std::unique_ptr<unsigned char[]> m_prediction;
  wxBitmap m_predictionBitmap;
  std::unique_ptr<unsigned char[]> m_error;
  std::unique_ptr<unsigned char[]> m_grey1;
  std::unique_ptr<unsigned char[]> m_grey2;
  bool m_playImages = false;
  bool m_playError = false;
  bool m_showGrid = false;
  bool m_showVectors = false;
  // The field of the last full-frame run; empty until one has run on the
  // current pair.
  MotionVectors m_vectors;
  // What the images go by in exported results: the path as opened, or the
  // clip frame's name.
  std::string m_name1;
  std::string m_name2;
  std::string m_loadFailure;
  int m_blockSize = 8;
  int m_searchRange = 8;
  int m_blockX = -1;
  int m_blockY = -1;
  int m_matchDx = 0;
  int m_matchDy = 0;
  int m_originX = 0;
  int m_originY = 0;

 private:
  void Play(bool& playFlag);
  bool HasComparablePair() const;
  PipelineBuffers Buffers() const;
  // Client rectangle of the panel in column 0..1, row 0..1 of the grid.
  wxRect PanelRect(int column, int row) const;
  void DrawPanels(wxDC& dc, int width, int height);
  void DrawGrid(wxDC& dc);
  void DrawSelection(wxDC& dc);
  void DrawVectors(wxDC& dc);
  void DrawVectorsInPanel(wxDC& dc, const wxRect& panel);
  // A single-block run on the block with top-left corner (x, y).
  void RunOnBlock(int x, int y);
  // Sets the canvas's tool tip to HoverText, when that has changed.
  void ShowHoverText(int x, int y);

  wxString m_hoverText;
  // Scales a packed RGB buffer to the panel size into bitmap and draws it.
  void DrawPicture(wxDC& dc, unsigned char* rgb, int width, int height, wxBitmap& bitmap, int x,
                   int y);

  wxDECLARE_EVENT_TABLE();
};

#endif  // QUENBY_VIEWER_CANVAS_H
