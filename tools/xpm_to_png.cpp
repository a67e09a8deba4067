// Writes an XPM picture (the form the viewer's bitmaps are kept in, one
// character per pixel, colours as #RRGGBB) as an RGB PNG, made square by
// repeating its last row or column: icon themes file icons by one size.
// Usage: xpm_to_png PICTURE.xpm OUTPUT.png
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imagefile/png_io.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "xpm_to_png: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: xpm_to_png PICTURE.xpm OUTPUT.png\n"), 2;
  std::ifstream in(argv[1]);
  if (!in) return Fail(std::string("cannot read ") + argv[1]);
  // The XPM's strings, in order: values, colours, then the rows.
  std::vector<std::string> strings;
  for (std::string line; std::getline(in, line);) {
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    if (open != std::string::npos && close > open) strings.push_back(line.substr(open + 1, close - open - 1));
  }
  int width = 0, height = 0, colours = 0, perPixel = 0;
  if (strings.empty() ||
      std::sscanf(strings[0].c_str(), "%d %d %d %d", &width, &height, &colours, &perPixel) != 4 ||
      perPixel != 1 || width <= 0 || height <= 0 ||
      strings.size() != static_cast<size_t>(1 + colours + height))
    return Fail(std::string(argv[1]) + " is not an XPM of one character per pixel");
  std::map<char, unsigned> palette;
  for (int k = 1; k <= colours; ++k) {
    unsigned rgb = 0;
    if (strings[k].size() < 2 || std::sscanf(strings[k].c_str() + 1, " c #%6x", &rgb) != 1)
      return Fail("colour \"" + strings[k] + "\" is not #RRGGBB");
    palette[strings[k][0]] = rgb;
  }
  const int side = width > height ? width : height;
  RgbImage image;
  image.width = image.height = side;
  image.pixels.resize(static_cast<size_t>(side) * side * 3);
  for (int y = 0; y < side; ++y) {
    const std::string& row = strings[1 + colours + (y < height ? y : height - 1)];
    if (static_cast<int>(row.size()) != width) return Fail("row \"" + row + "\" has the wrong width");
    for (int x = 0; x < side; ++x) {
      const auto colour = palette.find(row[x < width ? x : width - 1]);
      if (colour == palette.end()) return Fail("row \"" + row + "\" uses a colour not defined");
      unsigned char* pixel = &image.pixels[(static_cast<size_t>(y) * side + x) * 3];
      pixel[0] = static_cast<unsigned char>(colour->second >> 16);
      pixel[1] = static_cast<unsigned char>(colour->second >> 8);
      pixel[2] = static_cast<unsigned char>(colour->second);
    }
  }
  std::string reason;
  if (!write_png_rgb(argv[2], image, &reason)) return Fail(reason);
  return 0;
}
