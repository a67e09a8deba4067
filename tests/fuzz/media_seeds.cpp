// The seeds of fuzz_decode and fuzz_clip: tiny files of every format the
// decoders take, written by FFmpeg's encoders from a synthetic pattern, each
// behind run parameters that vary from seed to seed.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_seeds.h"
#include "fuzz/run_input.h"
#include "support/clip_writer.h"
#include "support/damaged_media.h"
#include "support/rgb_fixtures.h"

namespace {

// The defaults stand for a plain run: direction 2, zero threshold, no smoothing and no extra
// requests. A seed spells out its arguments up to the last one it changes, as run(4, 6, 2, 0.0f,
// true) does for smoothing.
RunInput run(int block, int range, int direction = 2, float threshold = 0.0f,
             bool smooth = false, bool plot = false, bool count = false) {
  RunInput input;
  input.parameters.blockSize = block;
  input.parameters.searchRange = range;
  input.parameters.direction = direction;
  input.parameters.threshold = threshold;
  input.parameters.smooth = smooth;
  input.requests.plotVectors = plot;
  input.requests.countSearch = count;
  return input;
}

// Empty output counts as a failed encode and throws, so a format that FFmpeg cannot write stops
// the making of seeds instead of leaving an empty file in the corpus. The clip of zero frames
// passes through here too and must still yield some bytes.
std::string encoded(const SyntheticMedia& media) {
  const std::string bytes = EncodeSyntheticMedia(media);
  if (bytes.empty())
    throw std::runtime_error("FFmpeg cannot write " + media.encoder + " in " + media.pixelFormat +
                             " through " + media.muxer);
  return bytes;
}

// One frame, so the output is a single image. The default 16 x 12 divides evenly into blocks of 1,
// 2 and 4, while a block of 8 fits once down the height and leaves a strip of 4 rows outside the
// grid.
SyntheticMedia picture(const char* encoder, const char* pixelFormat, int width = 16,
                       int height = 12) {
  return {"image2pipe", encoder, pixelFormat, width, height, 1};
}

// The name becomes the file name in the corpus folder, so it must be unique within its target, the
// refused inputs included: a second seed of the same name would overwrite the first.
struct DecodeSeed {
  const char* name;
  SyntheticMedia media;
  RunInput run;
};

// The raw options go into the input beside the clip, because a raw .yuv stream cannot state its
// frame size, whereas a .y4m header does.
struct ClipSeed {
  const char* name;
  SyntheticMedia media;
  ClipOptions raw;
  RunInput run;
};

// wrapped_avframe hands the frames on uncompressed, and the muxer puts the stream header and the
// frame markers around them.
SyntheticMedia y4m(const char* pixelFormat, int width, int height, int frames) {
  return {"yuv4mpegpipe", "wrapped_avframe", pixelFormat, width, height, frames};
}

// Bare planes with no header. A 4:2:0 frame takes width * height bytes of luma and two chroma
// planes of half the size each way, rounded up: 7 x 5 gives 35 + 12 + 12 = 59 bytes.
SyntheticMedia raw_yuv(int width, int height, int frames) {
  return {"rawvideo", "rawvideo", "yuv420p", width, height, frames};
}

}  // namespace

std::vector<SeedInput> decode_seeds() {
  // Both nan < low and nan > high are false, so a range check written as those two comparisons
  // would let this value through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Sizes and parameters meet at the edges of the grid: 1 x 1 with range 0 has a single candidate,
  // 33 x 1 leaves no room for vertical movement whatever the range, and 7 x 5 holds no block of 8.
  const DecodeSeed seeds[] = {
      // PNG: every colour type (grey, RGB, palette, grey + alpha, RGBA), 1 to 16 bits.
      {"png_rgb24", picture("png", "rgb24"), run(4, 3)},
      {"png_rgba", picture("png", "rgba"), run(8, 4, 1)},
      {"png_rgb48be", picture("png", "rgb48be"), run(2, 2)},
      {"png_rgba64be", picture("png", "rgba64be", 24, 24), run(4, 6, 2, 0.0f, true)},
      {"png_pal8", picture("png", "pal8"), run(4, 3, 2, 0.0f, false, true)},
      {"png_gray", picture("png", "gray"), run(1, 1, 1, 0.0f, false, false, true)},
      {"png_ya8", picture("png", "ya8"), run(2, 5)},
      {"png_gray16be", picture("png", "gray16be"), run(4, 2, 1)},
      {"png_ya16be", picture("png", "ya16be"), run(8, 8)},
      {"png_monob", picture("png", "monob"), run(4, 4)},
      {"png_one_pixel", picture("png", "rgb24", 1, 1), run(1, 0)},
      {"png_one_row", picture("png", "rgb24", 33, 1), run(1, 9)},
      {"png_smaller_than_block", picture("png", "rgb24", 7, 5), run(8, 2)},
      // The run's smoothing, plot and replay of the search on a grid of 6 x 6 blocks.
      {"png_threshold_smooth", picture("png", "rgb24", 24, 24), run(4, 5, 2, 10.0f, true, true, true)},
      // Parameters the pipeline refuses.
      {"png_block_not_power_of_two", picture("png", "rgb24"), run(3, 2)},
      {"png_range_too_large", picture("png", "rgb24"), run(4, 1025)},
      {"png_negative_range", picture("png", "rgb24"), run(4, -1)},
      {"png_direction_zero", picture("png", "rgb24"), run(4, 2, 0)},
      {"png_threshold_nan", picture("png", "rgb24"), run(4, 2, 2, nan)},
      // BMP
      {"bmp_bgr24", picture("bmp", "bgr24"), run(4, 3)},
      {"bmp_bgra", picture("bmp", "bgra"), run(2, 2, 1)},
      {"bmp_pal8", picture("bmp", "pal8"), run(4, 4)},
      {"bmp_rgb565le", picture("bmp", "rgb565le"), run(8, 3)},
      {"bmp_monob", picture("bmp", "monob"), run(4, 1)},
      // GIF
      {"gif_pal8", {"gif", "gif", "pal8", 16, 12, 1}, run(4, 3)},
      {"gif_gray", {"gif", "gif", "gray", 16, 12, 1}, run(2, 2, 1)},
      // TIFF
      {"tiff_rgb24", picture("tiff", "rgb24"), run(4, 3)},
      {"tiff_gray", picture("tiff", "gray"), run(4, 2)},
      {"tiff_pal8", picture("tiff", "pal8"), run(2, 3, 1)},
      {"tiff_rgba64le", picture("tiff", "rgba64le"), run(4, 4)},
      {"tiff_yuv420p", picture("tiff", "yuv420p"), run(8, 2)},
      // Netpbm
      {"ppm_rgb24", picture("ppm", "rgb24"), run(4, 3)},
      {"ppm_rgb48be", picture("ppm", "rgb48be"), run(4, 2, 1)},
      {"pgm_gray", picture("pgm", "gray"), run(2, 4)},
      {"pgm_gray16be", picture("pgm", "gray16be"), run(4, 3)},
      {"pbm_monow", picture("pbm", "monow"), run(4, 2)},
      // JPEG
      {"jpeg_yuvj420p", picture("mjpeg", "yuvj420p"), run(4, 3)},
      {"jpeg_yuvj422p", picture("mjpeg", "yuvj422p"), run(8, 4, 1)},
      {"jpeg_yuvj444p", picture("mjpeg", "yuvj444p"), run(2, 2)},
      // WebP
      {"webp_yuv420p", picture("libwebp", "yuv420p"), run(4, 3)},
  };
  std::vector<SeedInput> inputs;
  // The list is returned whole, so one encoder missing from the installed FFmpeg means that no
  // decode seed is written.
  for (const DecodeSeed& seed : seeds)
    inputs.push_back({seed.name, write_decode_input(seed.run, 1, 2, encoded(seed.media))});
  // Files refused: nothing, no image, a playlist naming another file, a cut
  // image, one too large, and damaged ones the decoders would conceal.
  const std::string png = encoded(picture("png", "rgb24"));
  // These bytes do not go through encoded, which would throw on the empty one. The image declared
  // as 20000 x 20000 would need 20000 * 20000 * 3 = 1.2 billion bytes as 8-bit RGB.
  const std::pair<const char*, std::string> refused[] = {
      {"empty", std::string()},
      {"text", "not an image"},
      {"ffconcat_playlist", "ffconcat version 1.0\nfile tests/fuzz/corpus/fuzz_decode/png_rgb24\n"},
      {"png_cut", png.substr(0, png.size() / 2)},
      {"png_declares_20000_x_20000", DeclaringPng(20000, 20000)},
      {"png_short_image_data", PngWithShortImageData()},
      {"png_bad_checksum", PngWithBadChecksum()},
      {"jpeg_cut_in_half", JpegCutInHalf()},
  };
  // The same parameters as the plain png_rgb24 seed, so that the file is the reason for a refusal
  // and not the run.
  for (const auto& [name, file] : refused)
    inputs.push_back({name, write_decode_input(run(4, 3), 0, 0, file)});
  return inputs;
}

std::vector<SeedInput> clip_seeds() {
  const ClipOptions none;
  // raw_partial_frame is written as 8 x 8 but described as 8 x 6: its two frames make 2 * 96 = 192
  // bytes, while a frame of the stated size takes 48 + 12 + 12 = 72, so 48 bytes are left over
  // after two whole frames.
  const ClipSeed seeds[] = {
      {"y4m_420_three_frames", y4m("yuv420p", 16, 8, 3), {16, 8}, run(4, 3)},
      {"y4m_mono", y4m("gray", 16, 12, 2), none, run(2, 2, 1)},
      {"y4m_422", y4m("yuv422p", 16, 8, 2), none, run(4, 4)},
      {"y4m_444", y4m("yuv444p", 12, 8, 2), none, run(4, 2, 2, 0.0f, true, true, true)},
      {"y4m_420_10_bit", y4m("yuv420p10le", 8, 8, 2), none, run(4, 3)},
      {"y4m_odd_size", y4m("yuv420p", 7, 5, 2), none, run(1, 2)},
      {"y4m_one_frame", y4m("yuv420p", 8, 8, 1), none, run(4, 3)},
      {"y4m_no_frame", y4m("yuv420p", 8, 8, 0), none, run(4, 3)},
      {"raw_three_frames", raw_yuv(12, 10, 3), {12, 10}, run(4, 3, 1)},
      {"raw_odd_size", raw_yuv(7, 5, 2), {7, 5}, run(2, 2)},
      {"raw_one_frame", raw_yuv(8, 8, 1), {8, 8}, run(4, 3)},
      {"raw_without_size", raw_yuv(8, 8, 2), none, run(4, 3)},
      {"raw_partial_frame", raw_yuv(8, 8, 2), {8, 6}, run(4, 3)},
      {"raw_refused_block", raw_yuv(8, 8, 2), {8, 8}, run(0, 3)},
      {"mkv_ffv1", {"matroska", "ffv1", "bgr0", 16, 8, 2}, none, run(4, 3)},
  };
  std::vector<SeedInput> inputs;
  for (const ClipSeed& seed : seeds)
    inputs.push_back({seed.name, write_clip_input(seed.run, seed.raw, encoded(seed.media))});
  // Damaged clips, refused as a whole: a .y4m frame short in the middle or
  // cut at the end, a frame missing from the timestamps, a stream of
  // pictures that changes size part-way.
  const std::pair<const char*, std::string> damaged[] = {
      {"y4m_short_middle_frame", Y4mOfFrameLengths({192, 182, 192})},
      {"y4m_cut_last_frame", Y4mOfFrameLengths({192, 192, 100})},
      {"mkv_missing_frame", MkvWithMissingFrame(4, 2)},
      {"png_stream_changing_size", PicturesChangingSize()},
  };
  // A 4:2:0 frame of the 16 x 8 given here takes 128 + 32 + 32 = 192 bytes, so the frame of 182 is
  // 10 bytes short and the one of 100 lacks 92.
  for (const auto& [name, clip] : damaged)
    inputs.push_back({name, write_clip_input(run(4, 3), ClipOptions{16, 8}, clip)});
  return inputs;
}
