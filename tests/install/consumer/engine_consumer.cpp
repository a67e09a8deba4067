// Finds one block's known displacement through the installed engine.
#include <cstdio>
#include <vector>

#include <quenby/engine/motion_engine.h>

int main() {
  const int width = 64, height = 48;
  std::vector<unsigned char> image1(width * height), image2(width * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      image1[y * width + x] = static_cast<unsigned char>((x * 37 + y * 91 + x * y) % 251);
      // Image 2 is image 1 moved 3 right and 2 down: its blocks match up-left.
      const int sx = x >= 3 ? x - 3 : 0, sy = y >= 2 ? y - 2 : 0;
      image2[y * width + x] = static_cast<unsigned char>((sx * 37 + sy * 91 + sx * sy) % 251);
    }
  quenby::MotionEngine engine;
  quenby::EngineJob job(engine, width, height, 16, 8);
  if (!job.status()) return std::printf("%s", job.status().message), 1;
  engine.estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
  const quenby::FieldBlock& middle = engine.field()[5];  // row 1, column 1
  std::printf("%d %d %d\n", middle.dx, middle.dy, middle.sad);
  return middle.dx == -3 && middle.dy == -2 && middle.sad == 0 ? 0 : 1;
}
