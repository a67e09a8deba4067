// Decoding images and clips without a window system, the reasons for
// failure, and the memory rule asked before any pixel is decoded.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/motion_engine.h"
#include "media/media.h"
#include "pipeline/memory_rule.h"
#include "support/clip_writer.h"
#include "support/rgb_fixtures.h"

namespace {

// Sets the memory the rule sees for the length of a test.
class ForcedMemory {
 public:
  // The variable belongs to the whole process, so code that reads it while the object lives sees
  // the forced figure. The final 1 makes setenv replace a value that is already there.
  explicit ForcedMemory(const std::string& bytes) {
    setenv("QUENBY_MEMORY_AVAILABLE", bytes.c_str(), 1);
  }
  // Unsets the variable rather than putting an earlier value back, so after the scope the rule
  // depends on the machine again.
  ~ForcedMemory() { unsetenv("QUENBY_MEMORY_AVAILABLE"); }
};

// Raw 8-bit 4:2:0 frames whose planes hold one value each.
std::string RawFrames(int width, int height, const std::vector<uint8_t>& lumas) {
  std::string bytes;
  for (uint8_t luma : lumas) {
    bytes += std::string(static_cast<size_t>(width) * height, static_cast<char>(luma));
    // Chroma is halved in both directions with odd sizes rounded up, and the last factor 2 stands
    // for the two chroma planes. A 16 x 8 frame takes 128 luma bytes and 8 * 4 * 2 = 64 chroma
    // bytes, 192 in all; chroma 128 is neutral, so the frames are grey.
    bytes += std::string(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2) * 2,
                         static_cast<char>(128));
  }
  return bytes;
}

}  // namespace

TEST(Media, DecodesPngExactly) {
  // A row of 37 pixels is 111 bytes, not a multiple of 4, so row padding left in the decoded
  // pixels would break the comparison.
  const RgbImage image = NoiseRgb(37, 21, 3);
  RgbFrame decoded;
  ASSERT_EQ(DecodeImageFile(WritePng("exact.png", image), nullptr, decoded), MediaFailure::kNone);
  EXPECT_EQ(decoded.width, 37);
  EXPECT_EQ(decoded.height, 21);
  EXPECT_EQ(decoded.pixels, image.pixels);
}

TEST(Media, NamesWhyAFileCannotBeRead) {
  struct Case {
    std::string path;
    MediaFailure failure;
  };
  const Case cases[] = {
      {TempPath("absent.png"), MediaFailure::kMissing},
      {WriteFile("text.png", "not an image"), MediaFailure::kNotDecodable},
      {WriteFile("empty.png", ""), MediaFailure::kNotDecodable},
      {WriteFile("cut.png", std::string("\x89PNG\r\n\x1a\n", 8) + "\0\0\0\x0dIHDR"),
       MediaFailure::kDamaged},
      {TempPath(""), MediaFailure::kNotDecodable},  // the folder itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RgbFrame decoded;
    // Failure must be told by the returned reason and also leave the frame without pixels, so that
    // a caller cannot show a half-read picture.
    EXPECT_EQ(DecodeImageFile(c.path, nullptr, decoded), c.failure);
    EXPECT_TRUE(decoded.pixels.empty());
  }
}

TEST(Media, BytesInMemoryDecodeAsTheirFileDoes) {
  const RgbImage image = NoiseRgb(19, 11, 4);
  const std::string path = WritePng("in_memory.png", image);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of a string.
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ForcedMemory memory("1000000000");
  // The same check goes to both decoders, so their refusals can be compared. 20000 x 20000 is 4e8
  // pixels, and at 23 bytes a pixel the pipeline's share of 9.2e9 bytes is already past the forced
  // 1e9.
  const SizeCheck admit = [](int width, int height) { return RunFitsInMemory(width, height, 8); };
  struct Case {
    std::string bytes;
    MediaFailure failure;
  };
  // The first 40 bytes of a PNG hold its 8-byte signature and the 25-byte header chunk, so the
  // format and size are known but the pixels are not: that counts as damaged, not as undecodable.
  const Case cases[] = {
      {png, MediaFailure::kNone},
      {"not an image", MediaFailure::kNotDecodable},
      {"", MediaFailure::kNotDecodable},
      {png.substr(0, 40), MediaFailure::kDamaged},
      {DeclaringPng(20000, 20000), MediaFailure::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    RgbFrame fromBytes, fromFile;
    EXPECT_EQ(DecodeImageBytes(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                               c.bytes.size(), admit, fromBytes),
              c.failure);
    // The bytes are written out under an extension that names no image format, so both paths have
    // to go by the content alone.
    EXPECT_EQ(DecodeImageFile(WriteFile("bytes.img", c.bytes), admit, fromFile), c.failure);
    // Compared after failures as well: whatever a refused decode leaves in the frame must not
    // depend on where the bytes came from.
    EXPECT_EQ(fromBytes.width, fromFile.width);
    EXPECT_EQ(fromBytes.height, fromFile.height);
    EXPECT_EQ(fromBytes.pixels, fromFile.pixels);
  }
  // The loop shows that the two paths agree with each other; this decode ties the result to the
  // pixels that were written.
  RgbFrame decoded;
  DecodeImageBytes(reinterpret_cast<const unsigned char*>(png.data()), png.size(), admit, decoded);
  EXPECT_EQ(decoded.pixels, image.pixels);
}

TEST(Media, APlaylistNeverOpensTheFilesItNames) {
  // FFmpeg recognises an ffconcat playlist by its content and would decode
  // the picture it names, beside it in the working folder, instead.
  const std::string named = WritePng("named.png", NoiseRgb(8, 8, 5));
  const std::string playlist = WriteFile("playlist.png", "ffconcat version 1.0\nfile named.png\n");
  const std::filesystem::path before = std::filesystem::current_path();
  // The playlist names its picture by a relative path, so the working folder must be the picture's
  // own folder; elsewhere the lookup could fail and the test would pass for the wrong reason.
  std::filesystem::current_path(std::filesystem::path(named).parent_path());
  RgbFrame decoded;
  // Both results are only stored here. A fatal assertion before the folder is restored would
  // return early and leave later tests running in the wrong folder.
  const MediaFailure asImage = DecodeImageFile(playlist, nullptr, decoded);
  ClipReader clip;
  const MediaFailure asClip = clip.Open(playlist, ClipOptions(), nullptr);
  std::filesystem::current_path(before);
  EXPECT_EQ(asImage, MediaFailure::kNotDecodable);
  EXPECT_TRUE(decoded.pixels.empty());
  EXPECT_EQ(asClip, MediaFailure::kNotDecodable);
}

TEST(Media, UnreadableFileIsAPermissionProblem) {
  // Mode 0 does not stop root from reading, so the decode below would succeed and the expectation
  // could not hold.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = WritePng("locked.png", NoiseRgb(8, 8, 1));
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  RgbFrame decoded;
  EXPECT_EQ(DecodeImageFile(path, nullptr, decoded), MediaFailure::kPermission);
}

TEST(Media, RefusesADeclaredSizeBeforeDecodingIt) {
  const std::string png = DeclaringPng(20000, 20000);
  // The file is tiny although its pixels would take 20000 * 20000 * 3 = 1.2e9 bytes, so a refusal
  // can only come from the size in the header.
  EXPECT_LT(png.size(), 138u);
  const std::string path = WriteFile("huge.png", png);
  ForcedMemory memory("1000000000");
  int askedWidth = 0, askedHeight = 0;
  // Records what the decoder asks about, which shows that the refusal came through this check and
  // with width and height in the right order.
  const SizeCheck admit = [&](int width, int height) {
    askedWidth = width;
    askedHeight = height;
    return RunFitsInMemory(width, height, 8);
  };
  RgbFrame decoded;
  EXPECT_EQ(DecodeImageFile(path, admit, decoded), MediaFailure::kTooLarge);
  EXPECT_EQ(askedWidth, 20000);
  EXPECT_EQ(askedHeight, 20000);
  EXPECT_TRUE(decoded.pixels.empty());
}

// The sums follow from 64 bytes a block (2 fields x 16 bytes, doubled). 64 x 64 at 8 x 8 has 64
// blocks, hence 64 * 64 bytes; at 1 x 1 it has 4096 blocks, hence 64 * pixels.
TEST(MemoryRule, CountsTheEngineAndThePipeline) {
  // The engine's own account of its job, and the pipeline's 23 bytes a pixel.
  const uint64_t pixels = 64 * 64;
  // The pipeline also holds the two fields (2 x 16 bytes per block, room for
  // twice that while they grow).
  EXPECT_EQ(RunMemoryBytes(64, 64, 8),
            quenby::MotionEngine::bytes_for(64, 64, 8, 0, 0) + 23 * pixels + 64 * 64);
  RunExtras exports;
  exports.exports = true;
  EXPECT_GT(RunMemoryBytes(64, 64, 8, exports), RunMemoryBytes(64, 64, 8));
  // A pair written while the next runs holds its images and blocks, not an engine.
  RunExtras overlapped = exports;
  overlapped.writeWhileNextRuns = true;
  EXPECT_EQ(RunMemoryBytes(64, 64, 8, overlapped),
            2 * RunMemoryBytes(64, 64, 8, exports) - quenby::MotionEngine::bytes_for(64, 64, 8, 0, 0));
  // At 1 x 1 blocks the per-block data outweighs the images.
  EXPECT_EQ(RunMemoryBytes(64, 64, 1),
            quenby::MotionEngine::bytes_for(64, 64, 1, 0, 0) + 23 * pixels + 64 * pixels);
  EXPECT_GT(RunMemoryBytes(64, 64, 16), RunMemoryBytes(64, 64, 8));
  EXPECT_EQ(RunMemoryBytes(0, 0, 8), 0u);
  // These sides make 4e18 pixels, and 23 bytes for each is about 9.2e19, more than 64 bits hold.
  // The answer must stay huge; a wrapped product could come out small and admit the run.
  EXPECT_GT(RunMemoryBytes(2000000000, 2000000000, 256), uint64_t{1} << 62);

  // The memory is set to exactly what the 640 x 480 run needs, so the comparison is tested at its
  // edge: an equal amount fits, while one more row or the costlier 16 x 16 blocks do not.
  ForcedMemory memory(std::to_string(RunMemoryBytes(640, 480, 8)));
  EXPECT_TRUE(RunFitsInMemory(640, 480, 8));
  EXPECT_FALSE(RunFitsInMemory(640, 481, 8));
  EXPECT_FALSE(RunFitsInMemory(640, 480, 16));
}

TEST(MemoryRule, MachineMemoryIsReadWithoutTheOverride) {
  // A value inherited from the shell that started the tests would otherwise be read in place of
  // the machine's.
  unsetenv("QUENBY_MEMORY_AVAILABLE");
  EXPECT_GT(AvailableMemoryBytes(), uint64_t{1} << 20);
}

TEST(Clip, LosslessClipGivesBackEveryFrame) {
  std::vector<RgbImage> frames;
  // Each frame has its own seed, so a frame returned under the wrong index fails the comparison.
  for (uint32_t seed = 1; seed <= 3; ++seed) frames.push_back(NoiseRgb(48, 32, seed));
  const std::string path = TempPath("three.mkv");
  ASSERT_TRUE(WriteLosslessClip(path, frames));
  ClipReader clip;
  ASSERT_EQ(clip.Open(path, ClipOptions(), nullptr), MediaFailure::kNone);
  ASSERT_EQ(clip.FrameCount(), 3);
  // Out of order too: an earlier frame starts the decoding over.
  for (int k : {0, 2, 1}) {
    SCOPED_TRACE(k);
    RgbFrame frame;
    ASSERT_EQ(clip.ReadFrame(k, frame), MediaFailure::kNone);
    EXPECT_EQ(frame.pixels, frames[static_cast<size_t>(k)].pixels);
  }
  RgbFrame none;
  // Indices start at 0, so 3 is the first one past the end of a three-frame clip.
  EXPECT_EQ(clip.ReadFrame(3, none), MediaFailure::kNoSuchFrame);
}

TEST(Clip, RawYuvNeedsItsSizeAndWholeFrames) {
  const std::string path = WriteFile("grey.yuv", RawFrames(16, 8, {16, 235, 126}));
  ClipReader clip;
  // Raw frames carry no header, so without a size in the options the file cannot be divided into
  // frames.
  EXPECT_EQ(clip.Open(path, ClipOptions(), nullptr), MediaFailure::kNeedsSize);
  // The file has 3 * 192 = 576 bytes. A 16 x 16 frame would take 256 + 128 = 384, which goes in
  // one and a half times, so the size is refused instead of dropping the rest.
  EXPECT_EQ(clip.Open(path, ClipOptions{16, 16}, nullptr), MediaFailure::kPartialFrame);
  ASSERT_EQ(clip.Open(path, ClipOptions{16, 8}, nullptr), MediaFailure::kNone);
  EXPECT_EQ(clip.FrameCount(), 3);
  // Studio-range luma: 16 is black, 235 white.
  const uint8_t expected[] = {0, 255};
  // Only the black and white frames are compared; the third one, luma 126, serves the frame count.
  for (int k = 0; k < 2; ++k) {
    RgbFrame frame;
    ASSERT_EQ(clip.ReadFrame(k, frame), MediaFailure::kNone);
    EXPECT_EQ(frame.width, 16);
    EXPECT_EQ(frame.pixels, std::vector<uint8_t>(16 * 8 * 3, expected[k]));
  }
  // A y4m file states its size in its header and so is not raw, while the extension test ignores
  // case.
  EXPECT_FALSE(IsRawYuvPath("clip.y4m"));
  EXPECT_TRUE(IsRawYuvPath("CLIP.YUV"));
}

TEST(Clip, Y4mFramesEqualTheSameRawFrames) {
  const std::string raw = RawFrames(16, 8, {40, 90});
  std::string y4m = "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420jpeg\n";
  const size_t frameBytes = raw.size() / 2;
  // Each frame is the same 192 bytes as in the raw file, preceded by the marker line that y4m puts
  // before a frame.
  for (size_t k = 0; k < 2; ++k) y4m += "FRAME\n" + raw.substr(k * frameBytes, frameBytes);
  ClipReader fromRaw, fromY4m;
  ASSERT_EQ(fromRaw.Open(WriteFile("two.yuv", raw), ClipOptions{16, 8}, nullptr),
            MediaFailure::kNone);
  ASSERT_EQ(fromY4m.Open(WriteFile("two.y4m", y4m), ClipOptions(), nullptr), MediaFailure::kNone);
  ASSERT_EQ(fromY4m.FrameCount(), 2);
  for (int k = 0; k < 2; ++k) {
    RgbFrame a, b;
    ASSERT_EQ(fromRaw.ReadFrame(k, a), MediaFailure::kNone);
    ASSERT_EQ(fromY4m.ReadFrame(k, b), MediaFailure::kNone);
    EXPECT_EQ(a.pixels, b.pixels);
  }
}

TEST(Clip, RawPixelsThatLookLikeAHeaderAreNotReadAsOne) {
  // Luma 66, 77 spell "BM": read as a bitmap header, the next pixels would
  // declare a picture of 2147483647 x 2147483647 and the clip be refused.
  std::string raw = RawFrames(16, 8, {20, 30});
  raw.replace(0, 2, "BM");
  // A BMP's info header starts at byte 14: its own size 40, then width and height, little-endian.
  // The explicit length 12 keeps the embedded zeros, and replacing 12 bytes by 12 leaves the file
  // at two whole frames.
  raw.replace(14, 12, std::string("\x28\0\0\0\xff\xff\xff\x7f\xff\xff\xff\x7f", 12));
  ForcedMemory memory("1000000000");
  const SizeCheck admit = [](int width, int height) { return RunFitsInMemory(width, height, 8); };
  ClipReader clip;
  ASSERT_EQ(clip.Open(WriteFile("looks_like_bmp.yuv", raw), ClipOptions{16, 8}, admit),
            MediaFailure::kNone);
  EXPECT_EQ(clip.FrameCount(), 2);
}

TEST(Clip, NothingStaysReadableAfterAFailedOpenOrRestart) {
  const std::string path = WriteFile("refused_later.yuv", RawFrames(16, 8, {20, 30}));
  RgbFrame frame;
  // The size is admitted while the frames are counted, then refused as the
  // decoder opens: no frame count and no half-opened decoder may remain.
  int asked = 0;
  // The first call makes the counter 1 and is admitted; the second makes it 2 and is refused, as
  // is every later one.
  const SizeCheck onlyOnce = [&asked](int, int) { return ++asked < 2; };
  ClipReader clip;
  EXPECT_EQ(clip.Open(path, ClipOptions{16, 8}, onlyOnce), MediaFailure::kTooLarge);
  EXPECT_EQ(clip.FrameCount(), 0);
  EXPECT_EQ(clip.ReadFrame(0, frame), MediaFailure::kNoSuchFrame);
  EXPECT_TRUE(frame.pixels.empty());

  // Going back to an earlier frame opens the clip again; refused then, every
  // later read tries again rather than reading a decoder that never opened.
  bool admitting = true;
  // Captures the flag by reference, so flipping it below changes the answer of the check already
  // handed to the clip.
  const SizeCheck untilStopped = [&admitting](int, int) { return admitting; };
  ASSERT_EQ(clip.Open(path, ClipOptions{16, 8}, untilStopped), MediaFailure::kNone);
  // Reading frame 1 takes the decoder past frame 0, which forces the next read of frame 0 to start
  // over. It also fills the frame, so the empty pixels expected below show that a failed read
  // clears old content.
  ASSERT_EQ(clip.ReadFrame(1, frame), MediaFailure::kNone);
  admitting = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(clip.ReadFrame(0, frame), MediaFailure::kTooLarge);
    EXPECT_TRUE(frame.pixels.empty());
  }
  // Once the check admits the size again the same reader recovers, without another call to Open.
  admitting = true;
  EXPECT_EQ(clip.ReadFrame(0, frame), MediaFailure::kNone);
  EXPECT_EQ(frame.width, 16);
}

TEST(Clip, ClipSizeIsAskedBeforeDecoding) {
  const std::string path = WriteFile("big.yuv", RawFrames(64, 64, {20, 30}));
  ClipReader clip;
  const SizeCheck refuseAll = [](int, int) { return false; };
  EXPECT_EQ(clip.Open(path, ClipOptions{64, 64}, refuseAll), MediaFailure::kTooLarge);
  std::vector<RgbImage> frames = {NoiseRgb(16, 16, 1), NoiseRgb(16, 16, 2)};
  const std::string mkv = TempPath("refused.mkv");
  ASSERT_TRUE(WriteLosslessClip(mkv, frames));
  // Here the size comes from the file itself, not from the options, and must be put to the check
  // just the same.
  EXPECT_EQ(clip.Open(mkv, ClipOptions(), refuseAll), MediaFailure::kTooLarge);
}
