// Frames reached by seeking are the frames reached by decoding in order:
// the same numbering and the same bytes, in every container, for any order
// of reading; and counting a clip from its packets counts what decoding does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/clip_pairs.h"
#include "media/media.h"
#include "support/clip_writer.h"
#include "support/forced_memory.h"
#include "support/rgb_fixtures.h"

namespace {

struct SeekCase {
  const char* name;
  const char* file;  // its extension decides raw .yuv
  SyntheticMedia media;
};

SyntheticMedia Media(const char* muxer, const char* encoder, int keyFrameInterval, int bFrames) {
  SyntheticMedia media;
  media.muxer = muxer;
  media.encoder = encoder;
  media.pixelFormat = "yuv420p";
  media.width = 64;
  media.height = 48;
  media.frames = 40;
  media.keyFrameInterval = keyFrameInterval;
  media.bFrames = bFrames;
  return media;
}

std::vector<SeekCase> SeekCases() {
  return {
      {"H.264 in MP4, key frame every 8, B-frames", "seek_h264.mp4", Media("mp4", "libx264", 8, 2)},
      {"H.264 in Matroska, key frame every 7, B-frames", "seek_h264.mkv",
       Media("matroska", "libx264", 7, 3)},
      {"MPEG-4 in NUT, key frame every 6, B-frames", "seek_mpeg4.nut", Media("nut", "mpeg4", 6, 1)},
      {"FFV1 in Matroska, every frame a key frame", "seek_ffv1.mkv", Media("matroska", "ffv1", 1, 0)},
      {".y4m", "seek.y4m", Media("yuv4mpegpipe", "wrapped_avframe", 0, -1)},
      {"raw .yuv", "seek.yuv", Media("rawvideo", "rawvideo", 0, -1)},
      // No timestamps to seek by: a step back decodes from the start.
      {"raw H.264 stream, key frame every 8, B-frames", "seek.264", Media("h264", "libx264", 8, 2)},
  };
}

// Every frame, read in order by a reader that decodes the whole clip at
// opening, as clips were always read.
std::vector<RgbFrame> FramesInOrder(const std::string& path, const ClipOptions& options) {
  ClipReader clip;
  ClipOptions decoded = options;
  decoded.decodeAtOpen = true;
  std::vector<RgbFrame> frames;
  if (clip.Open(path, decoded, nullptr) != MediaFailure::kNone) return frames;
  for (int k = 0; k < clip.FrameCount(); ++k) {
    RgbFrame frame;
    if (clip.ReadFrame(k, frame) != MediaFailure::kNone) return {};
    frames.push_back(frame);
  }
  return frames;
}

// Backward walks, far jumps both ways and random picks.
std::vector<int> AccessOrder(int count, unsigned seed) {
  std::vector<int> order;
  for (int k = count - 1; k >= 0; --k) order.push_back(k);
  for (int k = 0; k < count; k += 9) order.insert(order.end(), {count - 1 - k, k});
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, count - 1);
  for (int i = 0; i < 3 * count; ++i) order.push_back(pick(random));
  return order;
}

}  // namespace

TEST(ClipSeek, EveryOrderOfReadingGivesTheFramesInOrder) {
  for (const SeekCase& c : SeekCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath(c.file);
    if (!WriteSyntheticMedia(c.media, path)) {
      ADD_FAILURE() << "FFmpeg cannot write " << c.name;
      continue;
    }
    ClipOptions options;
    if (IsRawYuvPath(path)) options = ClipOptions{c.media.width, c.media.height};
    const std::vector<RgbFrame> inOrder = FramesInOrder(path, options);
    // The MP4 muxer's edit list may leave the last frame out.
    ASSERT_GE(inOrder.size() + 1, static_cast<size_t>(c.media.frames));
    for (bool lenient : {false, true}) {
      SCOPED_TRACE(lenient ? "lenient" : "strict");
      ClipOptions read = options;
      read.lenient = lenient;
      ClipReader clip;
      ASSERT_EQ(clip.Open(path, read, nullptr), MediaFailure::kNone) << MediaFailureDetail();
      ASSERT_EQ(clip.FrameCount(), static_cast<int>(inOrder.size()));
      ASSERT_EQ(clip.FrameSizes().size(), 1u);
      EXPECT_EQ(clip.FrameSizes()[0].width, c.media.width);
      for (int k : AccessOrder(clip.FrameCount(), 7)) {
        RgbFrame frame;
        ASSERT_EQ(clip.ReadFrame(k, frame), MediaFailure::kNone) << k << ": " << MediaFailureDetail();
        ASSERT_EQ(frame.pixels, inOrder[static_cast<size_t>(k)].pixels) << "frame " << k;
      }
    }
  }
}

TEST(ClipSeek, FramesPastTheEndStayRefusedAfterSeeking) {
  const std::string path = TempPath("seek_end.mkv");
  ASSERT_TRUE(WriteSyntheticMedia(Media("matroska", "libx264", 5, 2), path));
  ClipReader clip;
  ASSERT_EQ(clip.Open(path, ClipOptions(), nullptr), MediaFailure::kNone);
  RgbFrame frame;
  ASSERT_EQ(clip.ReadFrame(30, frame), MediaFailure::kNone);
  EXPECT_EQ(clip.ReadFrame(40, frame), MediaFailure::kNoSuchFrame);
  EXPECT_TRUE(frame.pixels.empty());
  EXPECT_EQ(clip.ReadFrame(-1, frame), MediaFailure::kNoSuchFrame);
  ASSERT_EQ(clip.ReadFrame(2, frame), MediaFailure::kNone);
  EXPECT_EQ(frame.width, 64);
}

// A clip counted from its packets is not decoded at opening: damage inside a
// frame is refused when that frame is read, with the decoder's reason, and
// when the whole clip is decoded at opening, at opening as always.
TEST(ClipSeek, DamageInsideAFrameIsRefusedWhenItIsRead) {
  SyntheticMedia media = Media("matroska", "ffv1", 1, 0);
  media.frames = 6;
  media.encoderOptions = {{"level", "3"}, {"slicecrc", "1"}};  // slices carry checksums
  std::string bytes = EncodeSyntheticMedia(media);
  ASSERT_GT(bytes.size(), 2000u);
  bytes[bytes.size() - 600] ^= 0x5a;  // inside the last frame's slices
  const std::string path = WriteFile("damaged_frame.mkv", bytes);

  ClipReader clip;
  ASSERT_EQ(clip.Open(path, ClipOptions(), nullptr), MediaFailure::kNone) << MediaFailureDetail();
  ASSERT_EQ(clip.FrameCount(), 6);
  RgbFrame frame;
  EXPECT_EQ(clip.ReadFrame(5, frame), MediaFailure::kDamaged);
  const std::string reason = MediaFailureDetail();
  EXPECT_FALSE(reason.empty());
  EXPECT_TRUE(frame.pixels.empty());
  // The frames before it stay readable, before and after the damaged one was asked for.
  for (int k : {4, 0, 3}) {
    EXPECT_EQ(clip.ReadFrame(k, frame), MediaFailure::kNone) << k;
    EXPECT_EQ(frame.width, 64);
  }

  ClipOptions decoded;
  decoded.decodeAtOpen = true;
  EXPECT_EQ(clip.Open(path, decoded, nullptr), MediaFailure::kDamaged);
  EXPECT_EQ(MediaFailureDetail(), reason);
  EXPECT_EQ(clip.FrameCount(), 0);
}

// The viewer's steps: pairs stepped through forwards, backwards and by
// jumps are the frames read in order.
TEST(ClipSeek, PairsSteppedEitherWayAreTheFramesInOrder) {
  const std::string path = TempPath("pairs_h264.mkv");
  ASSERT_TRUE(WriteSyntheticMedia(Media("matroska", "libx264", 9, 2), path));
  const std::vector<RgbFrame> inOrder = FramesInOrder(path, ClipOptions());
  ASSERT_EQ(inOrder.size(), 40u);
  ClipPairs pairs(8);
  ASSERT_EQ(pairs.Open(path, ClipOptions()), "");
  ASSERT_EQ(pairs.PairCount(), 39);
  std::vector<int> steps = {0, 1, 2, 1, 1, 0, 38, 37, 36, 20, 21, 20, 19, 18, 17, 16, 15, 38, 0};
  for (int k : AccessOrder(39, 11)) steps.push_back(k);
  for (int k : steps) {
    RgbFrame first, second;
    ASSERT_EQ(pairs.ReadPair(k, first, second), "") << k;
    ASSERT_EQ(first.pixels, inOrder[static_cast<size_t>(k)].pixels) << "pair " << k;
    ASSERT_EQ(second.pixels, inOrder[static_cast<size_t>(k) + 1].pixels) << "pair " << k;
  }
  RgbFrame first, second;
  EXPECT_NE(pairs.ReadPair(39, first, second), "");
}

namespace {

// Waits, up to two seconds, until `count` frames before pair k are ready.
bool WaitForFramesBehind(const ClipPairs& pairs, int k, int count) {
  for (int i = 0; i < 400; ++i) {
    if (pairs.FramesReadyBehind(k) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

// After a step back the frames before the pair are decoded ahead, on a
// thread of their own: the next steps back take them, and they are the
// frames read in order, whether a step waits for them or races them.
TEST(ClipSeek, FramesDecodedAheadOfAStepBackAreTheFramesInOrder) {
  for (const char* file : {"behind_h264.mkv", "behind.264"}) {
    SCOPED_TRACE(file);
    const std::string path = TempPath(file);
    const bool raw = std::string(file).find(".264") != std::string::npos;
    ASSERT_TRUE(WriteSyntheticMedia(Media(raw ? "h264" : "matroska", "libx264", 13, 2), path));
    const std::vector<RgbFrame> inOrder = FramesInOrder(path, ClipOptions());
    ASSERT_EQ(inOrder.size(), 40u);
    ClipPairs pairs(8);
    ASSERT_EQ(pairs.Open(path, ClipOptions()), "");
    RgbFrame first, second;
    ASSERT_EQ(pairs.ReadPair(38, first, second), "");
    EXPECT_EQ(pairs.FramesReadyBehind(38), 0) << "nothing is read ahead before a step back";
    int waitedFor = 0;
    for (int k = 37; k >= 0; --k) {
      ASSERT_EQ(pairs.ReadPair(k, first, second), "") << k;
      ASSERT_EQ(first.pixels, inOrder[static_cast<size_t>(k)].pixels) << "pair " << k;
      ASSERT_EQ(second.pixels, inOrder[static_cast<size_t>(k) + 1].pixels) << "pair " << k;
      // Every other step waits for the frame it will take.
      if (k % 2 == 0 && k > 0) waitedFor += WaitForFramesBehind(pairs, k, 1);
    }
    EXPECT_EQ(waitedFor, 18) << "the frame before the pair was not decoded ahead";
    // A step forward wants nothing behind.
    ASSERT_EQ(pairs.ReadPair(1, first, second), "");
    EXPECT_EQ(pairs.FramesReadyBehind(1), 0);
  }
}

// A reader whose owner cancels it stops decoding at its next packet, and
// the read under way fails rather than give a wrong frame.
TEST(ClipSeek, ACancelledReaderStopsDecoding) {
  const std::string path = TempPath("cancel_h264.mkv");
  ASSERT_TRUE(WriteSyntheticMedia(Media("matroska", "libx264", 13, 2), path));
  std::atomic<bool> cancel{false};
  ClipOptions options;
  options.cancel = &cancel;
  ClipReader clip;
  ASSERT_EQ(clip.Open(path, options, nullptr), MediaFailure::kNone);
  RgbFrame frame;
  ASSERT_EQ(clip.ReadFrame(0, frame), MediaFailure::kNone);
  cancel = true;
  EXPECT_NE(clip.ReadFrame(30, frame), MediaFailure::kNone);
  EXPECT_TRUE(frame.pixels.empty());
}

// The pictures a reader keeps on the way back stay within its budget, and
// a budget of nothing keeps nothing; either way the frames are right.
TEST(ClipSeek, KeptPicturesStayWithinTheirBudget) {
  const std::string path = TempPath("kept.264");
  // One key frame: every step back decodes from the start.
  ASSERT_TRUE(WriteSyntheticMedia(Media("h264", "libx264", 0, 2), path));
  const std::vector<RgbFrame> inOrder = FramesInOrder(path, ClipOptions());
  ASSERT_EQ(inOrder.size(), 40u);
  for (int64_t budget : {int64_t{0}, int64_t{100000}}) {
    SCOPED_TRACE(budget);
    ClipOptions options;
    options.keptPictureBytes = budget;
    ClipReader clip;
    ASSERT_EQ(clip.Open(path, options, nullptr), MediaFailure::kNone);
    int64_t most = 0;
    for (int k = 39; k >= 0; --k) {
      RgbFrame frame;
      ASSERT_EQ(clip.ReadFrame(k, frame), MediaFailure::kNone) << k;
      ASSERT_EQ(frame.pixels, inOrder[static_cast<size_t>(k)].pixels) << "frame " << k;
      ASSERT_LE(clip.KeptPictureBytes(), budget) << "after frame " << k;
      most = std::max(most, clip.KeptPictureBytes());
    }
    if (budget > 0) EXPECT_GT(most, budget / 2) << "the budget was never used";
  }
}

// A clip is judged with what it keeps beside the run: memory enough for
// the run alone does not admit it.
TEST(ClipSeek, AClipIsAdmittedWithTheFramesItKeeps) {
  const std::string path = TempPath("admitted.264");
  ASSERT_TRUE(WriteSyntheticMedia(Media("h264", "libx264", 8, 2), path));
  const uint64_t runAlone = RunMemoryBytes(64, 48, 8);
  const uint64_t withClip = RunMemoryBytes(64, 48, 8, ClipPairs::Extras());
  ASSERT_GE(withClip, runAlone + static_cast<uint64_t>(ClipPairs::kKeptBytes));
  {
    const ForcedMemory memory(withClip - 1);
    ClipPairs pairs(8);
    const std::string refusal = pairs.Open(path, ClipOptions());
    EXPECT_NE(refusal.find("64 x 48 needs about"), std::string::npos) << refusal;
  }
  const ForcedMemory memory(withClip);
  ClipPairs pairs(8);
  EXPECT_EQ(pairs.Open(path, ClipOptions()), "");
  RgbFrame first, second;
  for (int k = 38; k >= 0; --k) ASSERT_EQ(pairs.ReadPair(k, first, second), "") << k;
  EXPECT_GT(pairs.KeptBytes(), 0);
  EXPECT_LE(pairs.KeptBytes(), ClipPairs::kKeptBytes);
}
