// MyCanvas: the image store and the processing run.
#include "viewer/canvas.h"

#include <algorithm>

#include "pipeline/media.h"
#include "pipeline/memory_rule.h"
#include "pipeline/pipeline.h"

namespace {

// Reads one image file through the decoder quenby-batch uses too. A file
// that cannot be decoded, or whose run would not fit in memory, leaves an
// invalid image, stored as 0 x 0 with empty buffers.
void ReadImage(const wxString& path, int blockSize, std::unique_ptr<wxImage>& image,
               wxBitmap& bitmap, std::unique_ptr<unsigned char[]>& rgb,
               std::unique_ptr<unsigned char[]>& grey, int& width, int& height) {
  rgb.reset();
  image.reset();
  grey.reset();
  RgbFrame file;
  const auto fits = [blockSize](int w, int h) { return RunFitsInMemory(w, h, blockSize); };
  const bool decoded =
      DecodeImageFile(std::string(path.fn_str()), fits, file) == MediaFailure::kNone;
  image = decoded ? std::make_unique<wxImage>(file.width, file.height, false)
                  : std::make_unique<wxImage>();
  width = decoded ? file.width : 0;
  height = decoded ? file.height : 0;
  const size_t rgbBytes = RgbByteCount(width, height);
  if (rgbBytes > 0) std::copy(file.pixels.begin(), file.pixels.end(), image->GetData());
  bitmap = decoded ? wxBitmap(*image) : wxBitmap();
  rgb.reset(new unsigned char[rgbBytes]);
  grey.reset(new unsigned char[PlaneByteCount(width, height)]);
  if (rgbBytes > 0) std::copy(file.pixels.begin(), file.pixels.end(), rgb.get());
}

}  // namespace

MyCanvas::MyCanvas(wxWindow* parent, wxWindowID id, const wxPoint& position,
                   const wxSize& size)
    : wxPanel(parent, id, position, size, wxSUNKEN_BORDER, wxString("panel")) {}

void MyCanvas::LoadImage1(const wxString& path) {
  ReadImage(path, m_blockSize, m_image1, m_bitmap1, m_rgb1, m_grey1, m_width1, m_height1);
  Refresh(false);
}

void MyCanvas::LoadImage2(const wxString& path) {
  m_prediction.reset();
  m_error.reset();
  ReadImage(path, m_blockSize, m_image2, m_bitmap2, m_rgb2, m_grey2, m_width2, m_height2);
  // Cleared, because runs write only the whole-block area, yet the strips
  // beside it are shown and enter the PSNR.
  const size_t rgbBytes = RgbByteCount(m_width2, m_height2);
  m_prediction.reset(new unsigned char[rgbBytes]());
  m_error.reset(new unsigned char[rgbBytes]());
  Refresh(false);
}

void MyCanvas::SetBlockSize(int blockSize) { m_blockSize = blockSize; }

void MyCanvas::SetSearchRange(int searchRange) { m_searchRange = searchRange; }

void MyCanvas::ProcessImages(int blockSize, int searchRange, int* blockX, int* blockY) {
  m_blockX = *blockX;
  m_blockY = *blockY;
  // Callers check this; a run on buffers of two sizes would read past one.
  if (!m_rgb1 || !m_rgb2 || m_width1 != m_width2 || m_height1 != m_height2) return;

  PipelineBuffers buffers;
  buffers.width = m_width1;
  buffers.height = m_height1;
  buffers.rgb1 = m_rgb1.get();
  buffers.rgb2 = m_rgb2.get();
  buffers.grey1 = m_grey1.get();
  buffers.grey2 = m_grey2.get();
  buffers.prediction = m_prediction.get();
  buffers.error = m_error.get();
  RunMotionEstimation(buffers, blockSize, searchRange, blockX, blockY);
}

float MyCanvas::ComputePSNR() {
  if (!m_rgb2 || !m_prediction || m_width1 != m_width2 || m_height1 != m_height2) return -1.0f;
  return PredictionPsnr(m_rgb2.get(), m_prediction.get(), m_width1, m_height1);
}
