// File > Export video: the frame's method writes the open clip's panel as
// quenby-batch --video does, and refuses what it cannot write with the
// reason in the status bar and no file left.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/menu.h>

#include "batch/batch.h"
#include "media/media.h"
#include "support/clip_writer.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace fs = std::filesystem;

namespace {

// Empties the folder before making it again, so that files left by an earlier run cannot be taken
// for this test's output. The path has no slash at its end; callers add one.
std::string FreshFolder(const std::string& name) {
  const std::string path = TempPath(name);
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

// The first frame of a video and how many it holds, by the project's decoder.
int DecodeFirst(const std::string& path, RgbImage& first) {
  // A video that cannot be opened, or whose first frame cannot be read, gives -1, which no
  // expected frame count equals. Only frame 0 is decoded into `first`.
  ClipReader reader;
  if (reader.Open(path, ClipOptions(), [](int, int) { return true; }) != MediaFailure::kNone)
    return -1;
  if (reader.ReadFrame(0, first) != MediaFailure::kNone) return -1;
  return reader.FrameCount();
}

// Each test starts from a new frame with no clip open, a state both tests check before they open
// one.
class VideoExportTest : public testing::Test {
 protected:
  void SetUp() override { frame_ = NewFrame(); }
  void TearDown() override { DestroyFrame(frame_); }
  MyFrame* frame_ = nullptr;
};

}  // namespace

TEST_F(VideoExportTest, WritesTheClipsPanelAsQuenbyBatchDoes) {
  const std::string folder = FreshFolder("video_export");
  const std::string clip = folder + "/clip.mkv";
  // Four frames make three pairs of neighbours, hence the 3 frames expected of each video.
  ASSERT_TRUE(WriteLosslessClip(clip, PanningFrames(4, 64, 48)));
  EXPECT_FALSE(frame_->GetMenuBar()->IsEnabled(ID_EXPORT_VIDEO));
  ASSERT_TRUE(frame_->OpenClip(wxString::FromUTF8(clip), ClipOptions()));
  EXPECT_TRUE(frame_->GetMenuBar()->IsEnabled(ID_EXPORT_VIDEO));
  // The same block size and range as the -b 16 -r 8 given to RunBatch below; with other values the
  // pictures would not be comparable.
  ASSERT_TRUE(frame_->SetParameters(16, 8));

  for (const ResultPicture panel : {ResultPicture::kVectors, ResultPicture::kError}) {
    // The panel's value indexes the table of names, and the name then serves for the video, the
    // batch folder and the PNG file read back.
    const std::string name = ResultPictureNames()[static_cast<size_t>(panel)];
    SCOPED_TRACE(name);
    const std::string video = folder + "/" + name + ".mkv";
    ASSERT_TRUE(frame_->ExportVideo(wxString::FromUTF8(video), panel))
        << StatusField(frame_, 4);
    EXPECT_EQ(StatusField(frame_, 4), "video written to " + video + " (3 frames)");
    const std::string results = folder + "/batch_" + name;
    std::ostringstream out, err;
    ASSERT_EQ(RunBatch({clip, "-b", "16", "-r", "8", "--out", results}, out, err, false), 0)
        << err.str();
    RgbImage first, expected;
    EXPECT_EQ(DecodeFirst(video, first), 3);
    // The first pair's picture is the counterpart of the video's frame 0.
    ASSERT_TRUE(read_png_rgb(results + "/pair_000000/" + name + ".png", expected));
    // Compared byte for byte, so the .mkv file has to keep the pixels without loss.
    EXPECT_EQ(first.pixels, expected.pixels);
  }
}

TEST_F(VideoExportTest, RefusesWithTheReasonAndLeavesNoFile) {
  const std::string folder = FreshFolder("video_refused");
  // The name is a valid one, so the missing clip is the only reason to refuse.
  EXPECT_FALSE(frame_->ExportVideo(wxString::FromUTF8(folder + "/a.mp4"), ResultPicture::kVectors));
  EXPECT_EQ(StatusField(frame_, 4), "video not written: no clip is open");
  // Kept outside the folder, which must be empty at the end.
  const std::string clip = TempPath("video_refused_clip.mkv");
  ASSERT_TRUE(WriteLosslessClip(clip, PanningFrames(3, 32, 32)));
  ASSERT_TRUE(frame_->OpenClip(wxString::FromUTF8(clip), ClipOptions()));
  struct Case {
    std::string name;
    ResultPicture panel;
    std::string reason;
  };
  // Each case breaks one rule and keeps the others: .gif is an accepted ending, so the second
  // fails on its folder, and the third fails on its panel because the method was never changed
  // from exact.
  for (const Case& c : {Case{"a.avi", ResultPicture::kVectors, "a video's name ends in .mp4"},
                        Case{"missing/a.gif", ResultPicture::kVectors, "no folder"},
                        Case{"b.mp4", ResultPicture::kMisses, "needs a method other than exact"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(frame_->ExportVideo(wxString::FromUTF8(folder + "/" + c.name), c.panel));
    EXPECT_NE(StatusField(frame_, 4).find(c.reason), std::string::npos) << StatusField(frame_, 4);
  }
  // Looks once after all four refusals, so a partial file left by any of them is found.
  EXPECT_TRUE(FilesBelow(folder).empty());
}
