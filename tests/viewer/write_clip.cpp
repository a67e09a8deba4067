// Writes PNG images, all of one size, as the frames of a lossless clip, for
// the end-to-end runs. Usage: write_clip CLIP.mkv IMAGE.png...
#include <cstdio>
#include <string>
#include <vector>

#include "support/clip_writer.h"
#include "imagefile/png_io.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: write_clip CLIP.mkv IMAGE.png...\n");
    return 2;
  }
  std::vector<RgbImage> frames;
  for (int i = 2; i < argc; ++i) {
    RgbImage frame;
    if (!read_png_rgb(argv[i], frame)) {
      std::fprintf(stderr, "write_clip: cannot read %s\n", argv[i]);
      return 1;
    }
    frames.push_back(frame);
  }
  if (!WriteLosslessClip(argv[1], frames)) {
    std::fprintf(stderr, "write_clip: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
