// The result writer's failures: every one reported, each with its real reason.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/export.h"
#include "support/rgb_fixtures.h"
#include "pipeline/png_io.h"

namespace {

// A file whose writes all succeed and whose close fails, as a full disk or a
// network file system can report only when the file is closed.
std::FILE* FileFailingAtClose() {
  cookie_io_functions_t functions = {};
  functions.write = [](void*, const char*, size_t size) -> ssize_t {
    return static_cast<ssize_t>(size);
  };
  functions.close = [](void*) {
    errno = ENOSPC;
    return -1;
  };
  return fopencookie(nullptr, "w", functions);
}

}  // namespace

TEST(Export, PngWhoseCloseFailsIsNotWritten) {
  std::FILE* file = FileFailingAtClose();
  ASSERT_NE(file, nullptr);
  std::string reason;
  EXPECT_FALSE(write_png_rgb_and_close(file, NoiseRgb(16, 16, 1), &reason));
  EXPECT_EQ(reason, std::strerror(ENOSPC));
}

TEST(Export, EveryFailureGivesItsRealReason) {
  const std::string folder = TempPath("reasons");
  ASSERT_EQ(PrepareOutputFolder(folder), "");
  const std::vector<unsigned char> image(16 * 16 * 3, 100);
  RunRecord record;
  record.width = 16;
  record.height = 16;
  record.prediction = image.data();
  record.error = image.data();
  // No run: there is no field to draw. No system call failed, so errno says
  // nothing ("Success" once) about it.
  errno = 0;
  const std::string problem = WriteRunFiles(folder, record);
  EXPECT_EQ(problem, "cannot write " + folder + "/vectors.png: there is no field to draw");
  EXPECT_TRUE(FilesBelow(folder).empty());

  std::string reason;
  EXPECT_FALSE(write_png_rgb(folder + "/absent/x.png", NoiseRgb(4, 4, 1), &reason));
  EXPECT_EQ(reason, std::strerror(ENOENT));
  EXPECT_FALSE(write_png_rgb(folder + "/empty.png", RgbImage(), &reason));
  EXPECT_EQ(reason, "the image has no pixels or the wrong number of them");
  // libpng's own complaint comes back as the reason, and is not printed.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(write_png_rgb("/dev/full", NoiseRgb(64, 64, 2), &reason));
  EXPECT_EQ(reason, std::strerror(ENOSPC));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// summary.json names each image by its file; a frame of a clip also by its
// number, which is never part of the path.
TEST(Export, ClipFrameIsItsFileAndItsNumber) {
  const std::string clip = WriteFile("split clip.mkv", "not read");
  const std::string lookalike = WriteFile("named frame 7", "an image file named like a frame");
  struct Case {
    std::string name;
    std::string path;
    int frame;
  };
  const Case cases[] = {
      {ClipFrameName(clip, 0), clip, 0},
      {ClipFrameName(clip, 12), clip, 12},
      {lookalike, lookalike, -1},                        // the file itself exists
      {ClipFrameName(clip + ".absent", 3), ClipFrameName(clip + ".absent", 3), -1},
      {clip + " frame 03", clip + " frame 03", -1},      // not a number ClipFrameName writes
      {clip + " frame -1", clip + " frame -1", -1},
      {clip, clip, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    int frame = -1;
    EXPECT_EQ(SplitClipFrameName(c.name, path, frame), c.frame >= 0);
    const FrameRun run;
    const RunRecord record = RecordOfRun(PipelineBuffers(), RunParameters(), run,
                                         SourceOfName(c.name), ImageSource{clip, 1}, false);
    const nlohmann::ordered_json summary = SummaryJson(record);
    EXPECT_EQ(summary["image1"]["path"], c.path);
    EXPECT_EQ(summary["image1"].contains("frame"), c.frame >= 0);
    if (c.frame >= 0) {
      EXPECT_EQ(summary["image1"]["frame"], c.frame);
    }
    EXPECT_EQ(summary["image2"]["path"], clip);
    EXPECT_EQ(summary["image2"]["frame"], 1);
  }
}

// The viewer and the batch tool say where each image comes from: a file
// whose name reads like a clip's frame stays that file, clip or not.
TEST(Export, GivenSourcesAreKeptAsTheyAre) {
  const std::string clip = WriteFile("given clip.mkv", "not read");
  const FrameRun run;
  const RunRecord record =
      RecordOfRun(PipelineBuffers(), RunParameters(), run, ImageSource{ClipFrameName(clip, 2), -1},
                  ImageSource{clip, 0}, false);
  const nlohmann::ordered_json summary = SummaryJson(record);
  EXPECT_EQ(summary["image1"]["path"], ClipFrameName(clip, 2));
  EXPECT_FALSE(summary["image1"].contains("frame"));
  EXPECT_EQ(summary["image2"]["path"], clip);
  EXPECT_EQ(summary["image2"]["frame"], 0);
  EXPECT_EQ(SourceName(ImageSource{clip, 0}), ClipFrameName(clip, 0));
  EXPECT_EQ(SourceName(ImageSource{clip, -1}), clip);
}
