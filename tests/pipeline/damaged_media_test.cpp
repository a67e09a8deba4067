// Damaged files are refused with the decoder's or the reader's reason: never
// decoded into a concealed picture or a shorter clip that looks whole.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media.h"
#include "pipeline/memory_rule.h"
#include "support/clip_writer.h"
#include "support/damaged_media.h"
#include "support/forced_memory.h"
#include "support/rgb_fixtures.h"

// MediaFailureDetail() takes no argument: it tells about the latest decode, so each check of it
// has to come before the next decode call. The cases cover both formats and both entry points,
// file and bytes, and end with whole files to show that the refusals come from the damage and not
// from the format.
TEST(DamagedImage, IsRefusedWithTheDecodersReason) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"short_idat.png", PngWithShortImageData()},
      {"bad_crc.png", PngWithBadChecksum()},
      {"half.jpg", JpegCutInHalf()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbFrame image;
    EXPECT_EQ(DecodeImageFile(WriteFile(c.name, c.bytes), nullptr, image), MediaFailure::kDamaged);
    EXPECT_FALSE(MediaFailureDetail().empty());
    EXPECT_EQ(MediaFailureWithDetail(MediaFailure::kDamaged), "damaged: " + MediaFailureDetail());
    // A refused decode must hand back no pixels, so a caller that overlooks the result cannot show
    // half a picture.
    EXPECT_TRUE(image.pixels.empty());
    RgbFrame fromBytes;
    EXPECT_EQ(DecodeImageBytes(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                               c.bytes.size(), nullptr, fromBytes),
              MediaFailure::kDamaged);
  }
  // The same files undamaged decode, and a success leaves no detail behind.
  RgbFrame image;
  EXPECT_EQ(DecodeImageFile(WritePng("whole.png", NoiseRgb(16, 48, 7)), nullptr, image),
            MediaFailure::kNone);
  // The last decode before the whole PNG failed and set a detail, so an empty one here proves that
  // success clears it.
  EXPECT_TRUE(MediaFailureDetail().empty());
  const std::string jpeg = EncodeSyntheticMedia({"image2pipe", "mjpeg", "yuvj420p", 64, 48, 1});
  EXPECT_EQ(DecodeImageFile(WriteFile("whole.jpg", jpeg), nullptr, image), MediaFailure::kNone);
  EXPECT_EQ(DecodeImageFile(WriteFile("whole_synthetic.png",
                                      EncodeSyntheticMedia({"image2pipe", "png", "rgb24", 16, 48, 1})),
                            nullptr, image),
            MediaFailure::kNone);
}

// Opening alone has to find the damage, since no frame is read here. Frame n starts at byte 40 +
// 198n, so frame 1 is due at 238 and frame 2 at 436.
TEST(DamagedClip, Y4mFrameOfTheWrongLengthIsNamedWithItsOffset) {
  struct Case {
    const char* name;
    // Picture bytes written for each frame, without the 6 bytes of its FRAME line; 192 is a whole
    // 16 x 8 picture in 4:2:0 (128 + 32 + 32).
    std::vector<size_t> lengths;
    std::string detail;
  };
  // Header 40 bytes; each frame 6 + 192 bytes.
  const Case cases[] = {
      {"short_middle.y4m", {192, 182, 192}, "no FRAME line at byte 436, where frame 2 should "
                                            "begin: frame 1 is not 192 bytes long"},
      {"long_middle.y4m", {192, 200, 192}, "frame 1 is not 192 bytes long"},
      {"cut_last.y4m", {192, 192, 100}, "frame 2 (at byte 436) is cut short: 100 of its 192 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipReader clip;
    EXPECT_EQ(clip.Open(WriteFile(c.name, Y4mOfFrameLengths(c.lengths)), ClipOptions(), nullptr),
              MediaFailure::kDamaged);
    EXPECT_NE(MediaFailureDetail().find(c.detail), std::string::npos) << MediaFailureDetail();
    // A failed open leaves no frames to read, not even the good ones ahead of the damage.
    EXPECT_EQ(clip.FrameCount(), 0);
  }
  ClipReader whole;
  ASSERT_EQ(whole.Open(WriteFile("whole.y4m", Y4mOfFrameLengths({192, 192, 192})), ClipOptions(),
                       nullptr),
            MediaFailure::kNone);
  EXPECT_EQ(whole.FrameCount(), 3);
}

// Five frames are written without frame 2, so four remain. The same file is opened twice to show
// that only the lenient option turns the refusal into a listed gap.
TEST(DamagedClip, MissingFrameIsRefusedOrListedWhenLenient) {
  const std::string path = WriteFile("gap.mkv", MkvWithMissingFrame(5, 2));
  ClipReader strict;
  EXPECT_EQ(strict.Open(path, ClipOptions(), nullptr), MediaFailure::kDamaged);
  EXPECT_EQ(MediaFailureDetail(), "1 frame missing after frame 1");
  EXPECT_EQ(strict.FrameCount(), 0);

  ClipOptions lenient;
  lenient.lenient = true;
  ClipReader clip;
  ASSERT_EQ(clip.Open(path, lenient, nullptr), MediaFailure::kNone);
  EXPECT_EQ(clip.FrameCount(), 4);
  ASSERT_EQ(clip.Gaps().size(), 1u);
  // Frame numbers count from zero, so the gap lies after the second picture.
  EXPECT_EQ(clip.Gaps()[0].afterFrame, 1);
  EXPECT_EQ(clip.Gaps()[0].missingFrames, 1);
  RgbFrame frame;
  // Numbers run on over the gap without a hole: 3 is the last of the four pictures, and it can
  // still be read.
  EXPECT_EQ(clip.ReadFrame(3, frame), MediaFailure::kNone);
}

TEST(DamagedClip, TruncatedContainerIsRefused) {
  std::vector<RgbImage> frames;
  // Each seed gives a different picture. Noise also compresses poorly, so the frames take up much
  // of the file and a cut at three or four fifths falls among them.
  for (uint32_t seed = 1; seed <= 6; ++seed) frames.push_back(NoiseRgb(48, 32, seed));
  const std::string complete = TempPath("complete.mkv");
  ASSERT_TRUE(WriteLosslessClip(complete, frames));
  ClipReader whole;
  ASSERT_EQ(whole.Open(complete, ClipOptions(), nullptr), MediaFailure::kNone);
  // The whole clip has to give six frames and no gaps first, or the counts after the cut would
  // prove nothing.
  ASSERT_EQ(whole.FrameCount(), 6);
  EXPECT_TRUE(whole.Gaps().empty());
  const std::string bytes = ReadFileBytes(complete);
  for (size_t cut : {bytes.size() * 3 / 5, bytes.size() * 4 / 5}) {
    SCOPED_TRACE(cut);
    const std::string path = WriteFile("truncated.mkv", bytes.substr(0, cut));
    ClipReader clip;
    EXPECT_EQ(clip.Open(path, ClipOptions(), nullptr), MediaFailure::kDamaged);
    EXPECT_NE(MediaFailureDetail().find("before the end its container states"), std::string::npos)
        << MediaFailureDetail();
    // Leniently, the whole frames before the cut, and the cut is listed.
    ClipOptions lenient;
    lenient.lenient = true;
    // The reader that just refused this file is opened again, so a failed open must not spoil the
    // next one.
    ASSERT_EQ(clip.Open(path, lenient, nullptr), MediaFailure::kNone);
    EXPECT_LT(clip.FrameCount(), 6);
    ASSERT_EQ(clip.Gaps().size(), 1u);
    // Nothing follows the cut, so the gap comes after the last frame kept: with three frames left,
    // afterFrame would be 2.
    EXPECT_EQ(clip.Gaps()[0].afterFrame, clip.FrameCount() - 1);
  }
}

TEST(DamagedClip, EveryFrameSizeIsKnownAfterOpening) {
  // A stream of pictures may change size; the reader tells where.
  const std::string stream = ReadFileBytes(WritePng("size_a.png", NoiseRgb(32, 32, 1))) +
                             ReadFileBytes(WritePng("size_b.png", NoiseRgb(32, 32, 2))) +
                             ReadFileBytes(WritePng("size_c.png", NoiseRgb(48, 32, 3)));
  ClipReader clip;
  ASSERT_EQ(clip.Open(WriteFile("sizes.png", stream), ClipOptions(), nullptr), MediaFailure::kNone);
  ASSERT_EQ(clip.FrameCount(), 3);
  // One entry for each run of equal sizes, not for each frame: frames 0 and 1 share the first, and
  // the second starts at frame 2, where the width goes from 32 to 48.
  ASSERT_EQ(clip.FrameSizes().size(), 2u);
  EXPECT_EQ(clip.FrameSizes()[0].width, 32);
  EXPECT_EQ(clip.FrameSizes()[1].frame, 2);
  EXPECT_EQ(clip.FrameSizes()[1].width, 48);
}

// The size comes from the options, as raw video has no header. The same open is tried without and
// with a memory check, and the check must speak first when there is one.
TEST(DamagedClip, RawSizeTheDecodersRefuseIsStatedAndNothingLeaks) {
  const std::string path = WriteFile("tiny.yuv", std::string(96, '\x80'));
  testing::internal::CaptureStderr();
  ClipReader clip;
  EXPECT_EQ(clip.Open(path, ClipOptions{65536, 65536}, nullptr), MediaFailure::kUnsupportedSize);
  EXPECT_EQ(MediaFailureDetail(), "65536 x 65536");
  // 65536 x 65536 is 4,294,967,296 pixels, so even one byte for each would be over four times this
  // figure. The product also overflows 32 bits, where it would wrap to 0 and seem to fit.
  ForcedMemory memory(1000000000);
  MemoryAdmission admission(8);
  EXPECT_EQ(clip.Open(path, ClipOptions{65536, 65536}, admission.Check()), MediaFailure::kTooLarge);
  // The reason is built from the same admission object that refused the size, so it must still be
  // alive here.
  EXPECT_NE(MediaFailureReason(MediaFailure::kTooLarge, admission).find("(65536 x 65536 needs"),
            std::string::npos);
  // The capture began before the first open, so this covers both refusals: their reasons reach the
  // caller and nothing is printed.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DamagedClip, ClipWithoutAnyDecodablePictureSaysWhy) {
  // A .y4m header whose only frame is a broken FRAME line.
  ClipReader clip;
  // The header line is 40 bytes with its newline, so the broken line starts at byte 40. A full 192
  // bytes follow it, which leaves the misspelt word as the only fault.
  EXPECT_EQ(clip.Open(WriteFile("no_frame_line.y4m",
                                "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420jpeg\nFRAMX\n" +
                                    std::string(192, 'x')),
                      ClipOptions(), nullptr),
            MediaFailure::kDamaged);
  EXPECT_NE(MediaFailureDetail().find("no FRAME line at byte 40"), std::string::npos)
      << MediaFailureDetail();
}

TEST(Media, SymlinkLoopIsNamedAsSuch) {
  const std::string a = TempPath("loop_a.png");
  const std::string b = TempPath("loop_b.png");
  // Links left by an earlier run would make symlink() fail, as it never replaces an existing name.
  // The result is ignored because the names are usually free.
  unlink(a.c_str());
  unlink(b.c_str());
  ASSERT_EQ(symlink(b.c_str(), a.c_str()), 0);
  ASSERT_EQ(symlink(a.c_str(), b.c_str()), 0);
  RgbFrame image;
  EXPECT_EQ(DecodeImageFile(a, nullptr, image), MediaFailure::kLinkLoop);
  EXPECT_STREQ(MediaFailureText(MediaFailure::kLinkLoop), "a loop of symbolic links");
}

// A pipe, a device or a socket is refused at once: a read from it could
// wait for ever (a FIFO no one writes) or never end (/dev/zero).
TEST(Media, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  const std::string fifo = TempPath("media_fifo");
  // mkfifo() fails on an existing name, so a pipe left by a run that broke off is removed first.
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    RgbFrame image;
    // Both entry points need the check before they read: with no writer on the pipe, a plain open
    // for reading would hang the test instead of failing it.
    EXPECT_EQ(DecodeImageFile(path, nullptr, image), MediaFailure::kNotRegularFile);
    ClipReader clip;
    EXPECT_EQ(clip.Open(path, ClipOptions(), nullptr), MediaFailure::kNotRegularFile);
  }
  EXPECT_STREQ(MediaFailureText(MediaFailure::kNotRegularFile),
               "not a regular file (a pipe, a device or a socket)");
  unlink(fifo.c_str());
}
