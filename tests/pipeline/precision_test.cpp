// The run between pixels: the colour prediction interpolates each channel
// as the plain formulas do, a half- or quarter-pixel run's field, costs and
// PSNR, and the texts vectors and options take.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oracle/fractional_search.h"
#include "pipeline/memory_rule.h"
#include "pipeline/pipeline.h"
#include "pipeline/true_motion.h"
#include "support/rgb_fixtures.h"

namespace {

GreyImage Channel(const RgbImage& image, int c) {
  GreyImage grey{image.width, image.height, std::vector<uint8_t>(
                                                 static_cast<size_t>(image.width) * image.height)};
  for (size_t i = 0; i < grey.pixels.size(); ++i) grey.pixels[i] = image.pixels[3 * i + c];
  return grey;
}

struct PredictionCase {
  int steps;
  float dx, dy;  // pixels
  bool inside;   // every sample of the displaced block inside the picture
};

// Every whole block predicted from its vector, each channel sampled at
// (x + dx, y + dy) by the oracle's formulas; a vector leaving the picture
// falls back to the co-located block.
TEST(InterpolatedPrediction, EachChannelEqualsThePlainFormulas) {
  const int width = 40, height = 24, block = 8;
  const RgbImage image1 = NoiseRgb(width, height, 11);
  const RgbImage image2 = NoiseRgb(width, height, 12);
  const std::vector<PredictionCase> cases = {
      {2, 0.5f, -0.5f, true},  {4, -1.25f, 0.75f, true}, {4, 0.25f, 2.0f, true},
      {4, 3.0f, -0.25f, true}, {2, 8.5f, 0.0f, false},   {4, -8.5f, 0.0f, true},
      {4, 0.0f, 0.0f, true}};
  for (const PredictionCase& c : cases) {
    const size_t blocks = static_cast<size_t>(width / block) * (height / block);
    // Block 8 (x 24, y 8) of the grid carries the case's vector, the others zero.
    std::vector<float> columnX(blocks + 1, 0.0f), columnY(blocks + 1, 0.0f);
    const int k = 1 * (width / block) + 3;
    columnX[k + 1] = c.dx;
    columnY[k + 1] = c.dy;
    float* field[3] = {nullptr, columnX.data(), columnY.data()};
    std::vector<unsigned char> prediction(image1.pixels.size()), error(prediction.size());
    PipelineBuffers view;
    view.width = width;
    view.height = height;
    view.rgb1 = image1.pixels.data();
    view.rgb2 = image2.pixels.data();
    view.prediction = prediction.data();
    view.error = error.data();
    BuildInterpolatedPrediction(view, block, c.steps, field);
    for (int ch = 0; ch < 3; ++ch) {
      const GreyImage plane = Channel(image1, ch);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const bool moved = x / block == 3 && y / block == 1 && c.inside;
          const int qx = 4 * x + (moved ? static_cast<int>(std::lround(4 * c.dx)) : 0);
          const int qy = 4 * y + (moved ? static_cast<int>(std::lround(4 * c.dy)) : 0);
          const size_t at = (static_cast<size_t>(y) * width + x) * 3 + ch;
          ASSERT_EQ(prediction[at], luma_sample_at_quarter(plane, qx, qy))
              << "steps " << c.steps << " vector (" << c.dx << ", " << c.dy << ") pixel (" << x
              << ", " << y << ") channel " << ch;
          ASSERT_EQ(error[at],
                    static_cast<unsigned char>(image2.pixels[at] - prediction[at] + 128));
        }
    }
  }
}

// A run between pixels scores each vector on the interpolated samples under
// its cost, and predicts by the same samples: a picture that is another
// one's quarter-pixel phase is predicted without error where blocks reach it.
TEST(FractionalRun, FieldCostsAndPredictionComeFromTheInterpolatedSamples) {
  const int width = 48, height = 32, block = 8;
  const RgbImage source = NoiseRgb(width, height, 5);
  // Grey pictures, so that the colour prediction equals the intensity one.
  RgbImage image1 = source, image2 = source;
  const GreyImage grey = Channel(source, 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        const size_t at = (static_cast<size_t>(y) * width + x) * 3 + ch;
        image1.pixels[at] = grey.at(x, y);
        image2.pixels[at] =
            static_cast<unsigned char>(luma_sample_at_quarter(grey, 4 * x + 1, 4 * y + 2));
      }
  for (SearchMethod method : {SearchMethod::kExact, SearchMethod::kDs}) {
    for (quenby::Cost cost : {quenby::Cost::sad, quenby::Cost::ssd, quenby::Cost::satd}) {
      RunImages images(width, height, image1.pixels, image2.pixels);
      RunParameters parameters;
      parameters.blockSize = block;
      parameters.searchRange = 2;
      parameters.precision = quenby::Precision::quarter;
      parameters.cost = cost;
      parameters.method = method;
      quenby::MotionEngine engine;
      FrameRun run;
      RunFullFrame(engine, images.View(), parameters, RunRequests(), &run);
      ASSERT_TRUE(run.failure.empty()) << run.failure;
      ASSERT_EQ(run.field.size(), 24u);
      for (const BlockVector& b : run.field) {
        // Every block but those of the last row and column reaches the phase.
        if (b.x + block == width || b.y + block == height) continue;
        EXPECT_EQ(b.dx, 1) << b.x << "," << b.y << " method " << SearchMethodName(method);
        EXPECT_EQ(b.dy, 2) << b.x << "," << b.y;
        EXPECT_EQ(b.sad, 0) << b.x << "," << b.y;
        for (int j = 0; j < block; ++j)
          for (int i = 0; i < block; ++i) {
            const size_t at = (static_cast<size_t>(b.y + j) * width + b.x + i) * 3;
            ASSERT_EQ(images.error[at], 128) << b.x + i << "," << b.y + j;
          }
      }
    }
  }
}

TEST(FractionalRun, PixelTextsAndNamesReadBack) {
  EXPECT_EQ(PixelText(-5, 4), "-1.25");
  EXPECT_EQ(PixelText(2, 4), "0.5");
  EXPECT_EQ(PixelText(-1, 2), "-0.5");
  EXPECT_EQ(PixelText(8, 4), "2");
  EXPECT_EQ(PixelText(0, 4), "0");
  EXPECT_EQ(PixelText(-7, 1), "-7");
  for (quenby::Precision p :
       {quenby::Precision::full, quenby::Precision::half, quenby::Precision::quarter}) {
    quenby::Precision read = quenby::Precision::full;
    ASSERT_TRUE(ParsePrecision(quenby::precision_name(p), read));
    EXPECT_EQ(read, p);
  }
  quenby::Precision precision;
  quenby::Cost cost;
  EXPECT_FALSE(ParsePrecision("Quarter", precision));
  EXPECT_FALSE(ParseCost("", cost));
  RunParameters parameters;
  parameters.cost = quenby::Cost::satd;
  parameters.blockSize = 2;
  ASSERT_NE(RunParameterProblem(parameters), nullptr);
  EXPECT_STREQ(RunParameterProblem(parameters),
               "the SATD cost needs blocks of at least 4 x 4 pixels");
}

TEST(FractionalRun, TheMemoryRuleCountsThePhasePlanes) {
  RunExtras full, half, quarter;
  half.stepsPerPixel = 2;
  quarter.stepsPerPixel = 4;
  const uint64_t pixels = 1920ull * 1080;
  EXPECT_GE(RunMemoryBytes(1920, 1080, 16, half) - RunMemoryBytes(1920, 1080, 16, full),
            2 * 4 * pixels);
  EXPECT_GE(RunMemoryBytes(1920, 1080, 16, quarter) - RunMemoryBytes(1920, 1080, 16, full),
            2 * 16 * pixels);
}

TEST(TrueMotion, FlowFilesRoundTripAndBadOnesAreRefused) {
  TrueFlow flow;
  flow.width = 3;
  flow.height = 2;
  flow.u = {0.25f, -1.0f, 2e9f, 0.0f, 1.5f, 3.0f};
  flow.v = {0.5f, 0.0f, 0.0f, -0.75f, 1.5f, NAN};
  const std::string path = TempPath("round_trip.flo");
  ASSERT_EQ(WriteFlowFile(path, flow), "");
  TrueFlow read;
  ASSERT_EQ(ReadFlowFile(path, read), "");
  EXPECT_EQ(read.width, 3);
  EXPECT_EQ(read.height, 2);
  EXPECT_EQ(read.u[1], -1.0f);
  EXPECT_EQ(read.v[3], -0.75f);
  EXPECT_FALSE(read.Known(2));  // above 1e9
  EXPECT_FALSE(read.Known(5));  // not a number
  EXPECT_TRUE(read.Known(4));
  const std::string bytes = ReadFileBytes(path);
  EXPECT_EQ(bytes.substr(0, 4), "PIEH");
  const std::string cut = WriteFile("cut.flo", bytes.substr(0, bytes.size() - 4));
  EXPECT_NE(ReadFlowFile(cut, read).find("ends before its 3 x 2 motion vectors"),
            std::string::npos);
  EXPECT_NE(ReadFlowFile(TempPath("missing.flo"), read).find("cannot read"), std::string::npos);
  EXPECT_NE(FlowSizeProblem("f.flo", flow, 4, 2).find("f.flo holds the motion of 3 x 2 pixels"),
            std::string::npos);
}

// Per block, the mean of the known pixels' motion; the vector's sign by
// direction; endpoint and angular errors worked by hand.
TEST(TrueMotion, EndpointAndAngularErrorsOfAField) {
  TrueFlow flow;
  flow.width = 4;
  flow.height = 2;
  // Block 0 (x 0..1): motions (1, 0), (3, 0), unknown, (2, 0): mean (2, 0).
  // Block 1 (x 2..3): nothing known.
  flow.u = {1, 3, 5e9f, 5e9f, 5e9f, 2, 5e9f, 5e9f};
  flow.v = {0, 0, 0, 0, 0, 0, 0, 0};
  RunParameters parameters;
  parameters.blockSize = 2;
  parameters.precision = quenby::Precision::quarter;
  // Direction 2: the vector (-1.25, 0.75) px stands for the motion (1.25, -0.75).
  const std::vector<BlockVector> field = {{0, 0, -5, 3, 0}, {2, 0, 0, 0, 0}};
  const TruthMeasure measure = MeasureAgainstTruth(flow, field, parameters);
  ASSERT_EQ(measure.endpointErrors.size(), 2u);
  EXPECT_NEAR(measure.endpointErrors[0], std::hypot(0.75, 0.75), 1e-12);
  EXPECT_TRUE(std::isnan(measure.endpointErrors[1]));
  ASSERT_EQ(measure.trueU.size(), 2u);
  EXPECT_EQ(measure.trueU[0], 2.0);
  EXPECT_EQ(measure.trueV[0], 0.0);
  EXPECT_TRUE(std::isnan(measure.trueU[1]) && std::isnan(measure.trueV[1]));
  EXPECT_EQ(measure.knownBlocks, 1u);
  const double cosine = (1.25 * 2 + 1) / std::sqrt((1.25 * 1.25 + 0.75 * 0.75 + 1) * (4 + 1));
  EXPECT_NEAR(measure.meanAngularError, std::acos(cosine) * 180.0 / M_PI, 1e-9);
  parameters.direction = 1;
  const std::vector<BlockVector> forward = {{0, 0, 8, 0, 0}, {2, 0, 0, 0, 0}};
  EXPECT_EQ(MeasureAgainstTruth(flow, forward, parameters).meanEndpointError, 0.0);
}

}  // namespace
