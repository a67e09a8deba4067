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
  // No run: there is no vector plot to write. No system call failed, so
  // errno says nothing ("Success" once) about it.
  errno = 0;
  const std::string problem = WriteRunFiles(folder, record);
  EXPECT_EQ(problem, "cannot write " + folder + "/vectors.png: no vector plot was drawn");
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
