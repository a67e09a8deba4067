#include "imagefile/run_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kLiteralLengthSymbols = 286;
constexpr int kDistanceSymbols = 30;
constexpr int kCodeLengthSymbols = 19;
constexpr int kEndOfBlock = 256;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxCodeLengthCodeBits = 7;
constexpr size_t kMinRun = 3;
constexpr size_t kMaxRun = 258;
constexpr size_t kMaxStored = 65535;

// The match lengths' symbols (257 + index), their base and extra bits.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                  15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which a dynamic block's header lists the code length code.
constexpr std::array<uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Index into kLengthBase of each match length 0..258 (3 up are used).
const std::array<uint8_t, kMaxRun + 1>& LengthIndex() {
  static const std::array<uint8_t, kMaxRun + 1> table = [] {
    std::array<uint8_t, kMaxRun + 1> t{};
    uint8_t k = 0;
    for (size_t length = kMinRun; length <= kMaxRun; ++length) {
      while (k + 1u < kLengthBase.size() && kLengthBase[k + 1] <= length) ++k;
      t[length] = k;
    }
    return t;
  }();
  return table;
}

// Bits go out least significant first, 64 at a time; Put() may add up to 56
// bits after a Flush().
struct BitWriter {
  uint64_t bits = 0;
  int count = 0;
  uint8_t* cursor = nullptr;

  void Put(uint64_t code, int length) {
    bits |= code << count;
    count += length;
  }
  // Writes the whole bytes (count stays below 64, so at most 7); needs 8
  // bytes of room at the cursor.
  void Flush() {
    std::memcpy(cursor, &bits, 8);  // little-endian machines only, as x86 and ARM
    const int bytes = count >> 3;
    cursor += bytes;
    bits >>= 8 * bytes;
    count &= 7;
  }
  void AlignToByte() {
    if (count & 7) count += 8 - (count & 7);
    Flush();
  }
};

uint32_t Reversed(uint32_t code, int length) {
  uint32_t result = 0;
  for (int i = 0; i < length; ++i, code >>= 1) result = (result << 1) | (code & 1);
  return result;
}

// Canonical codes from lengths, bit-reversed to go out least significant bit
// first.
void CanonicalCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  int perLength[kMaxCodeBits + 1] = {};
  for (int s = 0; s < n; ++s) ++perLength[lengths[s]];
  perLength[0] = 0;
  uint32_t next[kMaxCodeBits + 2] = {};
  uint32_t code = 0;
  for (int length = 1; length <= kMaxCodeBits; ++length) {
    code = (code + perLength[length - 1]) << 1;
    next[length] = code;
  }
  for (int s = 0; s < n; ++s)
    codes[s] = lengths[s] ? static_cast<uint16_t>(Reversed(next[lengths[s]]++, lengths[s])) : 0;
}

// Moves leaves deeper than `limit` up, keeping the tree full: two leaves at
// the deepest level leave it, one takes their parent's place, and a leaf at
// the deepest level with room above the limit becomes the parent of itself
// and the other (the adjustment of JPEG's Annex K.3). Needs 2^limit >= leaves.
void LimitDepths(std::vector<int>& perDepth, int limit) {
  for (int depth = static_cast<int>(perDepth.size()) - 1; depth > limit; --depth) {
    while (perDepth[depth] > 0) {
      int shallower = depth - 2;
      while (perDepth[shallower] == 0) --shallower;
      perDepth[depth] -= 2;
      perDepth[depth - 1] += 1;
      perDepth[shallower + 1] += 2;
      perDepth[shallower] -= 1;
    }
  }
  perDepth.resize(std::min<size_t>(perDepth.size(), limit + 1));
}

}  // namespace

std::vector<uint8_t> huffman_code_lengths(const uint32_t* counts, int n, int limit) {
  std::vector<uint8_t> lengths(n, 0);
  // The counted symbols by count, then symbol: one key each, sorted.
  std::vector<uint64_t> keys;
  for (int s = 0; s < n; ++s)
    if (counts[s] != 0) keys.push_back(uint64_t{counts[s]} << 16 | static_cast<uint64_t>(s));
  if (keys.size() <= 1) {
    // One code of one bit is incomplete; a second symbol completes it.
    const int first = keys.empty() ? 0 : static_cast<int>(keys[0] & 0xFFFF);
    lengths[first] = 1;
    if (n > 1) lengths[first == 0 ? 1 : 0] = 1;
    return lengths;
  }
  std::sort(keys.begin(), keys.end());
  std::vector<int> order(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) order[k] = static_cast<int>(keys[k] & 0xFFFF);
  // Two queues: the leaves by weight, and the inner nodes, made in order of
  // weight.
  const int leaves = static_cast<int>(order.size());
  std::vector<uint64_t> weight(2 * leaves - 1);
  std::vector<int> parent(2 * leaves - 1, 0);
  for (int i = 0; i < leaves; ++i) weight[i] = counts[order[i]];
  int nextLeaf = 0;
  int nextInner = leaves;
  for (int node = leaves; node < 2 * leaves - 1; ++node) {
    const auto lightest = [&] {
      if (nextLeaf < leaves && (nextInner >= node || weight[nextLeaf] <= weight[nextInner]))
        return nextLeaf++;
      return nextInner++;
    };
    const int a = lightest();
    const int b = lightest();
    weight[node] = weight[a] + weight[b];
    parent[a] = parent[b] = node;
  }
  std::vector<int> depth(2 * leaves - 1, 0);
  std::vector<int> perDepth(leaves, 0);
  for (int node = 2 * leaves - 3; node >= 0; --node) {
    depth[node] = depth[parent[node]] + 1;
    if (node < leaves) ++perDepth[depth[node]];
  }
  while (perDepth.back() == 0) perDepth.pop_back();
  LimitDepths(perDepth, limit);
  // The lightest leaves take the longest codes.
  int leaf = 0;
  for (int length = static_cast<int>(perDepth.size()) - 1; length >= 1; --length)
    for (int k = 0; k < perDepth[length]; ++k) lengths[order[leaf++]] = static_cast<uint8_t>(length);
  return lengths;
}

RunDeflate::RunDeflate(Sink sink)
    : sink_(std::move(sink)),
      block_(kBlockBytes + 1),
      tokens_(kBlockBytes + 16),
      repeats_(kBlockBytes / 64 + 2),
      out_(kBlockBytes + 4096) {}

uint8_t* RunDeflate::Reserve(size_t wanted, size_t& room) {
  if (failed_ || (filled_ == kBlockBytes && !CompressBlock(false))) return nullptr;
  room = std::min(wanted, kBlockBytes - filled_);
  return block_.data() + 1 + filled_;
}

bool RunDeflate::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t room = 0;
    uint8_t* at = Reserve(size, room);
    if (!at) return false;
    std::memcpy(at, data, room);
    Commit(room);
    data += room;
    size -= room;
  }
  return !failed_;
}

bool RunDeflate::Finish() {
  if (failed_ || !CompressBlock(true)) return false;
  BitWriter writer{bits_, bitCount_, out_.data()};
  writer.AlignToByte();
  for (int shift = 24; shift >= 0; shift -= 8) {
    writer.Put((adler_ >> shift) & 0xFF, 8);
    writer.Flush();
  }
  bits_ = 0;
  bitCount_ = 0;
  cursor_ = writer.cursor;
  return Emit();
}

bool RunDeflate::Emit() {
  const size_t size = static_cast<size_t>(cursor_ - out_.data());
  if (size > 0 && !sink_(out_.data(), size)) failed_ = true;
  cursor_ = out_.data();
  return !failed_;
}

namespace {

// The first index from `i` whose byte is not `value`, or `size`.
size_t RunEnd(const uint8_t* data, size_t i, size_t size, uint8_t value) {
#if defined(__SSE2__)
  const __m128i repeated = _mm_set1_epi8(static_cast<char>(value));
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, repeated)));
    if (equal != 0xFFFF) return i + __builtin_ctz(~equal);
  }
#endif
  while (i < size && data[i] == value) ++i;
  return i;
}

void PutSixteenLiterals(const uint8_t* data, uint16_t* tokens) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tokens), _mm_unpacklo_epi8(bytes, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tokens + 8), _mm_unpackhi_epi8(bytes, zero));
#else
  for (int k = 0; k < 16; ++k) tokens[k] = data[k];
#endif
}

// Bit i of `words` (from words[0]'s lowest): data[i] equals data[i - 1].
// words needs (size + 63) / 64 + 1 entries; the last is zero.
void MarkRepeats(const uint8_t* data, size_t size, bool hasHistory, uint64_t* words) {
  const size_t count = (size + 63) / 64;
  for (size_t w = 0; w < count; ++w) {
    const size_t base = 64 * w;
    // Without history there is no byte before the first to read.
    const size_t from = base == 0 && !hasHistory ? 1 : base;
    uint64_t bits = 0;
#if defined(__SSE2__)
    if (from == base && base + 64 <= size) {
      for (int k = 0; k < 4; ++k) {
        const uint8_t* at = data + base + 16 * k;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
        bits |= static_cast<uint64_t>(static_cast<uint32_t>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, before))))
                << (16 * k);
      }
      words[w] = bits;
      continue;
    }
#endif
    for (size_t i = from; i < std::min(size, base + 64); ++i) {
      const uint8_t* at = data + i;
      bits |= static_cast<uint64_t>(at[0] == at[-1]) << (i - base);
    }
    words[w] = bits;
  }
  words[count] = 0;
}

// Splits bytes into literals and runs at distance 1. Each step takes the
// literals before the first run start among the next 32 positions (all 32
// when none starts), then a run there of up to 31 bytes without a branch;
// only longer runs take a loop. A step waits on the one before, so that four
// tokenizers stepped in turn keep the processor busy.
struct Tokenizer {
  const uint8_t* data;
  const uint64_t* repeats;  // from MarkRepeats()
  size_t i;
  size_t end;
  uint16_t* tokens;  // room for end - i tokens
  size_t count = 0;

  // 64 bits of `repeats` from bit i on.
  uint64_t RepeatsFrom(size_t at) const {
    const size_t word = at >> 6;
    const unsigned shift = at & 63;
    return repeats[word] >> shift | (repeats[word + 1] << 1) << (63 - shift);
  }

  bool CanStep() const { return i + 64 <= end; }

  void Step() {
    const uint64_t repeated = RepeatsFrom(i);
    PutSixteenLiterals(data + i, tokens + count);
    PutSixteenLiterals(data + i + 16, tokens + count + 16);
    const uint64_t starts = repeated & (repeated >> 1) & (repeated >> 2);
    const unsigned literals = __builtin_ctzll(starts | uint64_t{1} << 32);
    count += literals;
    i += literals;
    // Zeros come in from the top, so that the run stops within the 64 bits.
    size_t length = __builtin_ctzll(~(repeated >> literals) | uint64_t{1} << 63);
    if (length >= 32) {
      length = RunEnd(data, i + length, end, (data + i)[-1]) - i;
      for (; length > kMaxRun; length -= kMaxRun, i += kMaxRun)
        tokens[count++] = 256 + kMaxRun - kMinRun;
      if (length < kMinRun) return;  // the next step takes them as literals
    }
    const bool run = length >= kMinRun;
    tokens[count] = static_cast<uint16_t>(256 + length - kMinRun);
    count += run;
    i += run ? length : 0;
  }

  // The last 63 bytes or fewer, byte by byte.
  void Finish() {
    while (i < end) {
      size_t length = 0;
      while (i + length < end && (RepeatsFrom(i + length) & 1)) ++length;
      if (length < kMinRun) {
        tokens[count++] = data[i++];
        continue;
      }
      i += length;
      for (; length > kMaxRun; length -= kMaxRun) tokens[count++] = 256 + kMaxRun - kMinRun;
      if (length >= kMinRun) {
        tokens[count++] = static_cast<uint16_t>(256 + length - kMinRun);
      } else {
        for (size_t k = length; k > 0; --k) tokens[count++] = data[i - k];
      }
    }
  }
};

}  // namespace

// The block as literals and runs at distance 1, in kParts parts of tokens_.
void RunDeflate::Tokenize(const uint8_t* data, size_t size, bool hasHistory) {
  MarkRepeats(data, size, hasHistory, repeats_.data());
  Tokenizer parts[kParts];
  for (int k = 0; k < kParts; ++k) {
    const size_t begin = size * k / kParts;
    partOffset_[k] = begin;
    parts[k] = {data, repeats_.data(), begin, size * (k + 1) / kParts, tokens_.data() + begin};
  }
  while (parts[0].CanStep() && parts[1].CanStep() && parts[2].CanStep() && parts[3].CanStep()) {
    parts[0].Step();
    parts[1].Step();
    parts[2].Step();
    parts[3].Step();
  }
  for (int k = 0; k < kParts; ++k) {
    while (parts[k].CanStep()) parts[k].Step();
    parts[k].Finish();
    partTokens_[k] = parts[k].count;
  }
}

void RunDeflate::PutStored(const uint8_t* data, size_t size, bool last) {
  BitWriter writer{bits_, bitCount_, cursor_};
  do {
    const size_t piece = std::min(size, kMaxStored);
    writer.Put(last && piece == size ? 1 : 0, 3);  // BFINAL, BTYPE 00
    writer.AlignToByte();
    writer.Put(piece | (static_cast<uint64_t>(piece ^ 0xFFFF) << 16), 32);
    writer.Flush();
    std::memcpy(writer.cursor, data, piece);
    writer.cursor += piece;
    data += piece;
    size -= piece;
  } while (size > 0);
  bits_ = writer.bits;
  bitCount_ = writer.count;
  cursor_ = writer.cursor;
}

namespace {

// A run-length coded list of code lengths, in the code length alphabet.
struct CodeLengthToken {
  uint8_t symbol;
  uint8_t extra;
};

std::vector<CodeLengthToken> CodeLengthTokens(const uint8_t* lengths, size_t n) {
  std::vector<CodeLengthToken> tokens;
  for (size_t i = 0; i < n;) {
    const uint8_t value = lengths[i];
    size_t run = 1;
    while (i + run < n && lengths[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      for (; run >= 11; run -= std::min<size_t>(run, 138))
        tokens.push_back({18, static_cast<uint8_t>(std::min<size_t>(run, 138) - 11)});
      if (run >= 3) {
        tokens.push_back({17, static_cast<uint8_t>(run - 3)});
        run = 0;
      }
      for (; run > 0; --run) tokens.push_back({0, 0});
      continue;
    }
    tokens.push_back({value, 0});
    --run;
    for (; run >= 3; run -= std::min<size_t>(run, 6))
      tokens.push_back({16, static_cast<uint8_t>(std::min<size_t>(run, 6) - 3)});
    for (; run > 0; --run) tokens.push_back({value, 0});
  }
  return tokens;
}

constexpr int ExtraBitsOfCodeLengthSymbol(int symbol) {
  return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0;
}

// A dynamic block's codes and header, with its size in bits.
struct DynamicCodes {
  std::vector<uint8_t> literalLengths;   // literals, end of block, lengths
  std::vector<uint8_t> distanceLengths;
  uint16_t literalCodes[kLiteralLengthSymbols];
  uint16_t distanceCodes[kDistanceSymbols];
  std::vector<uint8_t> codeLengthLengths;
  uint16_t codeLengthCodes[kCodeLengthSymbols];
  std::vector<CodeLengthToken> tokens;
  int literalCount = 257;
  int distanceCount = 1;
  int codeLengthCount = 4;
  uint64_t bits = 0;
};

void BuildDynamicCodes(const uint32_t* literalCounts, const uint32_t* distanceCounts,
                       DynamicCodes& codes) {
  codes.literalLengths = huffman_code_lengths(literalCounts, kLiteralLengthSymbols, kMaxCodeBits);
  codes.distanceLengths = huffman_code_lengths(distanceCounts, kDistanceSymbols, kMaxCodeBits);
  CanonicalCodes(codes.literalLengths.data(), kLiteralLengthSymbols, codes.literalCodes);
  CanonicalCodes(codes.distanceLengths.data(), kDistanceSymbols, codes.distanceCodes);
  codes.literalCount = kLiteralLengthSymbols;
  while (codes.literalCount > 257 && codes.literalLengths[codes.literalCount - 1] == 0)
    --codes.literalCount;
  codes.distanceCount = kDistanceSymbols;
  while (codes.distanceCount > 1 && codes.distanceLengths[codes.distanceCount - 1] == 0)
    --codes.distanceCount;
  std::vector<uint8_t> all(codes.literalLengths.begin(),
                           codes.literalLengths.begin() + codes.literalCount);
  all.insert(all.end(), codes.distanceLengths.begin(),
             codes.distanceLengths.begin() + codes.distanceCount);
  codes.tokens = CodeLengthTokens(all.data(), all.size());
  uint32_t tokenCounts[kCodeLengthSymbols] = {};
  for (const CodeLengthToken& token : codes.tokens) ++tokenCounts[token.symbol];
  codes.codeLengthLengths =
      huffman_code_lengths(tokenCounts, kCodeLengthSymbols, kMaxCodeLengthCodeBits);
  CanonicalCodes(codes.codeLengthLengths.data(), kCodeLengthSymbols, codes.codeLengthCodes);
  codes.codeLengthCount = kCodeLengthSymbols;
  while (codes.codeLengthCount > 4 &&
         codes.codeLengthLengths[kCodeLengthOrder[codes.codeLengthCount - 1]] == 0)
    --codes.codeLengthCount;

  uint64_t bits = 3 + 5 + 5 + 4 + 3 * codes.codeLengthCount;
  for (const CodeLengthToken& token : codes.tokens)
    bits += codes.codeLengthLengths[token.symbol] + ExtraBitsOfCodeLengthSymbol(token.symbol);
  for (int s = 0; s < kLiteralLengthSymbols; ++s) {
    const int extra = s > kEndOfBlock ? kLengthExtra[s - 257] : 0;
    bits += static_cast<uint64_t>(literalCounts[s]) * (codes.literalLengths[s] + extra);
  }
  for (int s = 0; s < kDistanceSymbols; ++s)
    bits += static_cast<uint64_t>(distanceCounts[s]) * codes.distanceLengths[s];
  codes.bits = bits;
}

void PutHeader(BitWriter& writer, const DynamicCodes& codes, bool last) {
  writer.Put(last ? 1 : 0, 1);
  writer.Put(2, 2);  // dynamic Huffman codes
  writer.Put(codes.literalCount - 257, 5);
  writer.Put(codes.distanceCount - 1, 5);
  writer.Put(codes.codeLengthCount - 4, 4);
  writer.Flush();
  for (int k = 0; k < codes.codeLengthCount; ++k) {
    writer.Put(codes.codeLengthLengths[kCodeLengthOrder[k]], 3);
    writer.Flush();
  }
  for (const CodeLengthToken& token : codes.tokens) {
    writer.Put(codes.codeLengthCodes[token.symbol], codes.codeLengthLengths[token.symbol]);
    writer.Put(token.extra, ExtraBitsOfCodeLengthSymbol(token.symbol));
    writer.Flush();
  }
}

// Each token's code with its length in bits 56..63; as many to a flush as
// the longest code lets fit in 56 bits.
void PutTokens(BitWriter& writer, const uint64_t* table, const uint16_t* tokens, size_t count,
               int longestCode) {
  constexpr uint64_t kCodeBits = (uint64_t{1} << 56) - 1;
  BitWriter w = writer;
  const auto put = [&w, table](uint16_t token) {
    const uint64_t entry = table[token];
    w.Put(entry & kCodeBits, static_cast<int>(entry >> 56));
  };
  size_t i = 0;
  if (3 * longestCode <= 56) {
    for (; i + 3 <= count; i += 3) {
      put(tokens[i]);
      put(tokens[i + 1]);
      put(tokens[i + 2]);
      w.Flush();
    }
  } else if (2 * longestCode <= 56) {
    for (; i + 2 <= count; i += 2) {
      put(tokens[i]);
      put(tokens[i + 1]);
      w.Flush();
    }
  }
  for (; i < count; ++i) {
    put(tokens[i]);
    w.Flush();
  }
  writer = w;
}

}  // namespace

bool RunDeflate::CompressBlock(bool last) {
  const uint8_t* data = block_.data() + 1;
  const size_t size = filled_;
  adler_ = libdeflate_adler32(adler_, data, size);
  cursor_ = out_.data();
  if (!headerWritten_) {
    BitWriter writer{bits_, bitCount_, cursor_};
    writer.Put(0x0178, 16);  // deflate, 32 KB window, fastest level, no dictionary
    writer.Flush();
    bits_ = writer.bits;
    bitCount_ = writer.count;
    cursor_ = writer.cursor;
    headerWritten_ = true;
  }
  Tokenize(data, size, hasHistory_);

  // Counted in four tables, so that repeated tokens do not wait on each other.
  uint32_t tokenCounts[4][512] = {};
  for (int part = 0; part < kParts; ++part) {
    const uint16_t* tokens = tokens_.data() + partOffset_[part];
    const size_t count = partTokens_[part];
    size_t t = 0;
    for (; t + 4 <= count; t += 4) {
      ++tokenCounts[0][tokens[t]];
      ++tokenCounts[1][tokens[t + 1]];
      ++tokenCounts[2][tokens[t + 2]];
      ++tokenCounts[3][tokens[t + 3]];
    }
    for (; t < count; ++t) ++tokenCounts[0][tokens[t]];
  }
  uint32_t literalCounts[kLiteralLengthSymbols] = {};
  uint32_t distanceCounts[kDistanceSymbols] = {};
  const auto& lengthIndex = LengthIndex();
  for (int token = 0; token < 512; ++token) {
    const uint32_t n = tokenCounts[0][token] + tokenCounts[1][token] + tokenCounts[2][token] +
                       tokenCounts[3][token];
    if (token < 256) {
      literalCounts[token] = n;
    } else if (token < 256 + static_cast<int>(kMaxRun - kMinRun) + 1) {
      literalCounts[257 + lengthIndex[token - 256 + kMinRun]] += n;
      distanceCounts[0] += n;  // distance 1
    }
  }
  literalCounts[kEndOfBlock] = 1;

  DynamicCodes codes;
  BuildDynamicCodes(literalCounts, distanceCounts, codes);
  const uint64_t pieces = std::max<uint64_t>(1, (size + kMaxStored - 1) / kMaxStored);
  const uint64_t storedBits = pieces * (3 + 7 + 32) + 8 * static_cast<uint64_t>(size);
  if (codes.bits >= storedBits) {
    PutStored(data, size, last);
  } else {
    BitWriter writer{bits_, bitCount_, cursor_};
    PutHeader(writer, codes, last);
    // Each token's code: a literal's, or a run length's with its extra bits
    // and the code of distance 1.
    uint64_t table[512] = {};
    int longestCode = 0;
    for (int b = 0; b < 256; ++b) {
      table[b] = codes.literalCodes[b] | static_cast<uint64_t>(codes.literalLengths[b]) << 56;
      longestCode = std::max<int>(longestCode, codes.literalLengths[b]);
    }
    for (size_t length = kMinRun; length <= kMaxRun; ++length) {
      const int k = lengthIndex[length];
      const int symbolBits = codes.literalLengths[257 + k];
      const int bits = symbolBits + kLengthExtra[k] + codes.distanceLengths[0];
      table[256 + length - kMinRun] =
          codes.literalCodes[257 + k] |
          static_cast<uint64_t>(length - kLengthBase[k]) << symbolBits |
          static_cast<uint64_t>(codes.distanceCodes[0]) << (symbolBits + kLengthExtra[k]) |
          static_cast<uint64_t>(bits) << 56;
      if (literalCounts[257 + k] > 0) longestCode = std::max(longestCode, bits);
    }
    for (int part = 0; part < kParts; ++part)
      PutTokens(writer, table, tokens_.data() + partOffset_[part], partTokens_[part], longestCode);
    writer.Put(codes.literalCodes[kEndOfBlock], codes.literalLengths[kEndOfBlock]);
    writer.Flush();
    bits_ = writer.bits;
    bitCount_ = writer.count;
    cursor_ = writer.cursor;
  }
  if (size > 0) block_[0] = data[size - 1];
  hasHistory_ = hasHistory_ || size > 0;
  filled_ = 0;
  return Emit();
}

std::vector<uint8_t> run_deflate(const uint8_t* data, size_t size) {
  std::vector<uint8_t> stream;
  RunDeflate deflate([&stream](const uint8_t* bytes, size_t n) {
    stream.insert(stream.end(), bytes, bytes + n);
    return true;
  });
  deflate.Write(data, size);
  deflate.Finish();
  return stream;
}
