/*
 * Encodes packed RGB pictures, one after another, into an MP4, GIF or Matroska file through
 * FFmpeg. Open picks encoder and container from the format, sets up the codec, writes the header
 * and prepares one reusable frame. Write converts a picture into that frame's pixel layout, and
 * Finish flushes the encoder and ends the file; both refuse to run before the header is written or
 * after Finish has begun. Pictures and the final flush share one path, State::Encode, which sends
 * to the encoder and writes the packets it gives back. Problems come back as text, and an empty
 * string means success.
 */
#include "media/video_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

namespace {

// The text after the last dot, lower-cased, or empty when there is none. A dot before the last
// slash belongs to a directory, so "/runs.mp4/clip" has no extension, while "/runs/Clip.MP4" gives
// "mp4".
std::string LowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

std::string LibraryError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

const AVCodec* EncoderFor(VideoFormat format) {
  switch (format) {
    case VideoFormat::kMp4:
      if (const AVCodec* h264 = avcodec_find_encoder(AV_CODEC_ID_H264)) return h264;
      return avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    case VideoFormat::kGif: return avcodec_find_encoder(AV_CODEC_ID_GIF);
    case VideoFormat::kMkv: return avcodec_find_encoder(AV_CODEC_ID_FFV1);
    case VideoFormat::kNone: break;
  }
  return nullptr;
}

// Null for kNone, so Open deals with kNone before it joins this name into a message.
const char* MuxerFor(VideoFormat format) {
  switch (format) {
    case VideoFormat::kMp4: return "mp4";
    case VideoFormat::kGif: return "gif";
    case VideoFormat::kMkv: return "matroska";
    case VideoFormat::kNone: break;
  }
  return nullptr;
}

// A GIF's palette, made once from the first picture: the 64 colours of a
// cube of 4 levels, which keep the arrows' and legends' saturated colours,
// then the 192 colours the picture holds most at 5 bits a channel, which
// keep the shades of the dimmed image under them. The same for every frame,
// so that a flat area never flickers between palettes.
constexpr int kCubeLevels = 4;
constexpr int kBinBits = 5;
constexpr int kBins = 1 << (3 * kBinBits);

// Keeps the top 5 bits of each channel, red highest, giving an index from 0 to 32767. For (255,
// 128, 0) the parts are 31, 16 and 0, so the bin is 31 * 1024 + 16 * 32 = 32256.
int BinOf(const unsigned char* rgb) {
  return (rgb[0] >> (8 - kBinBits)) << (2 * kBinBits) | (rgb[1] >> (8 - kBinBits)) << kBinBits |
         rgb[2] >> (8 - kBinBits);
}

// The middle of a bin's range of one channel.
int BinMiddle(int bin, int channel) {
  const int value = bin >> ((2 - channel) * kBinBits) & ((1 << kBinBits) - 1);
  // The added half step puts the colour mid-range: part 16 covers the values 128 to 135 and gives
  // 128 + 4 = 132.
  return value << (8 - kBinBits) | 1 << (7 - kBinBits);
}

// Both tables are empty until the first GIF picture arrives; Write takes empty colours as the sign
// to build them.
struct GifPalette {
  std::vector<uint32_t> colours;   // 0xAARRGGBB, 256 of them
  std::vector<uint8_t> nearest;    // per bin, the index of the nearest colour
};

GifPalette MakeGifPalette(const unsigned char* rgb, int width, int height) {
  std::vector<int> red, green, blue;
  for (int r = 0; r < kCubeLevels; ++r)
    for (int g = 0; g < kCubeLevels; ++g)
      for (int b = 0; b < kCubeLevels; ++b) {
        // Four levels give 0, 85, 170 and 255, so pure black, white and the full primaries are
        // exact palette entries.
        red.push_back(r * 255 / (kCubeLevels - 1));
        green.push_back(g * 255 / (kCubeLevels - 1));
        blue.push_back(b * 255 / (kCubeLevels - 1));
      }
  std::vector<int64_t> counts(kBins, 0);
  const size_t pixels = static_cast<size_t>(width) * height;
  for (size_t p = 0; p < pixels; ++p) ++counts[static_cast<size_t>(BinOf(rgb + 3 * p))];
  std::vector<int> bins;
  for (int bin = 0; bin < kBins; ++bin)
    if (counts[static_cast<size_t>(bin)] > 0) bins.push_back(bin);
  // The cube fills 64 entries, which leaves 192 for the picture's own colours.
  const size_t room = 256 - red.size();
  const size_t taken = std::min(room, bins.size());
  // Only the leading entries are needed in order, so the rest stays unsorted. A picture with fewer
  // occupied bins than there is room for contributes all of them.
  std::partial_sort(bins.begin(), bins.begin() + static_cast<ptrdiff_t>(taken), bins.end(),
                    [&counts](int a, int b) {
                      return counts[static_cast<size_t>(a)] > counts[static_cast<size_t>(b)];
                    });
  for (size_t i = 0; i < taken; ++i) {
    red.push_back(BinMiddle(bins[i], 0));
    green.push_back(BinMiddle(bins[i], 1));
    blue.push_back(BinMiddle(bins[i], 2));
  }
  GifPalette palette;
  // Entries that no colour fills stay opaque black. A picture with 10 occupied bins uses entries 0
  // to 73, and as the search below stops at red.size(), no pixel is ever mapped to the others.
  palette.colours.assign(256, 0xFF000000u);
  for (size_t i = 0; i < red.size(); ++i)
    palette.colours[i] = 0xFF000000u | static_cast<uint32_t>(red[i]) << 16 |
                         static_cast<uint32_t>(green[i]) << 8 | static_cast<uint32_t>(blue[i]);
  palette.nearest.resize(kBins);
  // Solving the search once per bin turns the work per pixel in Write into a single table lookup.
  // Bins absent from the first picture are included, because later pictures may use them.
  for (int bin = 0; bin < kBins; ++bin) {
    const int r = BinMiddle(bin, 0), g = BinMiddle(bin, 1), b = BinMiddle(bin, 2);
    int best = 0;
    int bestDistance = INT32_MAX;
    for (size_t i = 0; i < red.size(); ++i) {
      // Green weighs most and blue least, as the eye sees them.
      const int distance = 3 * (red[i] - r) * (red[i] - r) + 4 * (green[i] - g) * (green[i] - g) +
                           2 * (blue[i] - b) * (blue[i] - b);
      // On equal distances the earlier entry stays, so a cube colour wins over a picture colour.
      if (distance < bestDistance) {
        bestDistance = distance;
        best = static_cast<int>(i);
      }
    }
    palette.nearest[static_cast<size_t>(bin)] = static_cast<uint8_t>(best);
  }
  return palette;
}

}  // namespace

VideoFormat VideoFormatOfPath(const std::string& path) {
  const std::string extension = LowerExtension(path);
  if (extension == "mp4") return VideoFormat::kMp4;
  if (extension == "gif") return VideoFormat::kGif;
  if (extension == "mkv") return VideoFormat::kMkv;
  return VideoFormat::kNone;
}

std::string VideoNameProblem(const std::string& path) {
  if (VideoFormatOfPath(path) != VideoFormat::kNone) return std::string();
  return path + ": a video's name ends in .mp4 (H.264), .gif or .mkv (FFV1, lossless)";
}

// Reports the encoder that would really be used: for MP4 the answer depends on whether this FFmpeg
// has an H.264 encoder. Empty when there is no encoder.
std::string VideoCodecName(VideoFormat format) {
  const AVCodec* codec = EncoderFor(format);
  return codec ? avcodec_get_name(codec->id) : std::string();
}

// Owns the FFmpeg objects of one video, except that the stream belongs to the format context and
// is freed with it. The pointers start null and the free calls accept null, so an Open that stops
// halfway is cleaned up by the same destructor.
struct VideoWriter::State {
  ~State() {
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    // Must come before the context holding pb is freed. After Finish has closed the file pb is
    // null, so it is not closed twice. A video dropped without Finish is closed here without its
    // trailer.
    if (format && format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
  }

  // Sends a picture (or null, to flush) and writes the packets that come back.
  std::string Encode(AVFrame* input) {
    int result = avcodec_send_frame(codec, input);
    if (result < 0) return "the encoder refused a picture: " + LibraryError(result);
    for (;;) {
      result = avcodec_receive_packet(codec, packet);
      // EAGAIN means the encoder wants another picture before it gives more, and EOF that a flush
      // is complete. Draining to this point each time leaves the encoder ready to accept the next
      // picture.
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return std::string();
      if (result < 0) return "the encoder failed: " + LibraryError(result);
      // The muxer may replace the stream's time base when the header is written, so times are
      // converted here. At 25 frames a second, picture 3 has time 3 in units of 1/25; in a stream
      // counting 1/1000 it becomes 120.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // Takes over the packet's data and leaves the packet blank, so the loop can reuse it without
      // an unref.
      result = av_interleaved_write_frame(format, packet);
      if (result < 0) return "cannot write the video: " + LibraryError(result);
    }
  }

  VideoFormat kind = VideoFormat::kNone;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  int width = 0;   // of the pictures given
  int height = 0;
  std::vector<unsigned char> padded;  // a picture of odd size, made even
  GifPalette palette;                 // from the first picture
  bool headerWritten = false;
  bool finished = false;
};

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

// A writer makes one video: state_ is set before the FFmpeg calls that can fail and Finish does
// not clear it, so a later Open on the same object is refused.
std::string VideoWriter::Open(const std::string& path, VideoFormat kind, int width, int height,
                              double frameRate) {
  if (state_) return "the video is open already";
  if (width <= 0 || height <= 0) return "a video needs pictures with pixels";
  const AVCodec* encoder = EncoderFor(kind);
  if (!encoder) {
    if (kind == VideoFormat::kNone) return VideoNameProblem(path);
    return std::string("this FFmpeg has no encoder for ") + MuxerFor(kind) + " videos";
  }
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.kind = kind;
  s.width = width;
  s.height = height;
  // Naming the muxer makes the given kind decide the container, whatever extension the path has.
  int result = avformat_alloc_output_context2(&s.format, nullptr, MuxerFor(kind), path.c_str());
  if (result < 0) return "cannot start the video: " + LibraryError(result);
  s.stream = avformat_new_stream(s.format, nullptr);
  s.codec = avcodec_alloc_context3(encoder);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.stream || !s.codec || !s.frame || !s.packet) return "not enough memory for the video";

  // 4:2:0 halves the colour planes, which needs even sizes: an odd width or
  // height gets one more column or row, a copy of the last, so that every
  // pixel of the picture is in the video and none is cut.
  const bool yuv = kind == VideoFormat::kMp4;
  // Rounds up to even: 7 becomes 8, and 8 stays 8.
  const int codedWidth = yuv ? (width + 1) / 2 * 2 : width;
  const int codedHeight = yuv ? (height + 1) / 2 * 2 : height;
  const AVPixelFormat pixels = kind == VideoFormat::kGif   ? AV_PIX_FMT_PAL8
                               : kind == VideoFormat::kMkv ? AV_PIX_FMT_BGR0  // RGB kept exactly
                                                           : AV_PIX_FMT_YUV420P;
  s.codec->width = codedWidth;
  s.codec->height = codedHeight;
  s.codec->pix_fmt = pixels;
  // The rate becomes a fraction, such as 29.97 to 2997/100, and its inverse is the length of one
  // picture, so timestamps can simply count pictures. Zero, negative and NaN rates fall back to
  // 25.
  const AVRational rate = av_d2q(frameRate > 0.0 ? frameRate : 25.0, 100000);
  s.codec->time_base = av_inv_q(rate);
  s.codec->framerate = rate;
  s.stream->time_base = s.codec->time_base;
  s.stream->avg_frame_rate = rate;
  // No dates or version strings: the same pictures give the same file.
  s.codec->flags |= AV_CODEC_FLAG_BITEXACT;
  s.format->flags |= AVFMT_FLAG_BITEXACT;
  // Such containers keep the codec's setup data in their own header, so the encoder must be told
  // before it is opened.
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  if (yuv) {
    // What the decoders assume for RGB turned into YUV by swscale.
    s.codec->colorspace = AVCOL_SPC_SMPTE170M;
    s.codec->color_range = AVCOL_RANGE_MPEG;
    if (encoder->id == AV_CODEC_ID_H264) {
      // The fastest preset, so that encoding keeps up with the search (a
      // 720p clip's video costs less than its run); the file is larger, and
      // the thin arrows and labels still come through at this quality.
      av_dict_set(&options, "preset", "ultrafast", 0);
      av_dict_set(&options, "crf", "18", 0);
    } else {
      s.codec->flags |= AV_CODEC_FLAG_QSCALE;
      // Without H.264, a fixed quantiser of 3 is asked for instead of a bit rate.
      s.codec->global_quality = FF_QP2LAMBDA * 3;
    }
  }
  if (kind == VideoFormat::kMkv) {
    // Lossless coding is the slow part: slices let two threads share a picture.
    av_dict_set(&options, "level", "3", 0);
    av_dict_set(&options, "slices", "4", 0);
    s.codec->thread_count = 2;
  }
  result = avcodec_open2(s.codec, encoder, &options);
  // avcodec_open2 leaves the options it did not recognise in the dictionary, so it is freed before
  // the result is tested, on success and failure alike.
  av_dict_free(&options);
  if (result < 0) return "cannot start the encoder: " + LibraryError(result);
  codecName_ = avcodec_get_name(encoder->id);
  // Has to follow avcodec_open2, which is what produces the setup data copied here for the header.
  result = avcodec_parameters_from_context(s.stream->codecpar, s.codec);
  if (result < 0) return "cannot start the video: " + LibraryError(result);
  // The file is created or truncated only now, so an encoder that fails to start leaves an
  // existing file as it was.
  result = avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (result < 0) return "cannot write " + path + ": " + LibraryError(result);
  result = avformat_write_header(s.format, nullptr);
  if (result < 0) return "cannot write the video's header: " + LibraryError(result);
  s.headerWritten = true;
  s.frame->format = pixels;
  s.frame->width = codedWidth;
  s.frame->height = codedHeight;
  // Needs the format and size set just above. Rows may be padded for alignment, which is why Write
  // steps by linesize rather than by width.
  result = av_frame_get_buffer(s.frame, 0);
  if (result < 0) return "not enough memory for the video: " + LibraryError(result);
  if (yuv) {
    s.scaler = sws_getContext(codedWidth, codedHeight, AV_PIX_FMT_RGB24, codedWidth, codedHeight,
                              AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s.scaler) return "cannot convert pictures for the video";
    if (codedWidth != width || codedHeight != height)
      s.padded.resize(static_cast<size_t>(codedWidth) * codedHeight * 3);
  }
  return std::string();
}

// Expects width * height * 3 bytes in the size given to Open, rows without padding.
std::string VideoWriter::Write(const unsigned char* rgb) {
  if (!state_ || !state_->headerWritten || state_->finished) return "the video is not open";
  if (!rgb) return "there is no picture to write";
  State& s = *state_;
  // The encoder may still hold a reference to the previous picture's buffer; this gives the frame
  // a buffer of its own, so that overwriting it cannot change a picture already sent.
  int result = av_frame_make_writable(s.frame);
  if (result < 0) return "not enough memory for the video: " + LibraryError(result);
  const size_t rowBytes = static_cast<size_t>(s.width) * 3;
  switch (s.kind) {
    case VideoFormat::kMkv:
      for (int y = 0; y < s.height; ++y) {
        const unsigned char* in = rgb + y * rowBytes;
        uint8_t* out = s.frame->data[0] + static_cast<ptrdiff_t>(y) * s.frame->linesize[0];
        for (int x = 0; x < s.width; ++x, in += 3, out += 4) {
          // BGR0 stores blue first and an unused fourth byte: (10, 20, 30) becomes 30, 20, 10, 0.
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
          out[3] = 0;
        }
      }
      break;
    case VideoFormat::kGif:
      if (s.palette.colours.empty()) s.palette = MakeGifPalette(rgb, s.width, s.height);
      for (int y = 0; y < s.height; ++y) {
        const unsigned char* in = rgb + y * rowBytes;
        uint8_t* out = s.frame->data[0] + static_cast<ptrdiff_t>(y) * s.frame->linesize[0];
        for (int x = 0; x < s.width; ++x, in += 3)
          out[x] = s.palette.nearest[static_cast<size_t>(BinOf(in))];
      }
      // A PAL8 frame carries its palette in the second plane, beside the indices in the first.
      std::memcpy(s.frame->data[1], s.palette.colours.data(), 256 * sizeof(uint32_t));
      break;
    default: {
      const unsigned char* source = rgb;
      int stride = static_cast<int>(rowBytes);
      // When both sizes are even, padded is empty and the caller's rows go to the scaler without a
      // copy.
      if (!s.padded.empty()) {
        const int codedWidth = s.codec->width;
        const size_t codedRow = static_cast<size_t>(codedWidth) * 3;
        for (int y = 0; y < s.codec->height; ++y) {
          // A 5 by 3 picture is coded as 6 by 4: row 3 repeats row 2, and in each row the 3 bytes
          // at offset 12, the fifth pixel, are copied to offset 15.
          const unsigned char* in = rgb + std::min(y, s.height - 1) * rowBytes;
          unsigned char* out = s.padded.data() + y * codedRow;
          std::memcpy(out, in, rowBytes);
          if (codedWidth != s.width) std::memcpy(out + rowBytes, in + rowBytes - 3, 3);
        }
        source = s.padded.data();
        stride = static_cast<int>(codedRow);
      }
      const uint8_t* planes[1] = {source};
      const int strides[1] = {stride};
      sws_scale(s.scaler, planes, strides, 0, s.codec->height, s.frame->data, s.frame->linesize);
      break;
    }
  }
  s.frame->pts = frames_;
  const std::string problem = s.Encode(s.frame);
  // A picture that failed is not counted, so its timestamp is not used up.
  if (problem.empty()) ++frames_;
  return problem;
}

std::string VideoWriter::Finish() {
  if (!state_ || !state_->headerWritten || state_->finished) return "the video is not open";
  State& s = *state_;
  // Set before the flush because an encoder takes no more pictures after it: even when Finish
  // fails, later calls to Write and Finish are refused.
  s.finished = true;
  // Encoders may hold pictures back, so the last packets come out only now, and they must be in
  // the file before the trailer.
  std::string problem = s.Encode(nullptr);
  if (!problem.empty()) return problem;
  int result = av_write_trailer(s.format);
  if (result < 0) return "cannot end the video: " + LibraryError(result);
  // Closing writes out what is still buffered, so an error such as a full disk may first show
  // here.
  result = avio_closep(&s.format->pb);
  if (result < 0) return "cannot write the video: " + LibraryError(result);
  return std::string();
}
