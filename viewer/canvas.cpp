// MyCanvas: the image store and the processing run.
#include "viewer/canvas.h"

#include <algorithm>

#include "pipeline/media.h"
#include "pipeline/memory_rule.h"
#include "pipeline/pipeline.h"

namespace {

// Reads one image file through the decoder quenby-batch uses too. A file
// that cannot be decoded, or whose run would not fit in memory, changes
// nothing: the previous image stays, with its buffers and its results.
MediaFailure ReadImage(const wxString& path, int blockSize, std::unique_ptr<wxImage>& image,
                       wxBitmap& bitmap, std::unique_ptr<unsigned char[]>& rgb,
                       std::unique_ptr<unsigned char[]>& grey, int& width, int& height) {
  RgbFrame file;
  const auto fits = [blockSize](int w, int h) { return RunFitsInMemory(w, h, blockSize); };
  const MediaFailure failure = DecodeImageFile(std::string(path.fn_str()), fits, file);
  if (failure != MediaFailure::kNone) return failure;
  image = std::make_unique<wxImage>(file.width, file.height, false);
  width = file.width;
  height = file.height;
  const size_t rgbBytes = RgbByteCount(width, height);
  if (rgbBytes > 0) std::copy(file.pixels.begin(), file.pixels.end(), image->GetData());
  bitmap = wxBitmap(*image);
  rgb.reset(new unsigned char[rgbBytes]);
  grey.reset(new unsigned char[PlaneByteCount(width, height)]);
  if (rgbBytes > 0) std::copy(file.pixels.begin(), file.pixels.end(), rgb.get());
  return MediaFailure::kNone;
}

}  // namespace

MyCanvas::MyCanvas(wxWindow* parent, wxWindowID id, const wxPoint& position,
                   const wxSize& size)
    : wxPanel(parent, id, position, size, wxSUNKEN_BORDER, wxString("panel")) {}

bool MyCanvas::LoadImage1(const wxString& path) {
  m_loadFailure =
      ReadImage(path, m_blockSize, m_image1, m_bitmap1, m_rgb1, m_grey1, m_width1, m_height1);
  if (m_loadFailure != MediaFailure::kNone) return false;
  m_vectors = MotionVectors();
  Refresh(false);
  return true;
}

bool MyCanvas::LoadImage2(const wxString& path) {
  m_loadFailure =
      ReadImage(path, m_blockSize, m_image2, m_bitmap2, m_rgb2, m_grey2, m_width2, m_height2);
  if (m_loadFailure != MediaFailure::kNone) return false;
  m_vectors = MotionVectors();
  // Cleared, because runs write only the whole-block area, yet the strips
  // beside it are shown and enter the PSNR.
  const size_t rgbBytes = RgbByteCount(m_width2, m_height2);
  m_prediction.reset(new unsigned char[rgbBytes]());
  m_error.reset(new unsigned char[rgbBytes]());
  Refresh(false);
  return true;
}

const char* MyCanvas::LoadFailureReason() const { return MediaFailureText(m_loadFailure); }

void MyCanvas::SetBlockSize(int blockSize) { m_blockSize = blockSize; }

void MyCanvas::SetSearchRange(int searchRange) { m_searchRange = searchRange; }

void MyCanvas::ProcessImages(int blockSize, int searchRange, int* blockX, int* blockY) {
  m_blockX = *blockX;
  m_blockY = *blockY;
  // Callers check this; a run on buffers of two sizes would read past one.
  if (!HasComparablePair()) return;

  PipelineBuffers buffers;
  buffers.width = m_width1;
  buffers.height = m_height1;
  buffers.rgb1 = m_rgb1.get();
  buffers.rgb2 = m_rgb2.get();
  buffers.grey1 = m_grey1.get();
  buffers.grey2 = m_grey2.get();
  buffers.prediction = m_prediction.get();
  buffers.error = m_error.get();
  if (*blockX != -1 && *blockY != -1)
    RunMotionEstimation(buffers, blockSize, searchRange, blockX, blockY);
  else
    RunFullFrameKeepingVectors(buffers, blockSize, searchRange, &m_vectors);
}

float MyCanvas::ComputePSNR() {
  if (!m_rgb2 || !m_prediction || m_width1 != m_width2 || m_height1 != m_height2) return -1.0f;
  return PredictionPsnr(m_rgb2.get(), m_prediction.get(), m_width1, m_height1);
}
