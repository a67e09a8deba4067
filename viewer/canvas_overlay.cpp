// MyCanvas: the maps of the field over image 2 and the prediction (SAD,
// vector length, search work per block, a heuristic's misses, the error
// against the true motion) with their colour bar, and the amplified error.
// Each is built once per run and choice, then drawn as its panel's picture.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <wx/dc.h>

#include "pipeline/field_maps.h"
#include "viewer/canvas.h"

namespace {

const int kBarMargin = 6;

}  // namespace

void MyCanvas::SetOverlay(FieldMap overlay) {
  m_overlay = overlay;
  Refresh(false);
}

void MyCanvas::SetErrorGain(int gain) {
  const bool known = gain == 0 || gain == 4 || gain == 16 || gain == -4 || gain == -16;
  m_errorGain = known ? gain : 1;
  Refresh(false);
}

wxString MyCanvas::ErrorPanelTitle() const {
  const bool absolute = m_errorGain <= 0;
  const int gain = m_errorGain == 0 ? 1 : std::abs(m_errorGain);
  const wxString name = absolute ? "|error|" : "error";
  return gain == 1 ? name : name + wxString::Format(" %dx", gain);
}

wxString MyCanvas::ShownCostName() const {
  const quenby::Cost cost = m_shownRecord ? m_shownRecord->parameters.cost : quenby::Cost::sad;
  return wxString(quenby::cost_name(cost)).Upper();
}

std::vector<double> MyCanvas::OverlayValues() const {
  std::vector<double> values;
  if (m_vectors.empty()) return values;
  const size_t count = m_vectors.dx.size();
  switch (m_overlay) {
    case FieldMap::kSad:
      // Between pixels the run's costs, scored on the interpolated samples.
      if (m_vectors.stepsPerPixel > 1 && m_vectors.costs.size() == count) {
        values.assign(m_vectors.costs.begin(), m_vectors.costs.end());
        break;
      }
      for (size_t k = 0; k < count; ++k) {
        const int x = static_cast<int>(k % m_vectors.columns) * m_vectors.blockSize;
        const int y = static_cast<int>(k / m_vectors.columns) * m_vectors.blockSize;
        values.push_back(static_cast<double>(BlockSad(m_grey1.get(), m_grey2.get(), m_width2,
                                                      m_height2, x, y, m_vectors.blockSize,
                                                      m_vectors.dx[k], m_vectors.dy[k])));
      }
      break;
    case FieldMap::kVectorLength:
      for (size_t k = 0; k < count; ++k)
        values.push_back(std::hypot(m_vectors.dx[k], m_vectors.dy[k]) /
                         std::max(1, m_vectors.stepsPerPixel));
      break;
    case FieldMap::kWork:
      if (m_blockWork.size() == count) values = AsValues(m_blockWork);
      break;
    case FieldMap::kMisses:
      if (m_methodCheck.methodField.size() == count) values = SadExcess(m_methodCheck);
      break;
    case FieldMap::kTruthError:
      // NaN marks a block without a known pixel.
      values = MeasureTruth().endpointErrors;
      break;
    case FieldMap::kNone:
      break;
  }
  return values;
}

void MyCanvas::RebuildOverlay() {
  m_overlayValues = OverlayValues();
  const size_t bytes = RgbByteCount(m_width2, m_height2);
  m_overlayImage2.assign(m_rgb2.get(), m_rgb2.get() + bytes);
  m_overlayPrediction.assign(m_prediction.get(), m_prediction.get() + bytes);
  if (!m_overlayValues.empty()) {
    const auto [low, high] = OverlayRange();
    for (size_t k = 0; k < m_overlayValues.size(); ++k) {
      // Only the misses are tinted: a block as good as the exact one keeps its look.
      if (m_overlay == FieldMap::kMisses && m_overlayValues[k] <= 0.0) continue;
      const int blockX = static_cast<int>(k % m_vectors.columns) * m_vectors.blockSize;
      const int blockY = static_cast<int>(k / m_vectors.columns) * m_vectors.blockSize;
      if (std::isnan(m_overlayValues[k])) {
        HatchUnknownBlock(blockX, blockY);
        continue;
      }
      const double unit = high > low ? (m_overlayValues[k] - low) / (high - low) : 0.0;
      const VectorColour colour = HeatColour(unit);
      for (int y = blockY; y < blockY + m_vectors.blockSize; ++y)
        for (int x = blockX; x < blockX + m_vectors.blockSize; ++x) {
          const size_t p = (static_cast<size_t>(y) * m_width2 + x) * 3;
          for (std::vector<unsigned char>* picture : {&m_overlayImage2, &m_overlayPrediction}) {
            (*picture)[p] = TintByte((*picture)[p], colour.red);
            (*picture)[p + 1] = TintByte((*picture)[p + 1], colour.green);
            (*picture)[p + 2] = TintByte((*picture)[p + 2], colour.blue);
          }
        }
    }
  }
  m_overlayBuilt = {m_resultVersion, static_cast<int>(m_overlay)};
}

std::pair<double, double> MyCanvas::OverlayRange() const {
  // Over the known values: a block without a true motion has none.
  double low = HUGE_VAL, high = -HUGE_VAL;
  for (double value : m_overlayValues) {
    if (std::isnan(value)) continue;
    low = std::min(low, value);
    high = std::max(high, value);
  }
  if (low > high) return {0.0, 0.0};
  // Misses are told by how much they lose, endpoint errors by how far they
  // miss: from nothing up.
  if (m_overlay == FieldMap::kMisses || m_overlay == FieldMap::kTruthError) low = 0.0;
  return {low, high};
}

const unsigned char* MyCanvas::OverlaidPicture(int panel) {
  if (m_overlay == FieldMap::kNone || m_vectors.empty() || !HasComparablePair()) return nullptr;
  if (m_overlayBuilt != std::make_pair(m_resultVersion, static_cast<int>(m_overlay)))
    RebuildOverlay();
  return panel == 1 ? m_overlayImage2.data() : m_overlayPrediction.data();
}

const unsigned char* MyCanvas::ShownError() {
  if (m_errorGain == 1 || !HasComparablePair() || !m_error) return m_error.get();
  if (m_gainBuilt != std::make_pair(m_resultVersion, m_errorGain)) {
    // From the true difference: the error image's bytes wrap modulo 256.
    const size_t bytes = RgbByteCount(m_width2, m_height2);
    m_gainedError.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) {
      const int difference = m_rgb2[i] - m_prediction[i];
      // 0, -4 and -16: the absolute difference at 1x, 4x and 16x.
      const int shown = m_errorGain <= 0 ? std::abs(difference) * std::max(1, -m_errorGain)
                                         : 128 + difference * m_errorGain;
      m_gainedError[i] = static_cast<unsigned char>(std::clamp(shown, 0, 255));
    }
    m_gainBuilt = {m_resultVersion, m_errorGain};
  }
  return m_gainedError.data();
}

const char* OverlayQuantity(FieldMap map) {
  switch (map) {
    case FieldMap::kSad: return "SAD";
    case FieldMap::kVectorLength: return "vector length (px)";
    case FieldMap::kWork: return "positions examined";
    case FieldMap::kMisses: return "SAD above exact";
    case FieldMap::kTruthError: return "endpoint error (px)";
    case FieldMap::kNone: break;
  }
  return "";
}

void DrawHeatBar(wxDC& dc, int left, int top, int height) {
  for (int j = 0; j < height; ++j) {
    const VectorColour c = HeatColour(1.0 - static_cast<double>(j) / (height - 1));
    dc.SetPen(wxPen(wxColour(c.red, c.green, c.blue), 1));
    dc.DrawLine(left, top + j, left + kHeatBarWidth, top + j);
  }
}

// The overlay's colours and range with the quantity's name below them, or
// that the work was not counted, at the top right of the panel.
void MyCanvas::DrawOverlayBar(wxDC& dc, int panel) {
  if (m_overlay == FieldMap::kNone || m_vectors.empty()) return;
  const wxRect cell = CellRect(panel);
  if (cell.IsEmpty()) return;
  wxDCClipper clipper(dc, cell);
  dc.SetTextForeground(*wxWHITE);
  dc.SetTextBackground(*wxBLACK);
  dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
  if (m_overlayValues.empty()) {
    const wxString note = m_overlay == FieldMap::kMisses
                              ? wxString("misses: ") + kNoMissesToShow
                          : m_overlay == FieldMap::kTruthError
                              ? wxString("error against the true motion: ") + kNoTrueMotion
                              : wxString("work per block: ") + kWorkNotCounted;
    dc.DrawText(note, cell.GetRight() - dc.GetTextExtent(note).x - kBarMargin,
                cell.y + kBarMargin);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    return;
  }
  const auto [lowValue, highValue] = OverlayRange();
  const wxString high = wxString::FromUTF8(ShortNumber(highValue).c_str());
  const wxString low = wxString::FromUTF8(ShortNumber(lowValue).c_str());
  const int textHeight = dc.GetTextExtent(high).y;
  // The quantity's name goes under the range where the panel has room for it.
  const bool named = cell.height - 3 * textHeight - 6 * kBarMargin >= kHeatBarHeight / 2;
  const int barHeight = std::min(kHeatBarHeight, cell.height - (named ? 3 : 2) * textHeight -
                                                 (named ? 6 : 4) * kBarMargin);
  if (barHeight < 16) return;
  const int left = cell.GetRight() + 1 - kBarMargin - kHeatBarWidth;
  const int top = cell.y + kBarMargin + textHeight + 2;
  DrawHeatBar(dc, left, top, barHeight);
  dc.DrawText(high, cell.GetRight() + 1 - kBarMargin - dc.GetTextExtent(high).x, cell.y + kBarMargin);
  dc.DrawText(low, cell.GetRight() + 1 - kBarMargin - dc.GetTextExtent(low).x, top + barHeight + 2);
  if (named) {
    // Between pixels the SAD map holds the run's costs, named by their cost.
    const bool costs = m_overlay == FieldMap::kSad && m_vectors.stepsPerPixel > 1;
    const wxString name = costs ? ShownCostName() : wxString(OverlayQuantity(m_overlay));
    dc.DrawText(name, cell.GetRight() + 1 - kBarMargin - dc.GetTextExtent(name).x,
                top + barHeight + 2 + textHeight + 2);
    if (m_overlay == FieldMap::kTruthError)
      DrawTruthLegend(dc, cell, top + barHeight + 2 + 2 * (textHeight + 2));
  }
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
}
