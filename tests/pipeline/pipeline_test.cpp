// The processing run without windows: intensity conversion, engine job,
// prediction and error images, PSNR and the status texts.
#include <cmath>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "support/test_engine.h"
#include "results/result_files.h"
#include "pipeline/pipeline.h"
#include "pipeline/status_text.h"
#include "support/rgb_fixtures.h"

namespace {

// True when every multi-byte sequence of `text` is complete and well formed.
bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3 and
    // 11110xxx 4. For 0xC3 the shift by 5 gives 6, so 2 bytes. A stray continuation byte matches
    // none of these and gets 0.
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                          : (lead >> 3) == 0x1E ? 4 : 0;
    // Length 0 must be caught before the step below, which would otherwise not advance; the second
    // test keeps the inner loop from reading past the end.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// Owns every buffer of one run; prediction and error start as `fill`.
struct RunFixture {
  RunFixture(const RgbImage& image1, const RgbImage& image2, uint8_t fill = 0)
      : rgb1(image1.pixels),
        rgb2(image2.pixels),
        grey1(PlaneByteCount(image1.width, image1.height)),
        grey2(grey1.size()),
        prediction(rgb1.size(), fill),
        error(rgb1.size(), fill) {
    // The buffers are plain pointers into this object's vectors. They hold only while the vectors
    // keep their storage, and a copied fixture would still point at the vectors of the one it was
    // copied from.
    buffers.width = image1.width;
    buffers.height = image1.height;
    buffers.rgb1 = rgb1.data();
    buffers.rgb2 = rgb2.data();
    buffers.grey1 = grey1.data();
    buffers.grey2 = grey2.data();
    buffers.prediction = prediction.data();
    buffers.error = error.data();
  }
  // blockX and blockY work both ways: they enter as the corner of the wanted block, or -1 for the
  // whole frame, and a single-block run returns the displacement in them.
  void Run(int blockSize, int searchRange, int* blockX, int* blockY) {
    RunMotionEstimation(TestEngine(), buffers, blockSize, searchRange, blockX, blockY);
  }
  void RunFullFrame(int blockSize, int searchRange) {
    int x = -1, y = -1;
    Run(blockSize, searchRange, &x, &y);
  }
  // Byte offset of a pixel's first channel in packed RGB; in a 100 wide image (2, 1) is (100 + 2)
  // * 3 = 306.
  size_t Index(int x, int y) const { return (static_cast<size_t>(y) * buffers.width + x) * 3; }

  // Members are initialised in this order, not in that of the initialiser list: rgb1 must precede
  // prediction and error, and grey1 must precede grey2, because their sizes are taken from them.
  std::vector<uint8_t> rgb1, rgb2, grey1, grey2, prediction, error;
  PipelineBuffers buffers;
};

}  // namespace

TEST(Pipeline, IdenticalImagesCopyImage1AndGiveNeutralError) {
  struct Case {
    int width, height, block;
  };
  // Sizes the block divides and sizes that leave strips beside the blocks.
  for (const Case c : {Case{64, 48, 8}, Case{100, 100, 32}, Case{70, 33, 16}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " B=" << c.block);
    const RgbImage image = NoiseRgb(c.width, c.height, 3);
    // The outputs start at 77, so a strip byte that the run failed to write shows up in the
    // comparisons, which cover the strips too. 70 x 33 at 16, for example, leaves 6 columns and 1
    // row.
    RunFixture run(image, image, 77);
    run.RunFullFrame(c.block, 8);
    EXPECT_EQ(run.prediction, image.pixels);
    // The error image is offset by 128, so 128 in every channel means no difference.
    EXPECT_EQ(run.error, std::vector<uint8_t>(image.pixels.size(), 128));
  }
}

TEST(Pipeline, IdenticalImagesGiveInfinitePsnrWhateverTheStrips) {
  struct Case {
    int width, height, block;
  };
  for (const Case c : {Case{1920, 1080, 16}, Case{584, 388, 8}, Case{100, 70, 64},
                       Case{37, 29, 8}, Case{33, 65, 32}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " B=" << c.block);
    const RgbImage image = NoiseRgb(c.width, c.height, 9);
    RunFixture run(image, image);
    run.RunFullFrame(c.block, 4);
    // Identical images have zero mean squared error and no finite PSNR; -1 is the value that
    // stands for it, so it is compared exactly.
    EXPECT_EQ(PredictionPsnr(image.pixels.data(), run.prediction.data(), c.width, c.height),
              -1.0f);
  }
}

namespace {

// The weights add up to 1, so a grey pixel keeps its own level, and a uniform change of one level
// in all channels changes the intensity by one.
double Intensity(const uint8_t* rgb) { return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]; }

// The prediction built pixel by pixel from the run's field: inside block k
// image 1 displaced by the block's vector, elsewhere image 1 where it is.
std::vector<uint8_t> PredictionFromField(const RgbImage& image1, const FrameRun& run,
                                         int block) {
  // Starting from a copy of image 1 settles the strips at once: no block of the field covers them,
  // so they keep the co-located pixels.
  std::vector<uint8_t> prediction = image1.pixels;
  for (const BlockVector& v : run.field)
    for (int y = v.y; y < v.y + block; ++y)
      for (int x = v.x; x < v.x + block; ++x)
        for (int ch = 0; ch < 3; ++ch)
          prediction[(static_cast<size_t>(y) * image1.width + x) * 3 + ch] =
              image1.pixels[(static_cast<size_t>(y + v.dy) * image1.width + x + v.dx) * 3 + ch];
  return prediction;
}

// Needs images that differ somewhere in intensity; with equal ones the sum is 0 and the division
// has no finite result.
double DirectPsnr(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& predicted) {
  double sum = 0.0;
  for (size_t i = 0; i < actual.size(); i += 3) {
    const double d = Intensity(&actual[i]) - Intensity(&predicted[i]);
    sum += d * d;
  }
  // The mean is taken over pixels, a third of the byte count, because each pixel contributes one
  // intensity difference.
  return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(actual.size() / 3)));
}

}  // namespace

TEST(Pipeline, KnownShiftPsnrIsTheWholeImagesDirectPsnr) {
  struct Case {
    int width, height, block, dx, dy;
  };
  // 100 x 70 at 32 leaves strips of 4 columns and 6 rows, 90 x 45 at 16 leaves 10 and 13, and 64 x
  // 64 leaves none, so the figure is checked with and without strips.
  for (const Case c : {Case{100, 70, 32, 3, -2}, Case{90, 45, 16, -4, 1}, Case{64, 64, 16, 2, 2}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " B=" << c.block);
    const RgbImage image1 = NoiseRgb(c.width, c.height, 13);
    const RgbImage image2 = ShiftedRgb(image1, c.dx, c.dy);
    RunImages images(c.width, c.height, image1.pixels, image2.pixels);
    RunParameters parameters;
    parameters.blockSize = c.block;
    parameters.searchRange = 8;
    FrameRun run;
    RunFullFrame(TestEngine(), images.View(), parameters, RunRequests(), &run);

    const std::vector<uint8_t> expected = PredictionFromField(image1, run, c.block);
    // The bytes must match first; otherwise the PSNR comparison below would be between two
    // different predictions.
    ASSERT_EQ(images.prediction, expected);
    EXPECT_NEAR(PredictionPsnr(image2.pixels.data(), images.prediction.data(), c.width, c.height),
                DirectPsnr(image2.pixels, expected), 1e-4);
  }
}

TEST(Pipeline, StripsShowTheirTrueError) {
  // 40 x 24 at 16 x 16: a strip of 8 columns right and 8 rows below.
  const RgbImage image1 = NoiseRgb(40, 24, 4);
  // The images are independent noise, so the strips have real differences, and an error image left
  // at neutral 128 there would be noticed.
  const RgbImage image2 = NoiseRgb(40, 24, 5);
  RunFixture run(image1, image2, 201);
  run.RunFullFrame(16, 2);
  // The points are the top right corner, the strip's first column beside the last block row, the
  // first row under the blocks, and the bottom right corner where both strips meet.
  for (const auto& xy : {std::pair<int, int>{39, 0}, {32, 15}, {0, 16}, {39, 23}}) {
    const size_t i = run.Index(xy.first, xy.second);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(run.prediction[i + ch], image1.pixels[i + ch]);
      // The cast keeps the low 8 bits, the same wrap the run uses: a difference of 200 gives 328,
      // stored as 72.
      EXPECT_EQ(run.error[i + ch], static_cast<uint8_t>(image2.pixels[i + ch] -
                                                        image1.pixels[i + ch] + 128));
    }
  }
}

TEST(Pipeline, WholeBlockShare) {
  struct Case {
    int width, height, block;
    double share;
  };
  // Only whole blocks count: 720 / 32 is 22.5, so 22 * 32 = 704 rows are covered. 20 x 12 at 16
  // has room for a column but not for a row, hence 0, and an empty image must give 0 rather than
  // the result of 0 / 0.
  for (const Case c : {Case{64, 48, 8, 1.0}, Case{1280, 720, 32, 1280.0 * 704 / (1280.0 * 720)},
                       Case{352, 288, 64, 320.0 * 256 / (352.0 * 288)}, Case{20, 12, 16, 0.0},
                       Case{0, 0, 8, 0.0}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " B=" << c.block);
    EXPECT_DOUBLE_EQ(WholeBlockShare(c.width, c.height, c.block), c.share);
  }
}

TEST(Pipeline, ErrorByteWrapsModulo256) {
  // Uniform images match at displacement (0, 0), so the prediction is image 1.
  struct Case {
    uint8_t actual, predicted, error;
  };
  // The byte is actual - predicted + 128 modulo 256. 10 - 250 + 128 = -112 becomes 144; 227 - 100
  // + 128 = 255 is the last that fits, and 228 wraps to 0. On the other side 100 - 228 + 128 = 0
  // still fits, and 229 gives -1, stored as 255.
  for (const Case c : {Case{10, 250, 144}, Case{77, 77, 128}, Case{227, 100, 255},
                       Case{228, 100, 0}, Case{100, 228, 0}, Case{100, 229, 255}}) {
    SCOPED_TRACE(testing::Message() << int(c.actual) << " - " << int(c.predicted));
    // Image 1 supplies the prediction and image 2 is the actual picture, so the predicted level
    // goes first.
    RunFixture run(UniformRgb(16, 16, c.predicted, c.predicted, c.predicted),
                   UniformRgb(16, 16, c.actual, c.actual, c.actual));
    run.RunFullFrame(8, 8);
    EXPECT_EQ(run.prediction[0], c.predicted);
    EXPECT_EQ(run.error[0], c.error);
    EXPECT_EQ(run.error[run.error.size() - 1], c.error);
  }
}

TEST(Pipeline, PredictionFollowsAKnownShift) {
  const RgbImage image1 = NoiseRgb(64, 64, 5);
  // The content moves 3 right and 2 up, so a pixel of image 2 is found in image 1 at (x - 3, y +
  // 2): the vector points back against the motion.
  const RgbImage image2 = ShiftedRgb(image1, 3, -2);
  RunFixture run(image1, image2);
  run.RunFullFrame(16, 8);
  // Block (16, 16) of image 2 is image 1's block at (13, 18).
  for (int y = 16; y < 32; ++y)
    for (int x = 16; x < 32; ++x)
      ASSERT_EQ(0, std::memcmp(&run.prediction[run.Index(x, y)],
                               &image1.pixels[run.Index(x - 3, y + 2)], 3));
}

TEST(Pipeline, ImagesSmallerThanOneBlockRunWithoutWriting) {
  struct Case {
    int width, height;
  };
  // The last two sizes are long enough for blocks in one direction only: 100 / 8 gives 12 columns,
  // but 5 rows hold none, so there is no block at all.
  for (const Case c : {Case{4, 4}, Case{100, 5}, Case{5, 100}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const RgbImage image1 = NoiseRgb(c.width, c.height, 1);
    const RgbImage image2 = NoiseRgb(c.width, c.height, 2);
    RunFixture run(image1, image2);
    run.RunFullFrame(8, 8);
    EXPECT_EQ(run.prediction, std::vector<uint8_t>(run.prediction.size(), 0));
    EXPECT_EQ(run.error, std::vector<uint8_t>(run.error.size(), 0));

    // Zero is a valid corner and asks for the single block at (0, 0), unlike the -1 of the full
    // run. As no block fits, no displacement may come back.
    int dx = 0, dy = 0;
    run.Run(8, 8, &dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(run.prediction, std::vector<uint8_t>(run.prediction.size(), 0));
  }
}

TEST(Pipeline, SingleBlockRunMatchesTheBlockAtItsCorner) {
  // Only the 16 x 16 block at (16, 32) of image 2 differs from image 1: it is
  // image 1's block at (19, 30). The engine finds that (3, -2) only when it is
  // asked for the block centred on (24, 40).
  const RgbImage image1 = NoiseRgb(64, 64, 9);
  RgbImage image2 = image1;
  CopyBlock(image1, 19, 30, image2, 16, 32, 16);
  RunFixture run(image1, image2, 77);
  // On the way in these are the block's corner, on the way out its displacement: image 1's (19,
  // 30) less (16, 32) is (3, -2).
  int dx = 16, dy = 32;
  run.Run(16, 8, &dx, &dy);
  EXPECT_EQ(dx, 3);
  EXPECT_EQ(dy, -2);
  // A single-block run only reports a vector; the prefilled 77 shows that it leaves the prediction
  // and error images as they were.
  EXPECT_EQ(run.prediction, std::vector<uint8_t>(run.prediction.size(), 77));
  EXPECT_EQ(run.error, std::vector<uint8_t>(run.error.size(), 77));
}

TEST(Pipeline, IntensityPlanesAreOpenCvGrey) {
  const RgbImage image1 = NoiseRgb(33, 17, 4);
  const RgbImage image2 = NoiseRgb(33, 17, 8);
  RunFixture run(image1, image2);
  // The conversion is called by itself, without the engine, so a difference here cannot come from
  // the search.
  ConvertToIntensity(run.buffers);
  const std::vector<uint8_t> expected1 = rgb_to_grey(image1);
  const std::vector<uint8_t> expected2 = rgb_to_grey(image2);
  // OpenCV's fixed-point weights may round the other way at .5.
  for (size_t i = 0; i < expected1.size(); ++i) {
    ASSERT_NEAR(run.grey1[i], expected1[i], 1) << i;
    ASSERT_NEAR(run.grey2[i], expected2[i], 1) << i;
  }
}

TEST(Pipeline, InPlaceConversionEqualsConversionThroughPaddedWorkImages) {
  // Odd widths give OpenCV's own images padded rows; converting over the
  // packed buffers directly must give the very same bytes.
  for (const int width : {5, 7, 64, 353}) {
    const int height = 3;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    // 37 is odd, so the bytes run through all 256 values before they repeat, and a misplaced row
    // or pixel does not go unnoticed.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 + 11);
    // OpenCV aligns the rows of images it allocates to 4 bytes: at width 5 a colour row has 15
    // bytes and takes 16, a grey row has 5 and takes 8. Hence the copies go row by row through
    // widthStep.
    IplImage* colour = cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, 3);
    IplImage* intensity = cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, 1);
    for (int y = 0; y < height; ++y)
      std::memcpy(colour->imageData + y * colour->widthStep, rgb.data() + y * width * 3,
                  static_cast<size_t>(width) * 3);
    cvCvtColor(colour, intensity, CV_RGB2GRAY);
    std::vector<uint8_t> expected(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      std::memcpy(expected.data() + y * width, intensity->imageData + y * intensity->widthStep,
                  static_cast<size_t>(width));
    cvReleaseImage(&colour);
    cvReleaseImage(&intensity);

    std::vector<uint8_t> grey1(expected.size()), grey2(expected.size());
    PipelineBuffers buffers;
    buffers.width = width;
    buffers.height = height;
    // Both inputs are the same pixels, so one expected plane serves for both outputs; the
    // prediction and error pointers are not needed for the conversion alone.
    buffers.rgb1 = rgb.data();
    buffers.rgb2 = rgb.data();
    buffers.grey1 = grey1.data();
    buffers.grey2 = grey2.data();
    ConvertToIntensity(buffers);
    EXPECT_EQ(grey1, expected) << "width " << width;
    EXPECT_EQ(grey2, expected) << "width " << width;
  }
}

TEST(Pipeline, ByteCountsDoNotOverflow) {
  // 50000 * 50000 is 2.5e9, already past a 32-bit int, and three channels make 7.5e9, past 32
  // unsigned bits too. The product has to be formed in size_t from the start.
  EXPECT_EQ(RgbByteCount(50000, 50000), size_t{7500000000});
  EXPECT_EQ(PlaneByteCount(0, 480), 0u);
  EXPECT_EQ(RgbByteCount(640, 480), 921600u);
}

TEST(Pipeline, PsnrOnIntensity) {
  const RgbImage image = UniformRgb(32, 16, 100, 100, 100);
  EXPECT_EQ(PredictionPsnr(image.pixels.data(), image.pixels.data(), 32, 16), -1.0f);

  // One intensity level off at every pixel: 10 log10(65025) dB.
  const RgbImage offByOne = UniformRgb(32, 16, 101, 101, 101);
  EXPECT_NEAR(PredictionPsnr(image.pixels.data(), offByOne.pixels.data(), 32, 16), 48.1308,
              1e-3);
  // Two levels off: a quarter of the noise power more, 6.02 dB less.
  const RgbImage offByTwo = UniformRgb(32, 16, 98, 98, 98);
  // The squared error is 4 at each pixel, so the figure is 10 log10(65025 / 4) = 42.1102. This
  // image is darker than the reference where the other was brighter, and the sign makes no
  // difference.
  EXPECT_NEAR(PredictionPsnr(image.pixels.data(), offByTwo.pixels.data(), 32, 16), 42.1102,
              1e-3);
}

TEST(Pipeline, PsnrIsTheFormulasToTheLastBit) {
  // The intensity formula term by term and the squares summed in pixel order,
  // as plainly as it can be written; the fast version must agree exactly.
  const auto plain = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Floating-point addition depends on its order, so a version that sums rows or lanes
    // separately could differ in the last bit.
    double sum = 0.0;
    for (size_t i = 0; i < a.size() / 3; ++i) {
      const double ya = 0.299 * a[3 * i] + 0.587 * a[3 * i + 1] + 0.114 * a[3 * i + 2];
      const double yb = 0.299 * b[3 * i] + 0.587 * b[3 * i + 1] + 0.114 * b[3 * i + 2];
      sum += (ya - yb) * (ya - yb);
    }
    // 65025 is 255 squared. All the work is in double, and the result is narrowed to float once,
    // at the end; rounding earlier could change the last bit.
    return static_cast<float>(10.0 * std::log10(65025.0 / (sum / static_cast<double>(a.size() / 3))));
  };
  // The generator's sequence is fixed by the C++ standard, so with this seed each run sees the
  // same bytes.
  std::mt19937 random(5);
  for (const int width : {1, 31, 353}) {
    const int height = 17;
    std::vector<uint8_t> a(static_cast<size_t>(width) * height * 3), b(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = static_cast<uint8_t>(random());
      // Every seventh byte is drawn afresh and may differ widely; the others are 0 to 4 above the
      // first image's, wrapping at 256. Large and small differences are thus mixed in one sum.
      b[i] = static_cast<uint8_t>(i % 7 == 0 ? random() : a[i] + random() % 5);
    }
    EXPECT_EQ(PredictionPsnr(a.data(), b.data(), width, height), plain(a, b)) << width;
  }
}

TEST(StatusText, PsnrAndRunLine) {
  char psnr[kPsnrTextSize];
  // -1 is the value PredictionPsnr returns for identical images, and it must be shown as a word,
  // not as a number.
  FormatPsnrText(psnr, -1.0f);
  EXPECT_STREQ(psnr, "infinite");
  FormatPsnrText(psnr, 31.4159f);
  EXPECT_STREQ(psnr, "31.42");
  char line[kRunLineSize];
  FormatRunLine(line, 0.047, psnr);
  EXPECT_STREQ(line, "duration = 0.05s. PSNR = 31.42");
  // The line takes the PSNR as finished text, so the word passes through in the place of a number.
  FormatRunLine(line, 1234.5, "infinite");
  EXPECT_STREQ(line, "duration = 1234.50s. PSNR = infinite");
}

TEST(StatusText, ImageLineKeepsTheEndOfALongName) {
  char line[kImageLineSize];
  FormatImageLine(line, "frame07.bmp", 352, 288);
  EXPECT_STREQ(line, "frame07.bmp (352 x 288)");

  const std::string size = " (1280 x 720)";
  // The size text has 13 characters, so a name of 114 makes the line exactly 127, the longest one
  // that must be shown unshortened.
  const std::string fits(127 - size.size(), 'a');
  FormatImageLine(line, fits.c_str(), 1280, 720);
  EXPECT_EQ(std::string(line), fits + size);

  const std::string longName = std::string(300, 'x') + "_end.png";
  FormatImageLine(line, longName.c_str(), 1280, 720);
  const std::string shown = line;
  // The shortened line fills the same 127 characters: 3 dots, the last 111 bytes of the name and
  // the 13 of the size. The end of the name is kept, with its extension.
  EXPECT_EQ(shown.size(), 127u);
  EXPECT_EQ(shown.substr(0, 3), "...");
  EXPECT_EQ(shown.substr(shown.size() - size.size() - 8), "_end.png" + size);

  // Two-byte characters: the cut lands on a character boundary.
  std::string accented;
  for (int i = 0; i < 100; ++i) accented += "\xc3\xa9";
  FormatImageLine(line, (accented + ".png").c_str(), 1, 1);
  const std::string cut = line;
  // Guards the index below: the byte after the three dots must be a lead byte, because a
  // continuation byte there would mean that a character was cut in half.
  ASSERT_GT(cut.size(), 3u);
  EXPECT_EQ(static_cast<unsigned char>(cut[3]), 0xc3);
  EXPECT_TRUE(IsValidUtf8(cut));
}

namespace {

struct PipelineResult {
  std::vector<uint8_t> prediction, error;
  float psnr;
};

// Copies the images out of the fixture and works out the PSNR against image 2, the picture
// predicted in these runs.
PipelineResult Result(const RunFixture& run) {
  return {run.prediction, run.error,
          PredictionPsnr(run.rgb2.data(), run.prediction.data(), run.buffers.width,
                         run.buffers.height)};
}

}  // namespace

TEST(Pipeline, EveryRunRewritesTheStrips) {
  // 100 x 70: 64 x 64 blocks leave strips of 36 columns and 6 rows that a
  // 32 x 32 run covers in part.
  const RgbImage image1 = NoiseRgb(100, 70, 21);
  const RgbImage image2 = ShiftedRgb(image1, 2, 1);
  RunFixture direct(image1, image2);
  direct.RunFullFrame(64, 8);
  RunFixture afterSmallerBlocks(image1, image2, 201);
  afterSmallerBlocks.RunFullFrame(32, 8);
  // The 32 x 32 run covers 96 x 64 pixels, so its blocks wrote into columns 64 to 95, which are
  // strip for the 64 x 64 run. Those bytes must be written again, not kept from the run before.
  afterSmallerBlocks.RunFullFrame(64, 8);

  const PipelineResult expected = Result(direct);
  const PipelineResult actual = Result(afterSmallerBlocks);
  EXPECT_EQ(actual.prediction, expected.prediction);
  EXPECT_EQ(actual.error, expected.error);
  EXPECT_EQ(actual.psnr, expected.psnr);
  // The strips hold image 1 where it is.
  EXPECT_EQ(0, std::memcmp(&expected.prediction[direct.Index(99, 69)],
                           &image1.pixels[direct.Index(99, 69)], 3));
  // (64, 10) lies in that overlap, a block pixel in the first run and a strip pixel in the second,
  // whereas (99, 69) is strip in both.
  EXPECT_EQ(0, std::memcmp(&expected.prediction[direct.Index(64, 10)],
                           &image1.pixels[direct.Index(64, 10)], 3));
}

TEST(Pipeline, ImagesSmallerThanOneBlockClearEverything) {
  // Starting from 99 shows that the zeros are written by the run: with no whole block in 12 rows
  // there is no prediction, and the old content must not stay visible.
  RunFixture run(NoiseRgb(20, 12, 1), NoiseRgb(20, 12, 2), 99);
  run.RunFullFrame(16, 8);
  EXPECT_EQ(run.prediction, std::vector<uint8_t>(run.prediction.size(), 0));
  EXPECT_EQ(run.error, std::vector<uint8_t>(run.error.size(), 0));
}

TEST(Pipeline, RunParameterProblems) {
  struct Case {
    int block, range, direction;
    float threshold;
    bool valid;
  };
  // The first two rows sit on the accepted edges: block 1 and 256, range 0 and 1024, directions 2
  // and 1. The others break one rule each. NAN needs its own case because a plain test for a value
  // below 0 is false for it.
  const Case cases[] = {{1, 0, 2, 0.0f, true},     {256, 1024, 1, 12.5f, true},
                        {0, 8, 2, 0.0f, false},    {512, 8, 2, 0.0f, false},
                        {12, 8, 2, 0.0f, false},   {-8, 8, 2, 0.0f, false},
                        {8, -1, 2, 0.0f, false},   {8, 1025, 2, 0.0f, false},
                        {8, 8, 0, 0.0f, false},    {8, 8, 3, 0.0f, false},
                        {8, 8, 2, -1.0f, false},   {8, 8, 2, NAN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.block << " " << c.range << " " << c.direction << " "
                                    << c.threshold);
    RunParameters parameters;
    parameters.blockSize = c.block;
    parameters.searchRange = c.range;
    parameters.direction = c.direction;
    parameters.threshold = c.threshold;
    // A null pointer means no problem; only whether there is a message is compared, not its
    // wording.
    EXPECT_EQ(RunParameterProblem(parameters) == nullptr, c.valid);
  }
}

TEST(Pipeline, RefusedParametersNeverReachTheEngine) {
  // The engine would end the process on a block size that is not a power of two.
  RunFixture run(NoiseRgb(48, 48, 7), NoiseRgb(48, 48, 8), 55);
  RunParameters parameters;
  parameters.blockSize = 12;
  FrameRun result;
  RunFullFrame(TestEngine(), run.buffers, parameters, RunRequests(), &result);
  EXPECT_TRUE(result.field.empty());
  // The refused run still clears the outputs, here from 55 to 0, so that no old picture passes for
  // its result.
  EXPECT_EQ(run.prediction, std::vector<uint8_t>(run.prediction.size(), 0));
  const BlockMatch match = MatchBlock(TestEngine(), run.buffers, parameters, 12, 12, 0);
  // The refused match comes back as zeros, its corner too, although (12, 12) was asked for.
  EXPECT_EQ(match.dx, 0);
  EXPECT_EQ(match.x, 0);
}

TEST(Pipeline, DirectionOneSwapsTheRolesOfTheImages) {
  const RgbImage image1 = NoiseRgb(64, 48, 31);
  const RgbImage image2 = ShiftedRgb(image1, -3, 2);
  RunParameters forward;
  forward.blockSize = 16;
  forward.direction = 1;
  RunFixture one(image1, image2);
  FrameRun runOne;
  RunFullFrame(TestEngine(), one.buffers, forward, RunRequests(), &runOne);

  RunParameters backward = forward;
  backward.direction = 2;
  // The images trade places as the direction does, so both runs predict the same picture from the
  // same source and must agree byte for byte.
  RunFixture two(image2, image1);
  FrameRun runTwo;
  RunFullFrame(TestEngine(), two.buffers, backward, RunRequests(), &runTwo);

  EXPECT_EQ(one.prediction, two.prediction);
  EXPECT_EQ(one.error, two.error);
  // 64 x 48 at 16 gives 4 columns and 3 rows. The field runs row by row, so index 5 is the second
  // block of the second row, at (16, 16).
  ASSERT_EQ(runOne.field.size(), 12u);
  // Block (16, 16) of image 1 lies 3 pixels left and 2 down in image 2.
  EXPECT_EQ(runOne.field[5].x, 16);
  EXPECT_EQ(runOne.field[5].dx, -3);
  EXPECT_EQ(runOne.field[5].dy, 2);
  // In direction 1 it is image 1 that gets predicted, so it is also the picture to measure the
  // prediction against.
  EXPECT_EQ(PredictedImage(one.buffers, 1), one.buffers.rgb1);
}

TEST(Pipeline, SmoothingReplacesAnOutlierBeforeThePrediction) {
  // Every block moves by (2, 1) but the middle one, whose content is new.
  const RgbImage image1 = NoiseRgb(48, 48, 41);
  RgbImage image2 = ShiftedRgb(image1, 2, 1);
  // The block is taken from unrelated noise, so it has no true match in image 1 and its vector is
  // whatever happens to fit best.
  CopyBlock(NoiseRgb(48, 48, 42), 16, 16, image2, 16, 16, 16);
  RunParameters parameters;
  parameters.blockSize = 16;
  FrameRun plain, smoothed;
  RunFixture a(image1, image2), b(image1, image2);
  RunFullFrame(TestEngine(), a.buffers, parameters, RunRequests(), &plain);
  parameters.smooth = true;
  RunFullFrame(TestEngine(), b.buffers, parameters, RunRequests(), &smoothed);
  ASSERT_EQ(plain.field.size(), 9u);
  // Makes sure that the plain run really gets the middle block wrong; if it found (-2, -1) by
  // itself, the smoothed result would prove nothing.
  EXPECT_FALSE(plain.field[4].dx == -2 && plain.field[4].dy == -1);
  EXPECT_EQ(smoothed.field[4].dx, -2);
  EXPECT_EQ(smoothed.field[4].dy, -1);
  // 48 bytes are the block's first row of 16 pixels, taken from (16 - 2, 16 - 1) = (14, 15). Had
  // the prediction been built before the smoothing, it would still show the outlier's pixels.
  EXPECT_EQ(0, std::memcmp(&b.prediction[b.Index(16, 16)], &image1.pixels[b.Index(14, 15)], 48));
}

TEST(Pipeline, VectorPlotIsWhiteOnBlack) {
  const RgbImage image1 = NoiseRgb(64, 64, 51);
  RunFixture run(image1, ShiftedRgb(image1, 4, 0));
  RunParameters parameters;
  parameters.blockSize = 16;
  RunRequests requests;
  // The plot is made on request; it has one byte for each pixel, as the size check below shows.
  requests.plotVectors = true;
  FrameRun result;
  RunFullFrame(TestEngine(), run.buffers, parameters, requests, &result);
  ASSERT_EQ(result.vectorPlot.size(), 64u * 64u);
  // Each vector starts at its block's centre and runs 4 pixels to the left.
  for (int x = 20; x <= 24; ++x) EXPECT_EQ(result.vectorPlot[24 * 64 + x], 255) << x;
  // Row 24 passes through the centre of the block at (16, 16), which is (24, 24). The line covers
  // 20 to 24, so 25 lies just behind its start and stays black.
  EXPECT_EQ(result.vectorPlot[24 * 64 + 25], 0);
  EXPECT_EQ(result.vectorPlot[0], 0);
  // Lines are drawn without smoothed edges, so no grey level may appear.
  for (uint8_t v : result.vectorPlot) ASSERT_TRUE(v == 0 || v == 255);
}

TEST(Pipeline, SingleBlockNearTheEdgeReportsTheBlockTheEngineMatched) {
  // 70 x 40 with B = 16: a click right of x = 64 picks the grid block at 64,
  // which the engine pulls back to 54 to keep it inside the image.
  const RgbImage image1 = NoiseRgb(70, 40, 61);
  RunFixture run(image1, ShiftedRgb(image1, 1, 2));
  RunParameters parameters;
  parameters.blockSize = 16;
  const BlockMatch match = MatchBlock(TestEngine(), run.buffers, parameters, 64, 32, 0);
  EXPECT_EQ(match.x, 54);
  // The same happens downwards: a block at row 32 would end at 48, so it moves up to 40 - 16 = 24.
  // The match must report the corner that was really used.
  EXPECT_EQ(match.y, 24);
  EXPECT_EQ(match.dx, -1);
  EXPECT_EQ(match.dy, -2);
  // This block lies inside the image and keeps its corner; with 1 as the last argument the vector
  // must come out the same as with 0.
  const BlockMatch coarse = MatchBlock(TestEngine(), run.buffers, parameters, 16, 16, 1);
  EXPECT_EQ(coarse.x, 16);
  EXPECT_EQ(coarse.dx, -1);
  EXPECT_EQ(coarse.dy, -2);
}

TEST(Pipeline, HierarchyNeedsABlockAfterEveryHalving) {
  // Two halvings turn 64 into 16, just enough for one 16 x 16 block; a third leaves 8, and a
  // height of 32 is down to 8 after two.
  EXPECT_EQ(HierarchyProblem(64, 64, 16, 2), nullptr);
  EXPECT_NE(HierarchyProblem(64, 64, 16, 3), nullptr);
  EXPECT_NE(HierarchyProblem(64, 32, 16, 2), nullptr);
  // Here a block would still fit, as 2^20 halved 16 times is 16, yet the depth is refused: the
  // number of halvings has a limit of its own.
  EXPECT_NE(HierarchyProblem(1 << 20, 1 << 20, 1, 16), nullptr);
  EXPECT_NE(HierarchyProblem(64, 64, 8, -1), nullptr);
  EXPECT_EQ(HierarchyProblem(64, 64, 8, 0), nullptr);
}

TEST(Pipeline, SummarySaysHowTheStripsWerePredicted) {
  struct Case {
    int width, height, block;
    double share;
  };
  for (const Case c : {Case{100, 70, 32, 0.877714}, Case{64, 32, 16, 1.0}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " B=" << c.block);
    RunImages images(c.width, c.height, NoiseRgb(c.width, c.height, 1).pixels,
                     NoiseRgb(c.width, c.height, 2).pixels);
    RunParameters parameters;
    parameters.blockSize = c.block;
    FrameRun run;
    RunFullFrame(TestEngine(), images.View(), parameters, RunRequests(), &run);
    const nlohmann::ordered_json summary =
        SummaryJson(RecordOfRun(images.View(), parameters, run, {"a.png", -1}, {"b.png", -1}, false));
    // 96 x 64 of the 7000 pixels lie in whole blocks, 6144 / 7000 = 0.8777142..., and the exact
    // comparison with 0.877714 shows that the summary stores the share rounded to six decimals.
    EXPECT_EQ(summary["whole_block_share"].get<double>(), c.share);
    // The text is the same for both sizes, so it is written even when the share is 1 and there are
    // no strips.
    EXPECT_EQ(summary["strips_predicted_by"], "zero displacement (co-located pixels)");
  }
}
