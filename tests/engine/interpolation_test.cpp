// The engine's luma interpolation: values worked by hand from the formulas
// (edges, clipping, rounding), and every quarter position against the
// oracle's sample-by-sample version on random, extreme and odd-size images.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/interpolation.h"
#include "oracle/fractional_search.h"
#include "support/oracle.h"

using namespace quenby;

namespace {

// Every plane of a fractional job for one image, filled over the whole picture.
struct Interpolated {
  int32_t width;
  int32_t height;
  std::vector<uint8_t> b, h, j;
  std::vector<int16_t> taps;

  explicit Interpolated(const GreyImage& image)
      : width(image.width),
        height(image.height),
        b(image.pixels.size()),
        h(image.pixels.size()),
        j(image.pixels.size()),
        taps(image.pixels.size()) {
    prepare_half_samples(image.data(), width, height, {0, height, 0, width}, planes());
  }
  HalfSamplePlanes planes() { return {b.data(), h.data(), j.data(), taps.data()}; }

  // The quarter-offset plane (fx, fy), interpolated over `rect` only.
  std::vector<uint8_t> quarter_plane(const GreyImage& image, int32_t fx, int32_t fy,
                                     const SampleRect& rect) {
    std::vector<uint8_t> out(image.pixels.size(), 0);
    interpolate_quarter_plane(image.data(), planes(), width, height, fx, fy, rect, out.data());
    return out;
  }
};

// An image whose every row is `row`: the vertical filter then gives back the
// full samples, so h = G and j = b.
GreyImage image_of_rows(const std::vector<uint8_t>& row, int32_t height) {
  GreyImage image = constant_image(static_cast<int32_t>(row.size()), height, 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < image.width; ++x) image.at(x, y) = row[static_cast<size_t>(x)];
  return image;
}

struct HandCase {
  const char* what;
  GreyImage image;
  int32_t fx;  // quarter offset
  int32_t fy;
  int32_t x;
  int32_t y;
  int32_t expected;
};

// b1 = s(-2) - 5 s(-1) + 20 s0 + 20 s1 - 5 s2 + s3, b = clip((b1 + 16) >> 5),
// j = clip((j1 + 512) >> 10) over the b1 of rows y - 2 ... y + 3, worked out
// by hand in each comment.
std::vector<HandCase> hand_cases() {
  const GreyImage ramp = image_of_rows({10, 200, 30, 220, 40, 90, 0, 255}, 6);
  const GreyImage bright = image_of_rows({255, 0, 255, 255, 0, 255}, 6);
  const GreyImage dark = image_of_rows({0, 255, 0, 0, 255, 0}, 6);
  const GreyImage left_edge = image_of_rows({100, 50, 0, 0}, 4);
  const GreyImage right_edge = image_of_rows({0, 0, 60, 100}, 4);
  // A single 15 at column 5 of rows 2 and 3: b1 at column 2 is 15 in both,
  // so j1 at (2, 2) = 20 * 15 + 20 * 15 = 600.
  GreyImage centre = constant_image(8, 8, 0);
  centre.at(5, 2) = centre.at(5, 3) = 15;
  // b1 = 20 * 25 + 12 = 512 at column 2 of row 5 alone: j1 at (2, 2) = 512.
  GreyImage half_way = constant_image(8, 8, 0);
  half_way.at(2, 5) = 25;
  half_way.at(5, 5) = 12;
  GreyImage below_half_way = half_way;
  below_half_way.at(5, 5) = 11;  // j1 = 511
  // A column 0 0 200 0 0 0 from the top: h at (0, 0) takes rows -2, -1 as row 0.
  GreyImage top_edge = constant_image(2, 6, 0);
  top_edge.at(0, 2) = 200;
  return {
      {"b inside: 10 - 1000 + 600 + 4400 - 200 + 90 = 3900, (3916 >> 5)", ramp, 2, 0, 2, 0, 122},
      {"b clipped to 255: 10710 >> 5 = 335", bright, 2, 0, 2, 0, 255},
      {"b clipped to 0: -2550 + 16 >> 5 = -80", dark, 2, 0, 2, 0, 0},
      {"b at the left edge: 100, 100, 100, 50, 0, 0 -> 2600, (2616 >> 5)", left_edge, 2, 0, 0, 0,
       81},
      {"b at the right edge: 0, 60, 100, 100, 100, 100 -> 3300, (3316 >> 5)", right_edge, 2, 0, 3,
       0, 103},
      {"h at the top edge: rows 0, 0, 0, 0, 200, 0 -> -1000, clipped", top_edge, 0, 2, 0, 0, 0},
      {"h below it: rows 0, 0, 0, 200, 0, 0 -> 4000, (4016 >> 5)", top_edge, 0, 2, 0, 1, 125},
      {"j = (600 + 512) >> 10, not b rounded twice (0)", centre, 2, 2, 2, 2, 1},
      {"j1 = 512 rounds up", half_way, 2, 2, 2, 2, 1},
      {"j1 = 511 rounds down", below_half_way, 2, 2, 2, 2, 0},
      {"(1, 0) = avg(G 30, b 122) = 76", ramp, 1, 0, 2, 0, 76},
      {"(3, 0) = avg(b 122, G right 220) = 171", ramp, 3, 0, 2, 0, 171},
      {"(3, 0) in the last column takes G right = G: avg(103, 100) = 102", right_edge, 3, 0, 3,
       0, 102},
      {"(0, 1) = avg(G, h) = G on equal rows", ramp, 0, 1, 3, 2, 220},
      {"(2, 1) = avg(b, j) = b on equal rows", ramp, 2, 1, 2, 3, 122},
      {"(1, 1) = avg(b 122, h 30) = 76", ramp, 1, 1, 2, 1, 76},
      {"(3, 3) = avg(h right 220, b down 122) = 171", ramp, 3, 3, 2, 1, 171},
  };
}

TEST(Interpolation, MatchesValuesWorkedByHand) {
  for (HandCase& c : hand_cases()) {
    Interpolated planes(c.image);
    const std::vector<uint8_t> plane =
        planes.quarter_plane(c.image, c.fx, c.fy, {0, c.image.height, 0, c.image.width});
    EXPECT_EQ(plane[static_cast<size_t>(c.y) * c.image.width + c.x], c.expected) << c.what;
    // The oracle, written apart, agrees with the hand too.
    EXPECT_EQ(luma_sample_at_quarter(c.image, 4 * c.x + c.fx, 4 * c.y + c.fy), c.expected)
        << c.what << " (oracle)";
  }
}

struct ImageCase {
  std::string name;
  GreyImage image;
};

std::vector<ImageCase> image_cases() {
  const GreyImage binary = binary_noise(23, 17, 4);
  return {{"random 40 x 30", random_image(40, 30, 1)},
          {"random 0 / 255 23 x 17", binary},
          {"all 255 9 x 5", constant_image(9, 5, 255)},
          {"all 0 7 x 11", constant_image(7, 11, 0)},
          {"textured 31 x 19", textured_image(31, 19, 3)},
          {"one column 1 x 9", random_image(1, 9, 5)},
          {"one row 9 x 1", random_image(9, 1, 6)},
          {"2 x 2", random_image(2, 2, 7)}};
}

TEST(Interpolation, EveryQuarterPositionEqualsThePlainFormulas) {
  for (ImageCase& c : image_cases()) {
    Interpolated planes(c.image);
    for (int32_t fy = 0; fy < 4; ++fy)
      for (int32_t fx = 0; fx < 4; ++fx) {
        const std::vector<uint8_t> plane =
            planes.quarter_plane(c.image, fx, fy, {0, c.image.height, 0, c.image.width});
        int32_t mismatches = 0;
        for (int32_t y = 0; y < c.image.height; ++y)
          for (int32_t x = 0; x < c.image.width; ++x)
            mismatches += plane[static_cast<size_t>(y) * c.image.width + x] !=
                          luma_sample_at_quarter(c.image, 4 * x + fx, 4 * y + fy);
        EXPECT_EQ(mismatches, 0) << c.name << " at quarter offset (" << fx << ", " << fy << ")";
      }
  }
}

// A single block interpolates only its window's area: the samples there must
// be those of the whole picture's interpolation.
TEST(Interpolation, ARectangleGetsTheWholePicturesSamples) {
  const GreyImage image = random_image(37, 29, 8);
  const SampleRect rects[] = {{3, 11, 5, 20}, {0, 4, 0, 6}, {20, 29, 30, 37}, {28, 29, 36, 37}};
  for (const SampleRect& rect : rects)
    for (int32_t fy = 0; fy < 4; ++fy)
      for (int32_t fx = 0; fx < 4; ++fx) {
        Interpolated area = Interpolated(constant_image(37, 29, 0));
        prepare_half_samples(image.data(), 37, 29, rect, area.planes());
        const std::vector<uint8_t> plane = area.quarter_plane(image, fx, fy, rect);
        for (int32_t y = rect.first_row; y < rect.end_row; ++y)
          for (int32_t x = rect.first_column; x < rect.end_column; ++x)
            ASSERT_EQ(plane[static_cast<size_t>(y) * 37 + x],
                      luma_sample_at_quarter(image, 4 * x + fx, 4 * y + fy))
                << "(" << x << ", " << y << ") of rect from (" << rect.first_column << ", "
                << rect.first_row << "), offset (" << fx << ", " << fy << ")";
      }
}

}  // namespace
