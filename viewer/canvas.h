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

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "engine/cost_surface.h"
#include "results/result_files.h"
#include "pipeline/field_maps.h"
#include "methods/methods.h"
#include "media/media.h"
#include "pipeline/method_loss.h"
#include "pipeline/motion_vectors.h"
#include "pipeline/true_motion.h"
#include "methods/refinement.h"
#include "viewer/run_worker.h"

class wxDC;

// A screen coordinate to its nearest pixel, halves rounded up.
inline int RoundedPixel(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// Program-wide phase of the play animations: each paint of a playing panel
// reads its parity to choose the picture and then advances it.
extern int playPhase;

// Busy-waits on a monotonic clock; the play animations must not let the
// event loop run.
void WaitMilliseconds(int milliseconds);

// The colour a vector layer's uncovered pixels hold, masked out; no arrow,
// dot or legend pixel has it.
inline const wxColour kMaskColour(1, 2, 3);

// A heuristic's search path over image 1 (its points, joins and round
// numbers) and the outline of its match; the exact match's is white.
inline const wxColour kSearchPathColour(255, 200, 0);

// The overlays' colour bar, which the cost surface shares: the heat colours
// from the largest value (top) to the least, kHeatBarWidth wide.
constexpr int kHeatBarWidth = 10;
constexpr int kHeatBarHeight = 100;
void DrawHeatBar(wxDC& dc, int left, int top, int height);
inline const wxColour kMethodMatchColour(255, 0, 255);
// The refinement's checks around the whole-pixel best: at half a pixel,
// then at a quarter, apart from the whole-pixel steps and from each other.
inline const wxColour kHalfCheckColour(0, 224, 255);
inline const wxColour kQuarterCheckColour(160, 255, 96);
// The overlay of the error against the true motion: blocks without a known
// pixel are hatched in this grey.
inline const wxColour kUnknownTruthColour(96, 96, 96);

// Block grid lines closer than this many client pixels would blur into a
// moire, so the grid is left out.
constexpr double kMinGridSpacing = 6.0;

// The automatic vector scale's common motion spans the distance between two
// arrows, and at most this many client pixels: zoomed in, arrows keep a
// length one reads at a glance rather than one the zoom multiplies.
constexpr double kLongestCommonArrow = 36.0;

// The vector legend's line saying which way the arrows point.
const char* ArrowDirectionText(bool alongMotion);

// The one line an empty window shows.
inline const char* EmptyWindowHint() { return "Open two images, or drop them here"; }

// The name and unit of an overlay's quantity, as its colour bar shows it:
// "SAD", "vector length (px)", "positions examined", "SAD above exact".
const char* OverlayQuantity(FieldMap map);

class MyCanvas : public wxPanel {
 public:
  MyCanvas(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size);

  // False, with everything left as it was, when the file does not decode
  // or its run would not fit in memory; LoadFailureReason() then says why.
  bool LoadImage1(const wxString& path);
  bool LoadImage2(const wxString& path);
  const std::string& LoadFailureReason() const { return m_loadFailure; }
  // A picture decoded elsewhere (a clip's frame), and the name results
  // give it; its pixels are taken, not copied, when it is moved in. Image
  // 2 may come with its cleared prediction and error (zero bytes of its
  // size), made beforehand (see DecodeOutcome); else they are made here.
  void SetImage1(RgbFrame picture, const ImageSource& source);
  void SetImage2(RgbFrame picture, const ImageSource& source,
                 std::unique_ptr<unsigned char[]> blankPrediction = nullptr,
                 std::unique_ptr<unsigned char[]> blankError = nullptr);
  // The prediction and error back to zero bytes and no field: what the
  // canvas holds before a run, for a pair that cannot run.
  void ClearResults();
  void SetBlockSize(int blockSize);
  void SetSearchRange(int searchRange);
  // The search method of the next runs.
  void SetMethod(SearchMethod method);
  // The precision of the next runs, a clicked block's included.
  void SetPrecision(quenby::Precision precision);
  // What a match costs in the next runs, a clicked block's included.
  void SetCost(quenby::Cost cost) { m_cost = cost; }
  // "SAD", "SSD" or "SATD": what the shown run's costs measure.
  wxString ShownCostName() const;

  // One run; see RunMotionEstimation. (*blockX, *blockY) on entry becomes the
  // selection; (-1, -1) runs the full frame and so clears it. A single
  // block is matched at the runs' precision and cost (MatchBlock): its
  // displacement comes back in steps of 1 / m_matchSteps pixel.
  void ProcessImages(int blockSize, int searchRange, int* blockX, int* blockY);
  float ComputePSNR();
  // The pair held now as a full-frame run's job for a worker thread: the
  // images shared, not copied; the work counted while its map is shown.
  ViewerRunJob RunJob(int blockSize, int searchRange) const;
  // Shows a finished run of the pair held now: its planes, prediction,
  // error, field and work replace the canvas's own.
  void ShowRun(ViewerRunResult& result);
  // Why runs with this block size would not fit in memory for the images
  // held now, or an empty string.
  std::string MemoryProblem(int blockSize) const;
  // What keeps the result shown from being exported into folder (made
  // when missing): no result, results of other parameters there (unless
  // `overwrite`), a folder that cannot be written. Empty when it may.
  std::string ExportProblem(const std::string& folder, bool overwrite) const;
  // The result shown, as quenby-batch's result files hold it; null before a
  // full-frame run's result is shown.
  std::shared_ptr<const RunRecord> ShownRecord() const { return m_shownRecord; }

  // Paints the whole client area of dc's size; OnPaint and tests use it.
  void Draw(wxDC& dc);
  // While a clip plays: the view as it is now (a pair and its result) stays
  // on screen, for a Draw of the client's size, until ReleaseView or the
  // next run's result; the pair's new pictures alone, without their
  // prediction, error and arrows, are never shown.
  void HoldView();
  void ReleaseView();
  bool ViewHeld() const { return m_heldView.IsOk(); }
  // Where the last Draw put panel `panel`'s title: a band drawn after
  // everything else, which nothing crosses; empty for a panel without one.
  wxRect TitleBand(int panel) const { return m_titleBands[panel]; }
  void ToggleGrid();
  void TogglePanelTitles();
  // A map of the field over image 2 and the prediction, or none.
  void SetOverlay(FieldMap overlay);
  // The error panel's amplification: 1 (the error image), 4 or 16 times
  // the difference around grey, or 0 for its absolute value.
  // 1, 4 or 16: the difference amplified around grey (1: the error image
  // itself); 0, -4 or -16: its absolute value at 1x, 4x or 16x.
  void SetErrorGain(int gain);
  // The error panel's title, naming the gain: "error", "error 4x", "|error| 16x".
  wxString ErrorPanelTitle() const;

  // Zoom (client pixels per image pixel, from the fit up to 32), pan and
  // the panels shown; all four panels zoom and pan together. ZoomAt keeps
  // the image point under the client position (x, y) in place, or the
  // middle of the view when (x, y) lies on no panel.
  void ZoomAt(double scale, int x, int y);
  void ZoomBy(double factor, int x, int y);
  void ZoomIn();
  void ZoomOut();
  void ZoomToActualSize();
  void ZoomToFit();
  // Moves the view with the pointer's drag of (dx, dy) client pixels.
  void PanBy(int dx, int dy);
  // -1: all four panels; 0 image 1, 1 image 2, 2 error, 3 prediction
  // alone, filling the panel grid.
  void ShowPanel(int panel);
  double ViewScale() const;
  // The cached layer of arrows, as the last paint drew it.
  const wxBitmap& VectorLayer() const { return m_vectorLayer; }
  // The client position of image position (x, y) in a panel (as above),
  // and the panel and image pixel under a client position: false off
  // every picture.
  wxRealPoint ImageToClient(int panel, double x, double y) const;
  bool ClientToImage(int clientX, int clientY, int* panel, int* x, int* y) const;
  void ToggleVectors();
  // Arrows from each block of image 2 to its match in image 1 (false, the
  // default), or the other way, along the motion from image 1 to image 2.
  void SetArrowsAlongMotion(bool along);
  // Client pixels per pixel of motion of the arrows the last paint drew.
  double ArrowPixelsPerMotion() const { return m_arrowPixelsPerMotion; }
  // Screen length of one pixel of motion over one image pixel; 0 chooses
  // it from the field (AutomaticVectorScale).
  void SetVectorScale(double scale);
  void PlayImages();
  void PlayError();

  // A single-block run on the block under client position (x, y), as a
  // click makes; the selection moved by whole blocks, as the arrow keys
  // do (no move past the last whole block); and no selection.
  void SelectBlockUnder(int x, int y);
  // A click's selection at (x, y): the block under it, and the keys to the canvas.
  void SelectByClick(int x, int y);
  void MoveSelection(int columns, int rows);
  void ClearSelection();

  // The panel under client position (x, y), the block there with its
  // displacement and SAD from the last full-frame run, and the pixel's
  // intensity in both images; empty outside the panels.
  wxString HoverText(int x, int y) const;

  // View > Cost surface: while on, the error panel's cell shows the
  // selected block's cost surface, every whole-pixel candidate of its window
  // as a colour under the chosen cost, with the zero displacement, the exact
  // minimum, its ties and a heuristic's path marked. Off by default.
  void SetCostSurfaceShown(bool shown);
  bool CostSurfaceShown() const { return m_showCostSurface; }
  // The selected block's surface, computed when the selection changes;
  // false when there is none to show (no selection, surface off).
  bool HasCostSurface() const;
  const quenby::CostSurface& ShownCostSurface() const { return m_surface; }
  // The error cell's title while the surface is on: "cost surface, SAD",
  // ", whole px" added at half and quarter precision.
  wxString CostSurfaceTitle() const;
  // Where the last Draw put the surface's cell of displacement (dx, dy);
  // empty when it drew none there.
  wxRect CostSurfaceCell(int dx, int dy) const;
  // Milliseconds the last surface took to compute.
  double CostSurfaceMilliseconds() const { return m_surfaceMilliseconds; }
  // The true motion of the pair shown (a flow of image 2's size, which the
  // caller has checked), named as messages name it. The overlay "error
  // against the true motion" and the hover text compare the field with it.
  // Replacing either picture drops it (see SetImage1).
  void SetTrueMotion(TrueFlow flow, const std::string& name);
  bool HasTrueMotion() const { return m_trueMotion != nullptr; }
  const std::string& TrueMotionName() const { return m_trueMotionName; }
  // The shown field against the true motion, per block as the batch
  // tool's --truth measures it: every block, or block k alone; empty
  // without either.
  TruthMeasure MeasureTruth(int k = -1) const;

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
  // Shared with the worker thread's run of the pair, which only reads them.
  std::shared_ptr<unsigned char[]> m_rgb1;
  wxBitmap m_bitmap2;
  std::shared_ptr<unsigned char[]> m_rgb2;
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
  bool m_arrowsAlongMotion = false;
  double m_arrowPixelsPerMotion = 0.0;
  bool m_showTitles = true;
  double m_zoom = 0.0;  // 0: fit
  double m_panX = 0.0;  // image position at the panels' left and top edges
  double m_panY = 0.0;
  int m_shownPanel = -1;
  FieldMap m_overlay = FieldMap::kNone;
  int m_errorGain = 1;
  // The engine's count of the search's work per block of the last run;
  // empty where it counted none.
  std::vector<uint32_t> m_blockWork;
  // Counts the results: derived pictures remember the count they show.
  int m_resultVersion = 0;
  // Counts the pictures set: a run's result is shown only on the pair it
  // was made from.
  int m_pairVersion = 0;
  double m_vectorScale = 0.0;
  // The field of the last full-frame run; empty until one has run on the
  // current pair.
  MotionVectors m_vectors;
  // Where the images come from, as exported results and messages name them.
  ImageSource m_source1;
  ImageSource m_source2;
  std::string m_loadFailure;
  int m_blockSize = 8;
  int m_searchRange = 8;
  // The search method of the runs. A heuristic runs beside the exact search:
  // m_vectors is the heuristic's field, m_methodCheck holds both fields and
  // the loss (empty for the exact search).
  SearchMethod m_method = SearchMethod::kExact;
  quenby::Precision m_precision = quenby::Precision::full;
  quenby::Cost m_cost = quenby::Cost::sad;
  MethodCheck m_methodCheck;
  // The shown run as an export writes it, without searching again.
  std::shared_ptr<const RunRecord> m_shownRecord;
  // The window's own engine, for the runs made on the window's thread (a
  // clicked block); the run worker has another.
  quenby::MotionEngine m_engine;
  // The selected block's search by a heuristic: the positions it checked,
  // in order, and the displacement it found. Empty for the exact search.
  std::vector<CheckedPoint> m_methodTrace;
  // Between pixels, the refinement's checks after the whole-pixel search,
  // in order, in steps of 1 / m_matchSteps pixel.
  std::vector<FractionalCheck> m_refineChecks;
  int m_methodMatchDx = 0;
  int m_methodMatchDy = 0;
  int m_blockX = -1;
  int m_blockY = -1;
  // The selected block's match, and the heuristic's above, in steps of
  // 1 / m_matchSteps pixel: whole pixels at full precision.
  int m_matchDx = 0;
  int m_matchDy = 0;
  int m_matchSteps = 1;
  int m_originX = 0;
  int m_originY = 0;

 private:
  void Play(bool& playFlag);
  bool HasComparablePair() const;
  PipelineBuffers Buffers() const;
  // Client rectangle of the panel in column 0..1, row 0..1 of the grid.
  wxRect PanelRect(int column, int row) const;
  void DrawPanels(wxDC& dc, int width, int height);
  // The fitted four panels, exactly as the document's layout draws them.
  bool IsDocumentLayout() const;
  wxRect CellRect(int panel) const;
  int CellIndexOf(const wxRect& cell) const;
  double FitScale() const;
  void ClampPan();
  const unsigned char* PanelPicture(int panel, int* width, int* height);
  const unsigned char* ShownError();
  const unsigned char* OverlaidPicture(int panel);
  std::vector<double> OverlayValues() const;
  void RebuildOverlay();
  void DrawOverlayBar(wxDC& dc, int panel);
  std::vector<unsigned char> m_overlayImage2, m_overlayPrediction, m_gainedError;
  std::vector<double> m_overlayValues;
  std::pair<int, int> m_overlayBuilt{-1, 0};  // result version, overlay
  std::pair<int, int> m_gainBuilt{-1, 0};     // result version, gain
  void DrawZoomedPanels(wxDC& dc, int width, int height);
  void DrawZoomedPicture(wxDC& dc, const wxRect& cell, const unsigned char* rgb, int width,
                         int height, wxBitmap& bitmap);
  void DrawPixelGrid(wxDC& dc);
  void DrawZoomedGrid(wxDC& dc);
  void DrawPanelTitles(wxDC& dc);
  void DrawOverlays(wxDC& dc);
  wxBitmap m_heldView;
  wxRect m_titleBands[4];
  // What a panel's scaled bitmap was made from; painting scales again only
  // when that changes.
  struct PictureKey {
    const unsigned char* rgb;
    int version, overlay, gain, width, height, targetWidth, targetHeight;
    double panX, panY;
    bool operator==(const PictureKey& o) const {
      return rgb == o.rgb && version == o.version && overlay == o.overlay && gain == o.gain &&
             width == o.width && height == o.height && targetWidth == o.targetWidth &&
             targetHeight == o.targetHeight && panX == o.panX && panY == o.panY;
    }
  };
  PictureKey PictureKeyFor(const unsigned char* rgb, int width, int height, int targetWidth,
                           int targetHeight, double panX, double panY) const;
  bool IsCached(const wxBitmap& bitmap, const PictureKey& key) const;
  std::map<const wxBitmap*, PictureKey> m_pictureKeys;
  // The arrows of image 2's and the prediction's panels, masked, rebuilt
  // when the field, the vector scale, the zoom, the pan or the size change.
  struct VectorLayerKey {
    int version;
    double vectorScale, scale, panX, panY;
    int width, height;
    bool alongMotion;
    bool operator==(const VectorLayerKey& o) const {
      return version == o.version && vectorScale == o.vectorScale && scale == o.scale &&
             panX == o.panX && panY == o.panY && width == o.width && height == o.height &&
             alongMotion == o.alongMotion;
    }
  };
  void BuildVectorLayer(int panel);
  wxBitmap m_vectorLayer;
  VectorLayerKey m_vectorLayerKey{};
  // Where a drag that pans started, or (-1, -1).
  wxPoint m_panFrom{-1, -1};
  // Where the button that pans went down, and whether the pointer has left
  // it since by more than a hand's tremor: only a press and release in place
  // selects a block.
  wxPoint m_pressAt{-1, -1};
  bool m_pressMoved = false;
  static constexpr int kClickSlop = 2;
  void DrawEmptyWindowHint(wxDC& dc, int width, int height);
  void DrawGrid(wxDC& dc);
  void DrawSelection(wxDC& dc);
  void DrawVectors(wxDC& dc);
  void DrawVectorsInPanel(wxDC& dc, int panel);
  void DrawVectorLegend(wxDC& dc, const wxRect& panel, double pixelsPerMotion);
  // The vectors' length scale with arrows every `step` blocks.
  double VectorLengthScale(int step) const;
  // A single-block run on the block with top-left corner (x, y).
  void RunOnBlock(int x, int y);
  // The heuristic's search again with the block at (x, y) traced, into
  // m_methodTrace; nothing for the exact search or a partial block.
  void TraceMethodOn(int x, int y);
  // The traced points joined in order and numbered by round, and the
  // heuristic's match, over image 1's panel.
  void DrawMethodPath(wxDC& dc);
  void DrawRoundNumbers(wxDC& dc, const std::vector<wxPoint>& points);
  // The refinement's checks as marks over image 1, half and quarter pixels
  // in their colours; the screen rectangle they cover grows `drawn`.
  void DrawRefineChecks(wxDC& dc, wxRect& drawn);
  // Where those marks go on screen, in the order of m_refineChecks.
  std::vector<wxRect> RefineMarks() const;
  // The codec's refinement of the clicked block at (x, y) from the
  // heuristic's whole-pixel vector, its checks into m_refineChecks.
  FractionalVector RefineClickedBlock(int x, int y, MethodVector whole);
  void DrawPathLegend(wxDC& dc, const wxRect& cell, const wxRect& path);
  // The hover text's line of the block k's two vectors and SADs.
  wxString MethodHoverLine(int k, int blockX, int blockY) const;
  // The overlay's values scaled from low to high.
  std::pair<double, double> OverlayRange() const;
  // The truth overlay's hatch over blocks with no known pixel, and its
  // legend line below the colour bar from y on; the note without a truth.
  void HatchUnknownBlock(int x0, int y0);
  void DrawTruthLegend(wxDC& dc, const wxRect& cell, int y);
  // The hover text's line of the block k's true motion and endpoint error.
  wxString TruthHoverLine(int k) const;
  std::shared_ptr<const TrueFlow> m_trueMotion;
  std::string m_trueMotionName;
  bool TrackPan(const wxMouseEvent& event);
  // Sets the canvas's tool tip to HoverText, when that has changed.
  void ShowHoverText(int x, int y);
  // No tool tip: the one shown may name a pixel of an image now replaced.
  void ForgetHoverText();

  wxString m_hoverText;

  // The cost surface: computed off the paint path for the block selected,
  // kept with what it was computed for, painted from the cache.
  struct SurfaceKey {
    int pairVersion, x, y, block, range;
    quenby::Cost cost;
    bool operator==(const SurfaceKey& o) const {
      return pairVersion == o.pairVersion && x == o.x && y == o.y && block == o.block &&
             range == o.range && cost == o.cost;
    }
  };
  SurfaceKey CurrentSurfaceKey() const;
  void UpdateCostSurface();
  void DrawCostSurface(wxDC& dc);
  void DrawSurfaceMarks(wxDC& dc);
  void DrawSurfaceBar(wxDC& dc, const wxRect& cell);
  void DrawSurfaceLegend(wxDC& dc, const wxRect& area);
  wxString SurfaceHoverText(int x, int y) const;
  bool m_showCostSurface = false;
  quenby::CostSurface m_surface;
  SurfaceKey m_surfaceKey{-1, -1, -1, 0, 0, quenby::Cost::sad};
  std::string m_surfaceProblem;
  bool m_surfaceClipped = false;  // some candidates would leave the picture
  double m_surfaceMilliseconds = 0.0;
  wxBitmap m_surfaceBitmap;
  std::pair<int, int> m_surfaceBitmapBuilt{-1, 0};  // surface count, map size
  int m_surfaceCount = 0;
  wxRect m_surfaceMap;
  // Scales a packed RGB buffer to the panel size into bitmap and draws it.
  void DrawPicture(wxDC& dc, const unsigned char* rgb, int width, int height, wxBitmap& bitmap, int x,
                   int y);

  wxDECLARE_EVENT_TABLE();
};

#endif  // QUENBY_VIEWER_CANVAS_H
