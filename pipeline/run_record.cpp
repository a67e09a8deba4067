/*
 * Builds the owned record of one pair's run and translates between a clip frame and the single
 * name it goes by. Both RecordOfRun overloads fill the head first, then bring in the run and
 * images, by copy or by move, and end in FinishRecord, which computes from what the record then
 * holds. SourceOfName reverses SourceName by way of SplitClipFrameName, which looks at the file
 * system to decide.
 */
#include "pipeline/run_record.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace {

RunRecord RecordHead(int width, int height, const RunParameters& parameters,
                     const ImageSource& image1, const ImageSource& image2) {
  RunRecord record;
  record.image1 = image1.path;
  record.frame1 = image1.frame;
  record.image2 = image2.path;
  record.frame2 = image2.frame;
  record.width = width;
  record.height = height;
  record.parameters = parameters;
  return record;
}

// Must come after the run and the images are in the record, since it reads them there. A missing
// image leaves the PSNR at -1.
void FinishRecord(RunRecord& record, bool withSads) {
  record.psnr = record.predicted.empty() || record.prediction.empty()
                    ? -1.0f
                    : PredictionPsnr(record.predicted.data(), record.prediction.data(),
                                     record.width, record.height);
  if (withSads)
    for (const BlockVector& v : record.run.field) record.sads.push_back(v.sad);
}

// A null buffer becomes an empty vector, which FinishRecord takes as an absent image.
std::vector<unsigned char> CopyOf(const unsigned char* bytes, size_t count) {
  return bytes ? std::vector<unsigned char>(bytes, bytes + count) : std::vector<unsigned char>();
}

}  // namespace

RunRecord RecordOfRun(const PipelineBuffers& buffers, const RunParameters& parameters,
                      const FrameRun& run, const ImageSource& image1, const ImageSource& image2,
                      bool withSads) {
  RunRecord record = RecordHead(buffers.width, buffers.height, parameters, image1, image2);
  const size_t bytes = RgbByteCount(buffers.width, buffers.height);
  record.run = run;
  record.prediction = CopyOf(buffers.prediction, bytes);
  record.error = CopyOf(buffers.error, bytes);
  record.predicted = CopyOf(PredictedImage(buffers, parameters.direction), bytes);
  FinishRecord(record, withSads);
  return record;
}

RunRecord RecordOfRun(RunImages&& images, const RunParameters& parameters, FrameRun&& run,
                      const ImageSource& image1, const ImageSource& image2, bool withSads) {
  RunRecord record = RecordHead(images.width, images.height, parameters, image1, image2);
  record.run = std::move(run);
  record.prediction = std::move(images.prediction);
  record.error = std::move(images.error);
  // Direction 1 cuts image 1 into blocks, any other value image 2; the image not chosen stays
  // behind in `images`.
  record.predicted = std::move(parameters.direction == 1 ? images.rgb1 : images.rgb2);
  FinishRecord(record, withSads);
  return record;
}

std::string ClipFrameName(const std::string& clipPath, int k) {
  return clipPath + " frame " + std::to_string(k);
}

std::string SourceName(const ImageSource& source) {
  return source.frame >= 0 ? ClipFrameName(source.path, source.frame) : source.path;
}

bool SplitClipFrameName(const std::string& name, std::string& clipPath, int& k) {
  static const std::string kSeparator = " frame ";
  // The last separator counts, so "a frame 3 frame 12" splits into the clip "a frame 3" and frame
  // 12. At position 0 no path would be left.
  const size_t separator = name.rfind(kSeparator);
  if (separator == std::string::npos || separator == 0) return false;
  const std::string digits = name.substr(separator + kSeparator.size());
  // Nine digits at most keep std::stoi within int, and a leading zero is refused because
  // std::to_string never writes one: "frame 07" is not a frame's name.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
      (digits.size() > 1 && digits[0] == '0'))
    return false;
  const std::string path = name.substr(0, separator);
  std::error_code error;
  // An existing file with the whole name wins over the clip reading. The error_code overloads
  // report failure without throwing.
  if (std::filesystem::exists(name, error) || !std::filesystem::is_regular_file(path, error))
    return false;
  clipPath = path;
  k = std::stoi(digits);
  return true;
}

ImageSource SourceOfName(const std::string& name) {
  ImageSource source;
  if (!SplitClipFrameName(name, source.path, source.frame)) source = {name, -1};
  return source;
}
