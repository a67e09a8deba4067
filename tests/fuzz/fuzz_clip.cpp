// Fuzz target for clips. After a few bytes of run parameters and a raw frame
// size (layout in run_input.h) the input is a clip, written once as a .y4m
// file and once as a raw .yuv file and opened by the clip reader under a
// memory limit of a few megabytes. Properties: no crash or sanitizer report;
// a refusal names its reason and leaves no frame; every counted frame
// decodes whole and admitted by the memory rule (a raw clip's count is its
// length in frames of its size); a clip of fewer than two frames is refused
// as a sequence by quenby-batch (for its size or its count); the first two frames run through the
// pipeline with the run's properties in pipeline_checks.h.
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/pipeline_checks.h"
#include "fuzz/run_input.h"
#include "media/media.h"
#include "support/rgb_fixtures.h"

namespace {

size_t raw_frame_bytes(const ClipOptions& raw) {
  const size_t chroma = static_cast<size_t>((raw.rawWidth + 1) / 2) * ((raw.rawHeight + 1) / 2);
  return static_cast<size_t>(raw.rawWidth) * raw.rawHeight + 2 * chroma;
}

// quenby-batch, asked for the pairs of the clip, refuses it with its reason.
void check_refused_as_sequence(const std::string& path, const ClipInput& input, int count) {
  std::vector<std::string> args = {path, "--sequence", "--block",
                                   std::to_string(admission_block(input.run.parameters))};
  if (IsRawYuvPath(path))
    args.insert(args.end(), {"--size", std::to_string(input.raw.rawWidth) + "x" +
                                           std::to_string(input.raw.rawHeight)});
  std::ostringstream out, err;
  const int status = RunBatch(args, out, err, false);
  // The batch tool judges a raw clip's declared size by its own memory rule
  // (a sequence holds more than the reader above) before it counts frames:
  // under the fuzzing limit that refusal may come first, with its reason.
  const bool refusedForMemory = err.str().find("too large for the memory") != std::string::npos;
  if (status != kBatchBadInput || !out.str().empty() ||
      (err.str().find("needs at least two") == std::string::npos && !refusedForMemory))
    fail_property("a clip of " + std::to_string(count) + " frames as a sequence gave status " +
                  std::to_string(status) + " and \"" + err.str() + "\"");
}

void check_refused_open(ClipReader& reader, MediaFailure failure,
                        const RunParameters& parameters) {
  check_decoded(failure, RgbFrame(), parameters, "the clip");
  RgbFrame frame;
  const MediaFailure read = reader.ReadFrame(0, frame);
  require(read != MediaFailure::kNone, "a clip that did not open gives no frame");
  check_decoded(read, frame, parameters, "frame 0 of a clip that did not open");
}

// Frame k, which the clip counted, so it must decode.
RgbFrame counted_frame(ClipReader& reader, int k, const ClipInput& input, bool raw) {
  RgbFrame frame;
  const MediaFailure failure = reader.ReadFrame(k, frame);
  const std::string what = "frame " + std::to_string(k) + " of " +
                           std::to_string(reader.FrameCount());
  check_decoded(failure, frame, input.run.parameters, what.c_str());
  if (failure != MediaFailure::kNone)
    fail_property(what + " was counted but does not decode: " + MediaFailureText(failure));
  if (raw && (frame.width != input.raw.rawWidth || frame.height != input.raw.rawHeight))
    fail_property(what + " of a raw clip is not of the size given");
  return frame;
}

// Read on demand, as the viewer opens clips, damage may only show when a
// frame is read: each frame then decodes or is refused with its reason,
// also when reached by stepping back.
void check_read_on_demand(const std::string& path, const ClipInput& input) {
  ClipReader reader;
  if (reader.Open(path, input.raw, admission_for(input.run.parameters)) != MediaFailure::kNone)
    return;
  const int count = reader.FrameCount();
  for (const int k : {0, 1, count - 1, 0}) {
    if (k < 0 || k >= count) continue;
    RgbFrame frame;
    const std::string what = "frame " + std::to_string(k) + " read on demand";
    check_decoded(reader.ReadFrame(k, frame), frame, input.run.parameters, what.c_str());
  }
}

void check_clip(const std::string& path, const ClipInput& input) {
  check_read_on_demand(path, input);
  const bool raw = IsRawYuvPath(path);
  const RunParameters& parameters = input.run.parameters;
  // quenby-batch decodes every frame at open, so that damage anywhere
  // refuses the clip before any output; every frame it counts must decode.
  ClipOptions options = input.raw;
  options.decodeAtOpen = true;
  ClipReader reader;
  const MediaFailure opened = reader.Open(path, options, admission_for(parameters));
  if (opened != MediaFailure::kNone) {
    check_refused_open(reader, opened, parameters);
    return;
  }
  const int count = reader.FrameCount();
  require(count >= 0, "a frame count is not negative");
  if (raw && input.clipSize != static_cast<size_t>(count) * raw_frame_bytes(input.raw))
    fail_property("a raw clip of " + std::to_string(input.clipSize) + " bytes counts " +
                  std::to_string(count) + " frames");
  if (count < 2) {
    if (count == 1) counted_frame(reader, 0, input, raw);
    check_refused_as_sequence(path, input, count);
    return;
  }
  RgbFrame first = counted_frame(reader, 0, input, raw);
  RgbFrame second = counted_frame(reader, 1, input, raw);
  if (count > 2) counted_frame(reader, count - 1, input, raw);
  // Frames of one clip may differ in size (a stream of pictures); such pairs
  // quenby-batch refuses before any run.
  if (first.width == second.width && first.height == second.height)
    check_frame_run(std::move(first), std::move(second), input.run);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  limit_memory_for_fuzzing();
  const ClipInput input = read_clip_input(data, size);
  const std::string clip(reinterpret_cast<const char*>(input.clip), input.clipSize);
  check_clip(WriteFile("fuzz_clip.y4m", clip), input);
  check_clip(WriteFile("fuzz_clip.yuv", clip), input);
  return 0;
}
