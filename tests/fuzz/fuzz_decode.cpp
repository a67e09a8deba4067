// Fuzz target for the way images come in. After a few bytes of run
// parameters (layout in run_input.h) the input is an image file, decoded by
// the shared decoding function under a memory limit of a few megabytes; a
// picture it gives runs through the pipeline once, against itself rolled
// round by a shift from the input. Properties: no crash or sanitizer report;
// a refusal names its reason and leaves no picture; a picture is whole and
// admitted by the memory rule; the run's properties in pipeline_checks.h.
#include <utility>

#include "fuzz/fuzz_support.h"
#include "fuzz/pipeline_checks.h"
#include "fuzz/run_input.h"
#include "media/media.h"

namespace {

// result(x, y) = picture(x - dx, y - dy), coordinates taken round the edges.
RgbFrame rolled(const RgbFrame& picture, int dx, int dy) {
  RgbFrame result = picture;
  const int w = picture.width;
  const int h = picture.height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int fromX = ((x - dx) % w + w) % w;
      const int fromY = ((y - dy) % h + h) % h;
      for (int c = 0; c < 3; ++c)
        result.pixels[(static_cast<size_t>(y) * w + x) * 3 + c] =
            picture.pixels[(static_cast<size_t>(fromY) * w + fromX) * 3 + c];
    }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  limit_memory_for_fuzzing();
  const DecodeInput input = read_decode_input(data, size);
  RgbFrame picture;
  const MediaFailure failure = DecodeImageBytes(
      input.file, input.fileSize, admission_for(input.run.parameters), picture);
  check_decoded(failure, picture, input.run.parameters, "the image");
  if (failure != MediaFailure::kNone) return 0;
  RgbFrame second = rolled(picture, input.shiftX, input.shiftY);
  check_frame_run(std::move(picture), std::move(second), input.run);
  return 0;
}
