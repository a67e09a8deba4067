// MyCanvas: the true motion of the pair, where it is known. The field is
// measured against it as quenby-batch --truth measures it (pipeline's
// MeasureAgainstTruth); the overlay colours each block by its endpoint error
// and hatches the blocks without a known pixel, and the hover text gives a
// block's true motion beside its vector.
#include <algorithm>
#include <cmath>
#include <utility>

#include <wx/dc.h>

#include "pipeline/field_maps.h"
#include "viewer/canvas.h"

namespace {

// One hatch line every kHatchPeriod image pixels, down to the right.
const int kHatchPeriod = 4;
const int kSwatchSide = 10;
const int kTruthLegendMargin = 6;

}  // namespace

void MyCanvas::SetTrueMotion(TrueFlow flow, const std::string& name) {
  m_trueMotion = std::make_shared<const TrueFlow>(std::move(flow));
  m_trueMotionName = name;
  // The overlay and the hover text read it: what they show is new.
  ++m_resultVersion;
  ForgetHoverText();
  Refresh(false);
}

TruthMeasure MyCanvas::MeasureTruth(int block) const {
  if (!m_trueMotion || m_vectors.empty() || block >= static_cast<int>(m_vectors.dx.size()))
    return TruthMeasure();
  const size_t first = block < 0 ? 0 : static_cast<size_t>(block);
  const size_t end = block < 0 ? m_vectors.dx.size() : first + 1;
  std::vector<BlockVector> field;
  for (size_t k = first; k < end; ++k)
    field.push_back({static_cast<int>(k % m_vectors.columns) * m_vectors.blockSize,
                     static_cast<int>(k / m_vectors.columns) * m_vectors.blockSize,
                     m_vectors.dx[k], m_vectors.dy[k], 0});
  // The viewer's runs cut image 2 into blocks (direction 2).
  RunParameters parameters;
  parameters.blockSize = m_vectors.blockSize;
  parameters.precision = static_cast<quenby::Precision>(std::max(1, m_vectors.stepsPerPixel));
  return MeasureAgainstTruth(*m_trueMotion, field, parameters);
}

// Grey lines over a dimmed block: no colour of the map, and the picture
// still shows through between them.
void MyCanvas::HatchUnknownBlock(int x0, int y0) {
  const wxColour grey = kUnknownTruthColour;
  for (int y = y0; y < y0 + m_vectors.blockSize; ++y)
    for (int x = x0; x < x0 + m_vectors.blockSize; ++x) {
      const size_t p = (static_cast<size_t>(y) * m_width2 + x) * 3;
      const bool line = (x - y) % kHatchPeriod == 0;
      for (std::vector<unsigned char>* picture : {&m_overlayImage2, &m_overlayPrediction}) {
        unsigned char* rgb = picture->data() + p;
        if (line) {
          rgb[0] = grey.Red(), rgb[1] = grey.Green(), rgb[2] = grey.Blue();
        } else {
          for (int c = 0; c < 3; ++c) rgb[c] = TintByte(rgb[c], grey.Red());
        }
      }
    }
}

// Below the colour bar's name, a hatched swatch saying what it stands for,
// when some block has no known pixel and the panel has room.
void MyCanvas::DrawTruthLegend(wxDC& dc, const wxRect& cell, int y) {
  bool unknown = false;
  for (double value : m_overlayValues) unknown = unknown || std::isnan(value);
  if (!unknown) return;
  const wxString text("unknown: no true motion");
  const wxSize extent = dc.GetTextExtent(text);
  const int height = std::max(kSwatchSide, extent.y);
  if (y + height > cell.GetBottom() - kTruthLegendMargin) return;
  const int textX = cell.GetRight() + 1 - kTruthLegendMargin - extent.x;
  const int swatchX = textX - 4 - kSwatchSide;
  const int swatchY = y + (height - kSwatchSide) / 2;
  dc.SetPen(*wxBLACK_PEN);
  dc.SetBrush(*wxBLACK_BRUSH);
  dc.DrawRectangle(swatchX, swatchY, kSwatchSide, kSwatchSide);
  dc.SetPen(wxPen(kUnknownTruthColour, 1));
  for (int i = 0; i < kSwatchSide; ++i)
    for (int j = 0; j < kSwatchSide; ++j)
      if ((i - j) % kHatchPeriod == 0) dc.DrawPoint(swatchX + i, swatchY + j);
  dc.DrawText(text, textX, y + (height - extent.y) / 2);
}

wxString MyCanvas::TruthHoverLine(int k) const {
  const TruthMeasure measure = MeasureTruth(k);
  if (measure.endpointErrors.size() != 1) return wxString();
  if (std::isnan(measure.endpointErrors[0])) return "\ntrue motion unknown over this block";
  // The motion runs from image 1 to image 2, against the displacement of
  // a block of image 2 to its match.
  return wxString::Format("\ntrue motion (%.2f, %.2f) px from image 1 to image 2, "
                          "endpoint error %.2f px",
                          measure.trueU[0], measure.trueV[0], measure.endpointErrors[0]);
}
