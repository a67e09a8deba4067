// MyCanvas: the image store, the processing run and the export of its results.
#include "viewer/canvas.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "results/result_files.h"
#include "media/media.h"
#include "pipeline/memory_rule.h"
#include "pipeline/pipeline.h"
#include "viewer/decode_worker.h"

namespace {

// Replaces one image's buffers with the picture's, whose pixels it takes
// without copying: a large picture arrives on the window's thread, which
// must not spend seconds on it. The panel's scaled bitmap is made at the
// next paint.
void StorePicture(RgbFrame&& picture, wxBitmap& bitmap, std::shared_ptr<unsigned char[]>& rgb,
                  std::unique_ptr<unsigned char[]>& grey, int& width, int& height) {
  width = picture.width;
  height = picture.height;
  const size_t rgbBytes = RgbByteCount(width, height);
  bitmap = wxBitmap();
  if (rgbBytes > 0 && picture.pixels.size() >= rgbBytes) {
    auto pixels = std::make_shared<std::vector<unsigned char>>(std::move(picture.pixels));
    rgb = std::shared_ptr<unsigned char[]>(pixels, pixels->data());
  } else {
    rgb.reset(new unsigned char[rgbBytes]);
    std::copy_n(picture.pixels.begin(), std::min(rgbBytes, picture.pixels.size()), rgb.get());
  }
  grey.reset(new unsigned char[PlaneByteCount(width, height)]);
}

}  // namespace

MyCanvas::MyCanvas(wxWindow* parent, wxWindowID id, const wxPoint& position,
                   const wxSize& size)
    : wxPanel(parent, id, position, size, wxSUNKEN_BORDER, wxString("panel")) {}

// A file that cannot be decoded, or whose run would not fit in memory,
// changes nothing: the previous image stays, with its buffers and results.
bool MyCanvas::LoadImage1(const wxString& path) {
  RgbFrame picture;
  m_loadFailure = DecodePictureFile(std::string(path.fn_str()), m_blockSize, picture);
  if (!m_loadFailure.empty()) return false;
  SetImage1(std::move(picture), ImageSource{std::string(path.fn_str()), -1});
  return true;
}

bool MyCanvas::LoadImage2(const wxString& path) {
  RgbFrame picture;
  m_loadFailure = DecodePictureFile(std::string(path.fn_str()), m_blockSize, picture);
  if (!m_loadFailure.empty()) return false;
  SetImage2(std::move(picture), ImageSource{std::string(path.fn_str()), -1});
  return true;
}

void MyCanvas::SetImage1(RgbFrame picture, const ImageSource& source) {
  StorePicture(std::move(picture), m_bitmap1, m_rgb1, m_grey1, m_width1, m_height1);
  m_source1 = source;
  ++m_pairVersion;
  // A .flo file holds the motion of one pair of frames: once either picture
  // is replaced, by a file or by a clip's next pair, even of the same size,
  // it would score the field of a pair it does not describe, without a
  // word. It goes, and the overlay asks for a true motion again.
  m_trueMotion.reset();
  m_trueMotionName.clear();
  m_shownRecord.reset();
  m_vectors = MotionVectors();
  m_methodCheck = MethodCheck();
  ++m_resultVersion;
  ForgetHoverText();
  Refresh(false);
}

void MyCanvas::SetImage2(RgbFrame picture, const ImageSource& source,
                         std::unique_ptr<unsigned char[]> blankPrediction,
                         std::unique_ptr<unsigned char[]> blankError) {
  StorePicture(std::move(picture), m_bitmap2, m_rgb2, m_grey2, m_width2, m_height2);
  m_source2 = source;
  ++m_pairVersion;
  // Dropped, as with image 1.
  m_trueMotion.reset();
  m_trueMotionName.clear();
  m_shownRecord.reset();
  m_vectors = MotionVectors();
  m_methodCheck = MethodCheck();
  ++m_resultVersion;
  ForgetHoverText();
  // Cleared: until a run, the prediction and error show nothing.
  const size_t rgbBytes = RgbByteCount(m_width2, m_height2);
  m_prediction = blankPrediction ? std::move(blankPrediction)
                                 : std::unique_ptr<unsigned char[]>(new unsigned char[rgbBytes]());
  m_error = blankError ? std::move(blankError)
                       : std::unique_ptr<unsigned char[]>(new unsigned char[rgbBytes]());
  Refresh(false);
}

void MyCanvas::ClearResults() {
  const size_t rgbBytes = RgbByteCount(m_width2, m_height2);
  if (m_prediction) std::fill(m_prediction.get(), m_prediction.get() + rgbBytes, 0);
  if (m_error) std::fill(m_error.get(), m_error.get() + rgbBytes, 0);
  m_vectors = MotionVectors();
  m_methodCheck = MethodCheck();
  m_shownRecord.reset();
  m_blockWork.clear();
  ++m_resultVersion;
  m_blockX = m_blockY = -1;
  Refresh(false);
}

void MyCanvas::SetBlockSize(int blockSize) { m_blockSize = blockSize; }

void MyCanvas::SetSearchRange(int searchRange) { m_searchRange = searchRange; }

void MyCanvas::SetMethod(SearchMethod method) { m_method = method; }

void MyCanvas::SetPrecision(quenby::Precision precision) { m_precision = precision; }

PipelineBuffers MyCanvas::Buffers() const {
  PipelineBuffers buffers;
  buffers.width = m_width1;
  buffers.height = m_height1;
  buffers.rgb1 = m_rgb1.get();
  buffers.rgb2 = m_rgb2.get();
  buffers.grey1 = m_grey1.get();
  buffers.grey2 = m_grey2.get();
  buffers.prediction = m_prediction.get();
  buffers.error = m_error.get();
  return buffers;
}

void MyCanvas::ProcessImages(int blockSize, int searchRange, int* blockX, int* blockY) {
  m_blockX = *blockX;
  m_blockY = *blockY;
  // Callers check this; a run on buffers of two sizes would read past one.
  if (!HasComparablePair()) return;

  RunParameters parameters;
  parameters.blockSize = blockSize;
  parameters.searchRange = searchRange;
  parameters.method = m_method;
  parameters.precision = m_precision;
  parameters.cost = m_cost;
  if (*blockX != -1 && *blockY != -1) {
    // Matched as the field is, at its precision and cost: the exact match
    // between pixels, in steps.
    const BlockMatch match = MatchBlock(m_engine, Buffers(), parameters, *blockX, *blockY, 0);
    *blockX = match.dx;
    *blockY = match.dy;
    m_matchSteps = match.stepsPerPixel;
    return;
  }
  RunRequests requests;
  requests.countWork = true;
  requests.plotVectors = true;
  FrameRun run;
  RunAgainstExact(m_engine, Buffers(), parameters, requests, &run, &m_methodCheck);
  m_vectors = VectorsOfRun(run, blockSize, StepsPerPixel(parameters));
  // The work is kept only while its map is shown.
  m_blockWork.clear();
  if (m_overlay == FieldMap::kWork) m_blockWork = run.blockWork;
  m_shownRecord = run.failure.empty() ? std::make_shared<const RunRecord>(RecordOfRun(
                                            Buffers(), parameters, run, m_source1, m_source2, true))
                                      : nullptr;
  ++m_resultVersion;
}

ViewerRunJob MyCanvas::RunJob(int blockSize, int searchRange) const {
  ViewerRunJob job;
  job.width = m_width1;
  job.height = m_height1;
  job.rgb1 = m_rgb1;
  job.rgb2 = m_rgb2;
  job.blockSize = blockSize;
  job.searchRange = searchRange;
  job.countWork = m_overlay == FieldMap::kWork;
  job.method = m_method;
  job.precision = m_precision;
  job.cost = m_cost;
  job.source1 = m_source1;
  job.source2 = m_source2;
  return job;
}

void MyCanvas::ShowRun(ViewerRunResult& result) {
  m_grey1 = std::move(result.grey1);
  m_grey2 = std::move(result.grey2);
  m_prediction = std::move(result.prediction);
  m_error = std::move(result.error);
  m_vectors = std::move(result.vectors);
  m_blockWork = std::move(result.blockWork);
  m_methodCheck = std::move(result.methodCheck);
  m_shownRecord = std::move(result.record);
  ++m_resultVersion;
  m_heldView = wxBitmap();
  Refresh(false);
}

float MyCanvas::ComputePSNR() {
  if (!m_rgb2 || !m_prediction || m_width1 != m_width2 || m_height1 != m_height2) return -1.0f;
  return PredictionPsnr(m_rgb2.get(), m_prediction.get(), m_width1, m_height1);
}

std::string MyCanvas::MemoryProblem(int blockSize) const {
  MemoryAdmission admission(blockSize);
  if (admission.Admits(m_width1, m_height1) && admission.Admits(m_width2, m_height2))
    return std::string();
  return MediaFailureReason(MediaFailure::kTooLarge, admission);
}

std::string MyCanvas::ExportProblem(const std::string& folder, bool overwrite) const {
  if (!m_rgb1 || !m_rgb2) return "there are no results before image 1 and image 2 are open";
  const std::string pairProblem =
      PairProblem(SourceName(m_source1), m_width1, m_height1, SourceName(m_source2), m_width2,
                  m_height2, m_blockSize);
  if (!pairProblem.empty()) return pairProblem;
  if (!m_shownRecord) return "there are no results before a run on image 1 and image 2 has finished";
  if (!overwrite) {
    const std::string foreign = ForeignResultsProblem(folder, m_shownRecord->parameters);
    if (!foreign.empty()) return foreign;
  }
  return PrepareOutputFolder(folder);
}
