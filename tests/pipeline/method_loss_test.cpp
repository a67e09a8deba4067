// A heuristic beside the exact search on one pair: the loss's figures, the
// per-block SAD excess and the status bar's text.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_engine.h"
#include "pipeline/method_loss.h"
#include "support/rgb_fixtures.h"

namespace {

// 96 x 64 at 16 x 16 divides into 6 x 4 = 24 blocks with no strips left over, so the vectors
// account for the whole prediction.
const int kWidth = 96, kHeight = 64, kBlock = 16, kRange = 8;

// The field, SADs and prediction of one plain run, as a reference.
struct PlainRun {
  FrameRun run;
  std::vector<unsigned char> prediction;
};

PlainRun RunWith(const RgbImage& image1, const RgbImage& image2, SearchMethod method) {
  RunImages images(kWidth, kHeight, image1.pixels, image2.pixels);
  RunParameters parameters;
  parameters.blockSize = kBlock;
  parameters.searchRange = kRange;
  parameters.method = method;
  PlainRun plain;
  RunFullFrame(TestEngine(), images.View(), parameters, RunRequests(), &plain.run);
  // The run writes the prediction into buffers owned by the local images, which end with this
  // function, so it is copied out.
  plain.prediction = images.prediction;
  return plain;
}

}  // namespace

TEST(MethodLoss, BothFieldsComeFromTheirOwnRunsAndTheBuffersFromTheMethod) {
  const RgbImage image1 = NoiseRgb(kWidth, kHeight, 31);
  const RgbImage image2 = ShiftedRgb(image1, 5, -3);
  const PlainRun exact = RunWith(image1, image2, SearchMethod::kExact);
  const PlainRun tss = RunWith(image1, image2, SearchMethod::kTss);

  RunImages images(kWidth, kHeight, image1.pixels, image2.pixels);
  RunParameters parameters;
  parameters.blockSize = kBlock;
  parameters.searchRange = kRange;
  parameters.method = SearchMethod::kTss;
  FrameRun run;
  MethodCheck check;
  RunAgainstExact(TestEngine(), images.View(), parameters, RunRequests(), &run, &check);
  // The sizes are asserted first because the loop indexes all the fields with one counter.
  ASSERT_EQ(check.exactField.size(), exact.run.searchedField.size());
  ASSERT_EQ(check.methodField.size(), tss.run.searchedField.size());
  size_t same = 0;
  std::vector<double> excess = SadExcess(check);
  ASSERT_EQ(excess.size(), check.methodField.size());
  for (size_t k = 0; k < check.methodField.size(); ++k) {
    EXPECT_EQ(check.exactField[k].dx, exact.run.searchedField[k].dx);
    EXPECT_EQ(check.methodField[k].dx, tss.run.searchedField[k].dx);
    EXPECT_EQ(check.methodField[k].dy, tss.run.searchedField[k].dy);
    EXPECT_EQ(excess[k], tss.run.searchedField[k].sad - exact.run.searchedField[k].sad);
    // The exact search finds the lowest SAD in the range, so a heuristic can equal it but not go
    // below it.
    EXPECT_GE(excess[k], 0.0);
    // A vector counts as exact only when both components agree; with 18 of the 24 blocks equal the
    // share would be 75 %.
    same += check.methodField[k].dx == check.exactField[k].dx &&
            check.methodField[k].dy == check.exactField[k].dy;
  }
  // The comparison involves two runs over the same images, but the caller's buffers and position
  // count must end up as the chosen method's, not the exact search's.
  EXPECT_EQ(images.prediction, tss.prediction);
  EXPECT_EQ(run.positionsChecked, tss.run.positionsChecked);
  EXPECT_DOUBLE_EQ(check.loss.vectorsExactPercent, 100.0 * same / check.methodField.size());
  // The loss is the exact search's PSNR less the method's, both against image 2, so a worse method
  // gives a positive figure.
  const float exactPsnr = PredictionPsnr(image2.pixels.data(), exact.prediction.data(), kWidth,
                                         kHeight);
  const float tssPsnr = PredictionPsnr(image2.pixels.data(), tss.prediction.data(), kWidth,
                                       kHeight);
  EXPECT_NEAR(check.loss.psnrLoss, exactPsnr - tssPsnr, 1e-5);
  // On noise moved by (5, -3) the three-step search goes astray somewhere.
  EXPECT_LT(check.loss.vectorsExactPercent, 100.0);
}

TEST(MethodLoss, TheExactSearchHasNoCheck) {
  const RgbImage image1 = NoiseRgb(kWidth, kHeight, 32);
  RunImages images(kWidth, kHeight, image1.pixels, ShiftedRgb(image1, 1, 1).pixels);
  RunParameters parameters;
  parameters.blockSize = kBlock;
  FrameRun run;
  MethodCheck check;
  check.methodField.push_back(BlockVector());  // left from before: cleared
  // The method is left at its default, which this test relies on being the exact search. There is
  // nothing to compare then, but the run itself must still deliver its field.
  RunAgainstExact(TestEngine(), images.View(), parameters, RunRequests(), &run, &check);
  EXPECT_TRUE(check.empty());
  EXPECT_TRUE(SadExcess(check).empty());
  EXPECT_FALSE(run.field.empty());
}

TEST(MethodLoss, StatusTextShowsTheChangeOfPsnrAndTheShareOfExactVectors) {
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    double psnrLoss, vectorsExact;
    const char* text;
  };
  // The text shows the change of PSNR, so a loss of 0.42 appears with a minus and a loss of -0.031
  // as +0.03. A loss of 0.001 rounds to 0.00 and drops its sign. The minus (U+2212) and infinity
  // (U+221E) are spelled as UTF-8 bytes, and the first literal is split so that the digits after
  // \x92 are not read as part of the escape.
  const Case cases[] = {
      {0.42, 87.4, "\xE2\x88\x92" "0.42 dB, 87 % of vectors exact"},
      {0.0, 100.0, "0.00 dB, 100 % of vectors exact"},
      {0.001, 99.6, "0.00 dB, 100 % of vectors exact"},
      {-0.031, 50.0, "+0.03 dB, 50 % of vectors exact"},
      {infinity, 12.0, "\xE2\x88\x92\xE2\x88\x9E dB, 12 % of vectors exact"},
  };
  for (const Case& c : cases) {
    MethodLoss loss;
    loss.psnrLoss = c.psnrLoss;
    loss.vectorsExactPercent = c.vectorsExact;
    EXPECT_EQ(MethodLossText(loss), c.text) << c.psnrLoss;
  }
}
