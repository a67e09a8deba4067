// FFmpeg's logging belongs to the process: the programs quiet it at start
// and keep the libraries' first error line for their messages, while the
// decoder itself leaves it as it finds it, so that a program embedding it
// (a Python interpreter) keeps its own.
#include <cstdarg>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "media/media.h"
#include "support/damaged_media.h"
#include "support/rgb_fixtures.h"

namespace {

// The decoder's tests run as the programs do.
class QuietMedia : public testing::Environment {
 public:
  void SetUp() override { QuietMediaLibraries(); }
};
testing::Environment* const quietMedia = testing::AddGlobalTestEnvironment(new QuietMedia);

}  // namespace

TEST(MediaLogging, DecodingLeavesTheProcessesLoggingAsItIs) {
  const std::string damaged = WriteFile("logging_damaged.png", PngWithShortImageData());
  const std::string whole = WritePng("logging_whole.png", NoiseRgb(16, 8, 2));
  av_log_set_level(AV_LOG_WARNING);
  testing::internal::CaptureStderr();
  RgbFrame frame;
  // Damage is still told by the libraries' error lines, which stay unprinted.
  EXPECT_EQ(DecodeImageFile(damaged, nullptr, frame), MediaFailure::kDamaged);
  EXPECT_FALSE(MediaFailureDetail().empty());
  EXPECT_EQ(DecodeImageFile(whole, nullptr, frame), MediaFailure::kNone);
  EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING);
  // A line of the program's own goes where FFmpeg sends it.
  av_log(nullptr, AV_LOG_ERROR, "a line of the program's own\n");
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "a line of the program's own\n");
  QuietMediaLibraries();
  EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET);
}
