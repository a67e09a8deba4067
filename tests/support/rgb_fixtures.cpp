/*
 * Builds colour images in memory and puts files in a temporary folder that is made on first use.
 * Pixels are interleaved RGB, three bytes each, and PixelAt holds that layout for the functions
 * that address single pixels. NoiseRgb is the base of PanningFrames, which cuts moving windows
 * from one large noise scene. WritePng and WriteFile go through TempPath, so the same name used
 * twice in a process means the same file.
 */
#include "support/rgb_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <zlib.h>

namespace {

// Mixes position and seed in unsigned arithmetic, where overflow wraps by definition, so a pixel's
// value does not depend on the order in which pixels are filled.
uint8_t Hash(int x, int y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<uint8_t>((h ^ (h >> 16)) >> 8);
}

uint8_t* PixelAt(RgbImage& image, int x, int y) {
  // In an image 4 pixels wide, (1, 2) starts at byte (2 * 4 + 1) * 3 = 27. The cast makes the
  // product size_t.
  return &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
}

const uint8_t* PixelAt(const RgbImage& image, int x, int y) {
  return &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
}

// One folder per test process, removed when the process ends.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quenby_test_XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so `pattern` holds the real name afterwards.
    // On failure path_ stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& TempFolderPath() {
  // Built at the first call and destroyed at normal process exit, so the returned reference holds
  // for the length of the tests.
  static TempFolder folder;
  return folder.path();
}


void AppendBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void AppendChunk(std::string& out, const char* type, const std::string& data) {
  // The length counts the data alone, while the checksum covers type and data. `type` must have
  // four characters.
  AppendBigEndian(out, static_cast<uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  AppendBigEndian(out, static_cast<uint32_t>(
                           crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

}  // namespace

RgbImage NoiseRgb(int width, int height, uint32_t seed) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height * 3);
  // Each channel hashes with a seed of its own: seed 8 uses 24, 25 and 26, seed 9 goes on from 27,
  // so neighbouring seeds share no channel.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) PixelAt(image, x, y)[c] = Hash(x, y, seed * 3 + c);
  return image;
}

RgbImage UniformRgb(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < image.pixels.size(); i += 3) {
    image.pixels[i] = red;
    image.pixels[i + 1] = green;
    image.pixels[i + 2] = blue;
  }
  return image;
}

RgbImage ShiftedRgb(const RgbImage& source, int dx, int dy) {
  RgbImage image = source;
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) {
      const int sx = std::min(std::max(x - dx, 0), source.width - 1);
      const int sy = std::min(std::max(y - dy, 0), source.height - 1);
      std::memcpy(PixelAt(image, x, y), PixelAt(source, sx, sy), 3);
    }
  }
  return image;
}

void CopyBlock(const RgbImage& from, int fromX, int fromY, RgbImage& to, int toX, int toY,
               int size) {
  // Copies row by row, `size` pixels of three bytes each. Both blocks must lie inside their
  // images, and memcpy does not allow them to overlap.
  for (int j = 0; j < size; ++j)
    std::memcpy(PixelAt(to, toX, toY + j), PixelAt(from, fromX, fromY + j),
                static_cast<size_t>(size) * 3);
}

std::vector<RgbImage> PanningFrames(int count, int width, int height) {
  // Frame k is the window at (2k, k), so the scene needs room for the whole path. Four 96 x 64
  // frames get a 104 x 68 scene; frame 3 starts at (6, 3) and ends at column 101, row 66.
  const RgbImage scene = NoiseRgb(width + 2 * count, height + count, 77);
  std::vector<RgbImage> frames;
  for (int k = 0; k < count; ++k) {
    RgbImage frame = UniformRgb(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y)
      std::copy_n(&scene.pixels[((static_cast<size_t>(y) + k) * scene.width + 2 * k) * 3],
                  static_cast<size_t>(width) * 3,
                  &frame.pixels[static_cast<size_t>(y) * width * 3]);
    frames.push_back(frame);
  }
  return frames;
}

std::string TempPath(const std::string& name) { return TempFolderPath() + "/" + name; }

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> FilesBelow(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code error;
  // With an error_code, a missing folder gives false and no exception.
  if (!fs::is_directory(folder, error)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
  // Directory iteration has no specified order; sorting lets tests compare whole lists.
  std::sort(files.begin(), files.end());
  return files;
}

std::string WritePng(const std::string& name, const RgbImage& image) {
  const std::string path = TempPath(name);
  if (!write_png_rgb(path, image)) return std::string();
  return path;
}

std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = TempPath(name);
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string DeclaringPng(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  AppendBigEndian(header, width);
  AppendBigEndian(header, height);
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  AppendChunk(png, "IHDR", header);
  // compressBound gives the largest size needed; compress replaces it with the size used, and the
  // string is cut to that before it becomes a chunk. The 64 bytes inside are far short of, say,
  // 1000 x 1000 pixels, which need 1000 * 3001.
  uLongf size = compressBound(64);
  std::string compressed(size, '\0');
  const std::string row(64, '\0');
  compress(reinterpret_cast<Bytef*>(&compressed[0]), &size,
           reinterpret_cast<const Bytef*>(row.data()), row.size());
  compressed.resize(size);
  AppendChunk(png, "IDAT", compressed);
  AppendChunk(png, "IEND", "");
  return png;
}
