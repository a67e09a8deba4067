// The numbers both front ends read from their command lines: whole, and
// within range, or refused.
#include <string>

#include <gtest/gtest.h>

#include "cli/run_options.h"

TEST(RunOptions, IntegerPairsAreWholeAndInRange) {
  struct Case {
    std::string text;
    bool read;
    int first, second;
  };
  // Each number is limited on its own, never the pair's product: 65536x65536 is read although
  // multiplying the two would overflow an int.
  const Case cases[] = {
      {"352x288", true, 352, 288},
      {"-3x7", true, -3, 7},
      {"2147483647x-2147483648", true, 2147483647, -2147483648},
      {"4294967297x1", false, 0, 0},   // would wrap to 1
      {"1x2147483648", false, 0, 0},
      {"65536x65536", true, 65536, 65536},
      {"1x2x3", false, 0, 0},
      {"+1x2", false, 0, 0},
      {" 1x2", false, 0, 0},
      {"1x2 ", false, 0, 0},
      {"1x", false, 0, 0},
      {"x2", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Refused cases expect 0 in both outputs, so "1x2147483648" must not leave its readable 1 in
    // first.
    int first = 0, second = 0;
    EXPECT_EQ(ParseIntegerPair(c.text, 'x', first, second), c.read);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

TEST(RunOptions, ClipSizeNamesTheNumberOutOfRange) {
  ClipOptions clip;
  // The number is 2^32 + 16 and would wrap to a plausible width of 16, hence the check that
  // rawWidth is still 0. An empty string returned means no error.
  EXPECT_EQ(ReadClipSize("4294967312x16", clip),
            "--size 4294967312x16: 4294967312 is out of range (-2147483648 to 2147483647)");
  EXPECT_EQ(clip.rawWidth, 0);
  EXPECT_EQ(ReadClipSize("16 x 16", clip), "--size takes WxH, such as 352x288");
  EXPECT_EQ(ReadClipSize("", clip), "");
  EXPECT_EQ(ReadClipSize("64x48", clip), "");
  EXPECT_EQ(clip.rawWidth, 64);
  EXPECT_EQ(clip.rawHeight, 48);
}
