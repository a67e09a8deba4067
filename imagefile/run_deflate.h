// A fast zlib (RFC 1950/1951) encoder for filtered PNG rows: literals and
// runs of one repeated byte, each block with its own Huffman codes. It trades
// the search for distant repeats, which rarely pays on filtered pictures,
// for speed: several times zlib's fastest level, for files of about its size.
#ifndef QUENBY_IMAGEFILE_RUN_DEFLATE_H
#define QUENBY_IMAGEFILE_RUN_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class RunDeflate {
 public:
  // Receives the stream's bytes in order, in pieces; false stops the stream.
  using Sink = std::function<bool(const uint8_t* bytes, size_t size)>;

  // Bytes of input per block: each block gets Huffman codes of its own.
  static constexpr size_t kBlockBytes = 128 * 1024;

  explicit RunDeflate(Sink sink);

  // Adds input; false once the sink has refused bytes.
  bool Write(const uint8_t* data, size_t size);

  // Room for up to `wanted` bytes of input (at least 1), to be written in
  // place and then added by Commit(); null once the sink has refused bytes.
  uint8_t* Reserve(size_t wanted, size_t& room);
  void Commit(size_t size) { filled_ += size; }

  // Ends the stream (last block, Adler-32); false if the sink refused bytes.
  bool Finish();

 private:
  bool CompressBlock(bool last);
  void Tokenize(const uint8_t* data, size_t size, bool hasHistory);
  void PutStored(const uint8_t* data, size_t size, bool last);
  bool Emit();

  Sink sink_;
  // block_[0] holds the previous block's last byte, which a run may repeat.
  std::vector<uint8_t> block_;
  size_t filled_ = 0;
  bool hasHistory_ = false;
  bool failed_ = false;
  uint32_t adler_ = 1;
  // A literal byte (0..255) or a run of 256 + length - 3 bytes at distance 1,
  // in four parts of the block, each tokenized beside the others.
  static constexpr int kParts = 4;
  std::vector<uint16_t> tokens_;
  size_t partTokens_[kParts] = {};
  std::vector<uint64_t> repeats_;  // bit i: byte i of the block repeats byte i - 1
  size_t partOffset_[kParts] = {};
  std::vector<uint8_t> out_;
  uint8_t* cursor_ = nullptr;
  uint64_t bits_ = 0;
  int bitCount_ = 0;
  bool headerWritten_ = false;
};

// The whole zlib stream of `data`, for tests and benchmarks.
std::vector<uint8_t> run_deflate(const uint8_t* data, size_t size);

// Code lengths of a Huffman code for the n symbols' counts, none longer than
// `limit` bits (2^limit >= n); 0 for the symbols not counted. A single
// counted symbol gets 1 bit, and so does a second one, so that every code is
// complete.
std::vector<uint8_t> huffman_code_lengths(const uint32_t* counts, int n, int limit);

#endif  // QUENBY_IMAGEFILE_RUN_DEFLATE_H
