// Writes a pair of textured 640 x 480 frames for trying the viewer:
// frame_1.png and frame_2.png, where the background pans by (2, 1) and three
// objects move by their own known displacements, and that motion as
// true_motion.flo (for --truth and the viewer's File > Open true motion).
// Usage:
//   make_demo_pair OUTPUT_DIRECTORY
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "imagefile/png_io.h"
#include "pipeline/true_motion.h"

namespace {

const int kWidth = 640;
const int kHeight = 480;

struct Shift {
  int dx;
  int dy;
};

const Shift kBackgroundPan = {2, 1};

struct MovingObject {
  int x, y, width, height;  // position in frame 1
  Shift motion;              // displacement from frame 1 to frame 2
  bool round;
  uint8_t tint[3];
};

const MovingObject kObjects[] = {
    {90, 120, 120, 90, {6, 3}, false, {230, 60, 40}},
    {330, 200, 110, 110, {-5, 4}, true, {40, 200, 90}},
    {430, 60, 140, 70, {-3, -6}, false, {60, 90, 230}},
};

// Integer hash noise: the same value for the same point in both frames, so
// texture moves exactly with its surface.
uint8_t Noise(int x, int y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<uint8_t>(h >> 24);
}

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void Background(int u, int v, uint8_t* rgb) {
  const double waves = 40.0 * std::sin(u * 0.05) + 30.0 * std::cos(v * 0.07 + u * 0.02);
  const double grain = (Noise(u / 2, v / 2, 1) - 128) * 0.35;
  rgb[0] = Clamp(120 + waves + grain);
  rgb[1] = Clamp(140 + 0.6 * waves - grain);
  rgb[2] = Clamp(110 - 0.5 * waves + grain);
}

// Texture in the object's own coordinates (u, v from its top-left corner).
bool ObjectPixel(const MovingObject& object, int u, int v, uint8_t* rgb) {
  if (u < 0 || v < 0 || u >= object.width || v >= object.height) return false;
  if (object.round) {
    const double cx = u - object.width / 2.0;
    const double cy = v - object.height / 2.0;
    if (cx * cx + cy * cy > object.width * object.width / 4.0) return false;
  }
  const bool check = ((u / 10) + (v / 10)) % 2 == 0;
  const double grain = (Noise(u, v, 7) - 128) * 0.3;
  for (int c = 0; c < 3; ++c) rgb[c] = Clamp(object.tint[c] * (check ? 1.0 : 0.55) + grain);
  return true;
}

RgbImage RenderFrame(int frame) {
  RgbImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.pixels.resize(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* rgb = &image.pixels[(static_cast<size_t>(y) * kWidth + x) * 3];
      Background(x - frame * kBackgroundPan.dx, y - frame * kBackgroundPan.dy, rgb);
      for (const MovingObject& object : kObjects)
        ObjectPixel(object, x - object.x - frame * object.motion.dx,
                    y - object.y - frame * object.motion.dy, rgb);
    }
  }
  return image;
}

// Where each pixel of frame 1 goes in frame 2: the motion of the object on
// top there, else the background's. Pixels that an object covers in frame 2
// still have theirs, as in Middlebury's flows.
TrueFlow DemoMotion() {
  TrueFlow flow;
  flow.width = kWidth;
  flow.height = kHeight;
  uint8_t unused[3];
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      Shift motion = kBackgroundPan;
      for (const MovingObject& object : kObjects)
        if (ObjectPixel(object, x - object.x, y - object.y, unused)) motion = object.motion;
      flow.u.push_back(static_cast<float>(motion.dx));
      flow.v.push_back(static_cast<float>(motion.dy));
    }
  return flow;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_pair OUTPUT_DIRECTORY\n");
    return 2;
  }
  const std::string directory = argv[1];
  // A fresh checkout has no build/demo yet: the README's first example
  // names it.
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  for (int frame = 0; frame < 2; ++frame) {
    const std::string path = directory + "/frame_" + std::to_string(frame + 1) + ".png";
    if (!write_png_rgb(path, RenderFrame(frame))) {
      std::fprintf(stderr, "make_demo_pair: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  const std::string flowPath = directory + "/true_motion.flo";
  const std::string problem = WriteFlowFile(flowPath, DemoMotion());
  if (!problem.empty()) {
    std::fprintf(stderr, "make_demo_pair: %s\n", problem.c_str());
    return 1;
  }
  std::printf("%s\n", flowPath.c_str());
  return 0;
}
