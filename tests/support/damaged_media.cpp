/*
 * Builds broken media as byte strings. PNG, JPEG and H.264 damage is done to freshly encoded
 * bytes, the Y4M stream is written by hand, and the Matroska gap is left to the encoder helper.
 * SplitPng drops the chunk checksums and JoinPng computes new ones, so an altered chunk still
 * looks whole from outside.
 */
#include "support/damaged_media.h"

#include <cstdint>

#include "support/clip_writer.h"

namespace {

struct PngChunk {
  std::string type;
  std::string data;
};

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // The bracket 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, which
    // applies the polynomial without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

uint32_t ReadBigEndian(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string BigEndian(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 3; i >= 0; --i, value >>= 8) bytes[static_cast<size_t>(i)] = static_cast<char>(value);
  return bytes;
}

std::vector<PngChunk> SplitPng(const std::string& png) {
  std::vector<PngChunk> chunks;
  // The signature takes 8 bytes. Length, type and checksum add 12 to a chunk's data, so an empty
  // IEND still passes the test with exactly 12 bytes left.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = ReadBigEndian(png, at);
    chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
    at += 12 + length;
  }
  return chunks;
}

// The chunks as a PNG file, each with its correct checksum.
std::string JoinPng(const std::vector<PngChunk>& chunks) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  for (const PngChunk& chunk : chunks)
    png += BigEndian(static_cast<uint32_t>(chunk.data.size())) + chunk.type + chunk.data +
           BigEndian(Crc32(chunk.type + chunk.data));
  return png;
}

std::string Png(int width, int height) {
  return EncodeSyntheticMedia({"image2pipe", "png", "rgb24", width, height, 1});
}

}  // namespace

std::string PngWithShortImageData() {
  std::vector<PngChunk> chunks = SplitPng(Png(16, 48));
  // The cut is made in the compressed bytes; JoinPng then writes the matching shorter length.
  for (PngChunk& chunk : chunks)
    if (chunk.type == "IDAT") chunk.data.resize(chunk.data.size() / 4);
  return JoinPng(chunks);
}

std::string PngWithBadChecksum() {
  std::string png = Png(16, 48);
  const size_t idat = png.find("IDAT");
  // The length lies just before the type and the checksum just after the data: IDAT at 37 with 100
  // data bytes puts it at 141.
  const size_t crc = idat + 4 + ReadBigEndian(png, idat - 4);
  png[crc] = static_cast<char>(png[crc] ^ 0x5A);
  return png;
}

std::string JpegCutInHalf() {
  const std::string jpeg = EncodeSyntheticMedia({"image2pipe", "mjpeg", "yuvj420p", 64, 48, 1});
  return jpeg.substr(0, jpeg.size() / 2);
}

std::string Y4mOfFrameLengths(const std::vector<size_t>& lengths) {
  std::string y4m = "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420jpeg\n";
  char luma = 40;
  // A full frame is 16 * 8 * 3 / 2 = 192 bytes. Lengths {192, 100} give 192 bytes of value 60,
  // then 100 of value 80.
  for (size_t length : lengths) y4m += "FRAME\n" + std::string(length, luma += 20);
  return y4m;
}

std::string MkvWithMissingFrame(int frames, int missing) {
  return EncodeSyntheticMedia({"matroska", "ffv1", "bgr0", 16, 8, frames, missing});
}

std::string PicturesChangingSize() { return Png(16, 16) + Png(16, 16) + Png(24, 16); }

namespace {

// Where each NAL unit's payload starts in an H.264 elementary stream: just
// past its start code (00 00 01, or 00 00 00 01).
std::vector<size_t> NalUnitStarts(const std::string& stream) {
  std::vector<size_t> starts;
  for (size_t at = 0; at + 3 < stream.size(); ++at)
    if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1) starts.push_back(at + 3);
  return starts;
}

}  // namespace

std::string H264WithGarbledPicture(int frames, int garbled) {
  SyntheticMedia media{"h264", "libx264", "yuv420p", 64, 48, frames};
  media.keyFrameInterval = frames;
  media.bFrames = 0;
  std::string stream = EncodeSyntheticMedia(media);
  int slices = 0;
  const std::vector<size_t> starts = NalUnitStarts(stream);
  for (size_t i = 0; i < starts.size(); ++i) {
    const int type = stream[starts[i]] & 0x1F;
    if (type != 1 && type != 5) continue;  // not a slice of a picture
    if (slices++ != garbled) continue;
    // Stops before the next unit's 00 00 01, which must survive for the later pictures to be
    // found: a next payload at 104 gives an end of 101.
    const size_t end = i + 1 < starts.size() ? starts[i + 1] - 3 : stream.size();
    // The slice header's first bytes stay: the decoder sees a picture
    // whose data makes no sense.
    for (size_t at = starts[i] + 2; at < end; ++at) stream[at] = static_cast<char>(0xFF);
    return stream;
  }
  // Reached when the stream holds no slice numbered `garbled`, as with an empty stream.
  return std::string();
}
