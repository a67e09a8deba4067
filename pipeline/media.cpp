#include "pipeline/media.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

const int kIoBufferBytes = 1 << 16;

// The libraries would print their own diagnostics; the callers report ours.
void QuietLibraries() {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
}

bool EndsWithIgnoringCase(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  return std::equal(end.rbegin(), end.rend(), text.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

MediaFailure OpenForReading(const std::string& path, std::FILE*& file) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return errno == EACCES ? MediaFailure::kPermission
                                                                 : MediaFailure::kMissing;
  if (S_ISDIR(status.st_mode)) return MediaFailure::kNotDecodable;
  file = std::fopen(path.c_str(), "rb");
  if (file) return MediaFailure::kNone;
  return errno == EACCES || errno == EPERM ? MediaFailure::kPermission : MediaFailure::kMissing;
}

uint32_t BigEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t LittleEndian(const unsigned char* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

int ClampToInt(int64_t value) {
  if (value < 0) value = -value;
  return static_cast<int>(std::min<int64_t>(value, INT32_MAX));
}

// The size a PNG, BMP or GIF header declares. FFmpeg's decoders refuse sizes
// past a limit of their own without telling them, so these common formats
// are read here first; others tell their size to AllocateFrame.
bool PeekDeclaredSize(std::FILE* file, int& width, int& height) {
  unsigned char header[32] = {};
  const size_t length = std::fread(header, 1, sizeof header, file);
  std::rewind(file);
  if (length >= 24 && std::memcmp(header, "\x89PNG\r\n\x1a\n", 8) == 0 &&
      std::memcmp(header + 12, "IHDR", 4) == 0) {
    width = ClampToInt(BigEndian32(header + 16));
    height = ClampToInt(BigEndian32(header + 20));
    return true;
  }
  if (length >= 26 && header[0] == 'B' && header[1] == 'M' && LittleEndian(header + 14, 4) >= 40) {
    width = ClampToInt(static_cast<int32_t>(LittleEndian(header + 18, 4)));
    height = ClampToInt(static_cast<int32_t>(LittleEndian(header + 22, 4)));  // negative: top-down
    return true;
  }
  if (length >= 10 && std::memcmp(header, "GIF8", 4) == 0) {
    width = static_cast<int>(LittleEndian(header + 6, 2));
    height = static_cast<int>(LittleEndian(header + 8, 2));
    return true;
  }
  return false;
}

// Measured by seeking rather than from the file's status, so that a stream
// over memory, which has no file descriptor, tells its length too.
int64_t StreamLength(std::FILE* file) {
  const off_t position = ::ftello(file);
  if (position < 0 || ::fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t length = ::ftello(file);
  if (::fseeko(file, position, SEEK_SET) != 0) return -1;
  return static_cast<int64_t>(length);
}

int ReadPacket(void* opaque, uint8_t* buffer, int size) {
  const size_t read = std::fread(buffer, 1, static_cast<size_t>(size), static_cast<std::FILE*>(opaque));
  return read == 0 ? AVERROR_EOF : static_cast<int>(read);
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
  std::FILE* file = static_cast<std::FILE*>(opaque);
  if (whence & AVSEEK_SIZE) return StreamLength(file);
  if (::fseeko(file, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0) return -1;
  return static_cast<int64_t>(::ftello(file));
}

int SwscaleColourSpace(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_DEFAULT;  // BT.601, also for unspecified
  }
}

// Bytes per pixel and whether it is grey, for 16-bit big-endian formats
// (16-bit PNGs); 0 for any other format.
int SixteenBitLayout(AVPixelFormat format, bool& grey) {
  grey = format == AV_PIX_FMT_GRAY16BE || format == AV_PIX_FMT_YA16BE;
  switch (format) {
    case AV_PIX_FMT_RGB48BE: return 6;
    case AV_PIX_FMT_RGBA64BE: return 8;
    case AV_PIX_FMT_GRAY16BE: return 2;
    case AV_PIX_FMT_YA16BE: return 4;
    default: return 0;
  }
}

// 16-bit samples keep their high byte, as libpng's strip does, where the
// scaler would round.
bool KeepHighBytes(const AVFrame* frame, RgbFrame& image) {
  bool grey = false;
  const int pixelBytes = SixteenBitLayout(static_cast<AVPixelFormat>(frame->format), grey);
  if (pixelBytes == 0) return false;
  unsigned char* out = image.pixels.data();
  for (int y = 0; y < frame->height; ++y) {
    const uint8_t* in = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
    for (int x = 0; x < frame->width; ++x, in += pixelBytes, out += 3) {
      out[0] = in[0];
      out[1] = grey ? in[0] : in[2];
      out[2] = grey ? in[0] : in[4];
    }
  }
  return true;
}

// Any decoded picture to packed RGB; bit-exact flags give the same bytes on
// every machine.
bool ScaleToRgb(const AVFrame* frame, RgbFrame& image) {
  image.width = frame->width;
  image.height = frame->height;
  image.pixels.assign(static_cast<size_t>(frame->width) * frame->height * 3, 0);
  if (KeepHighBytes(frame, image)) return true;
  const AVPixelFormat format = static_cast<AVPixelFormat>(frame->format);
  SwsContext* scaler = sws_getContext(frame->width, frame->height, format, frame->width,
                                      frame->height, AV_PIX_FMT_RGB24,
                                      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT |
                                          SWS_BITEXACT,
                                      nullptr, nullptr, nullptr);
  if (!scaler) return false;
  const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  int* ignoredTable = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  // Pixel formats that are full range by nature (yuvj, grey) keep their own setting.
  if (sws_getColorspaceDetails(scaler, &ignoredTable, &srcRange, &ignoredTable, &dstRange,
                               &brightness, &contrast, &saturation) >= 0) {
    sws_setColorspaceDetails(scaler, sws_getCoefficients(SwscaleColourSpace(frame->colorspace)),
                             srcRange || fullRange, sws_getCoefficients(SWS_CS_DEFAULT), dstRange,
                             brightness, contrast, saturation);
  }
  uint8_t* destination[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
  int destinationStride[4] = {frame->width * 3, 0, 0, 0};
  const int rows = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, destination,
                             destinationStride);
  sws_freeContext(scaler);
  return rows == frame->height;
}

// ScaleToRgb, but a picture it cannot convert leaves `image` empty rather
// than sized and partly written.
bool ConvertToRgb(const AVFrame* frame, RgbFrame& image) {
  if (ScaleToRgb(frame, image)) return true;
  image = RgbFrame();
  return false;
}

}  // namespace

// One open file and its first video stream's decoder.
class MediaDecoder {
 public:
  ~MediaDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
    if (file_) std::fclose(file_);
  }

  MediaFailure Open(const std::string& path, const ClipOptions& options, const SizeCheck& admit) {
    const MediaFailure opened = OpenForReading(path, file_);
    if (opened != MediaFailure::kNone) return opened;
    return OpenStream(IsRawYuvPath(path), options, admit);
  }

  // The bytes themselves as the file: a stream over memory, read the same way.
  MediaFailure OpenBytes(const unsigned char* bytes, size_t size, const SizeCheck& admit) {
    // A stream over no memory cannot be opened; it would hold no image anyway.
    if (size == 0) return MediaFailure::kNotDecodable;
    file_ = ::fmemopen(const_cast<unsigned char*>(bytes), size, "rb");
    if (!file_) return MediaFailure::kNotDecodable;
    return OpenStream(false, ClipOptions(), admit);
  }

  // Opens the demuxer and the decoder on file_, asking `admit` about every
  // size the stream declares before any of its pixels are decoded.
  MediaFailure OpenStream(bool rawYuv, const ClipOptions& options, const SizeCheck& admit) {
    QuietLibraries();
    admit_ = admit;
    // A raw clip has no header: its first pixels may look like one.
    int declaredWidth = 0, declaredHeight = 0;
    if (!rawYuv && PeekDeclaredSize(file_, declaredWidth, declaredHeight) && admit_ &&
        !admit_(declaredWidth, declaredHeight))
      return MediaFailure::kTooLarge;
    if (!OpenDemuxer(rawYuv, options)) return MediaFailure::kNotDecodable;
    const AVCodec* decoder = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_ < 0 || !decoder) return MediaFailure::kNotDecodable;
    const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
    // Containers state the size before any decoding; still images tell it
    // to the decoder, which asks AllocateFrame before it decodes a pixel.
    if (parameters->width > 0 && parameters->height > 0 && admit_ &&
        !admit_(parameters->width, parameters->height))
      return MediaFailure::kTooLarge;
    if (!OpenDecoder(decoder, parameters)) return MediaFailure::kNotDecodable;
    return MediaFailure::kNone;
  }

  // The next picture into frame(); `ended` when there is none left.
  MediaFailure Next(bool& ended) {
    ended = false;
    for (;;) {
      const int received = avcodec_receive_frame(codec_, frame_);
      if (received == 0) return MediaFailure::kNone;
      if (received == AVERROR_EOF) {
        ended = true;
        return MediaFailure::kNone;
      }
      if (received != AVERROR(EAGAIN)) return DecodingFailure();
      if (flushing_) {
        ended = true;
        return MediaFailure::kNone;
      }
      if (av_read_frame(format_, packet_) < 0) {
        avcodec_send_packet(codec_, nullptr);
        flushing_ = true;
        continue;
      }
      if (packet_->stream_index != stream_) {
        av_packet_unref(packet_);
        continue;
      }
      const int sent = avcodec_send_packet(codec_, packet_);
      av_packet_unref(packet_);
      if (sent < 0 && sent != AVERROR(EAGAIN)) return DecodingFailure();
    }
  }

  const AVFrame* frame() const { return frame_; }

 private:
  bool OpenDemuxer(bool rawYuv, const ClipOptions& options) {
    unsigned char* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!buffer) return false;
    io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, file_, ReadPacket, nullptr, Seek);
    if (!io_) {
      av_free(buffer);
      return false;
    }
    format_ = avformat_alloc_context();
    if (!format_) return false;
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    const AVInputFormat* forced = nullptr;
    AVDictionary* settings = nullptr;
    // Playlists and manifests (ffconcat, DASH, ...) are recognised by content
    // too, and would open the files and addresses they name: a picture could
    // then come from another file than the one opened. The stream itself is
    // read through our own I/O, so no protocol is needed; no protocol is
    // named "none".
    av_dict_set(&settings, "protocol_whitelist", "none", 0);
    if (rawYuv) {
      forced = av_find_input_format("rawvideo");
      const std::string size =
          std::to_string(options.rawWidth) + "x" + std::to_string(options.rawHeight);
      av_dict_set(&settings, "video_size", size.c_str(), 0);
      av_dict_set(&settings, "pixel_format", "yuv420p", 0);
    }
    // No name is given: the content alone decides the format, so that a
    // name never turns into a pattern, a protocol or a wrong guess.
    const int opened = avformat_open_input(&format_, "", forced, &settings);
    av_dict_free(&settings);
    if (opened < 0) {
      format_ = nullptr;  // freed by the failed open
      return false;
    }
    // No avformat_find_stream_info(): it would decode a picture with its own
    // allocator, before AllocateFrame could refuse the picture's size.
    return format_->nb_streams > 0;
  }

  bool OpenDecoder(const AVCodec* decoder, const AVCodecParameters* parameters) {
    codec_ = avcodec_alloc_context3(decoder);
    if (!codec_ || avcodec_parameters_to_context(codec_, parameters) < 0) return false;
    codec_->opaque = this;
    codec_->get_buffer2 = AllocateFrame;
    // One thread: frames come back in order, and AllocateFrame on this thread.
    codec_->thread_count = 1;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    return packet_ && frame_ && avcodec_open2(codec_, decoder, nullptr) >= 0;
  }

  static int AllocateFrame(AVCodecContext* codec, AVFrame* frame, int flags) {
    MediaDecoder* self = static_cast<MediaDecoder*>(codec->opaque);
    if (self->admit_ && !self->admit_(frame->width, frame->height)) {
      self->refused_ = true;
      return AVERROR(ENOMEM);
    }
    return avcodec_default_get_buffer2(codec, frame, flags);
  }

  MediaFailure DecodingFailure() const {
    return refused_ ? MediaFailure::kTooLarge : MediaFailure::kNotDecodable;
  }

  std::FILE* file_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  bool flushing_ = false;
  bool refused_ = false;
  SizeCheck admit_;
};

const char* MediaFailureText(MediaFailure failure) {
  switch (failure) {
    case MediaFailure::kNone: return "no problem";
    case MediaFailure::kMissing: return "no such file";
    case MediaFailure::kPermission: return "permission denied";
    case MediaFailure::kNotDecodable: return "not an image or clip that can be decoded";
    case MediaFailure::kTooLarge: return "too large for the memory this machine has to spare";
    case MediaFailure::kNeedsSize: return "a raw .yuv clip needs its frame size (--size WxH)";
    case MediaFailure::kPartialFrame:
      return "the raw .yuv clip's length is not a whole number of frames of that size";
    case MediaFailure::kNoSuchFrame: return "the clip has no such frame";
  }
  return "unknown problem";
}

bool IsRawYuvPath(const std::string& path) { return EndsWithIgnoringCase(path, ".yuv"); }

namespace {

// The first picture of an opened decoder; `image` stays empty on failure.
MediaFailure DecodeFirstPicture(MediaDecoder& decoder, MediaFailure failure, RgbFrame& image) {
  image = RgbFrame();
  if (failure != MediaFailure::kNone) return failure;
  bool ended = false;
  failure = decoder.Next(ended);
  if (failure != MediaFailure::kNone) return failure;
  if (ended || !ConvertToRgb(decoder.frame(), image)) return MediaFailure::kNotDecodable;
  return MediaFailure::kNone;
}

}  // namespace

MediaFailure DecodeImageFile(const std::string& path, const SizeCheck& admit, RgbFrame& image) {
  MediaDecoder decoder;
  return DecodeFirstPicture(decoder, decoder.Open(path, ClipOptions(), admit), image);
}

MediaFailure DecodeImageBytes(const unsigned char* bytes, size_t size, const SizeCheck& admit,
                              RgbFrame& image) {
  MediaDecoder decoder;
  return DecodeFirstPicture(decoder, decoder.OpenBytes(bytes, size, admit), image);
}

ClipReader::ClipReader() = default;
ClipReader::~ClipReader() = default;

namespace {

// Frames in a raw 4:2:0 clip of this size, from its length alone.
MediaFailure CountRawFrames(const std::string& path, const ClipOptions& options, int& count) {
  if (options.rawWidth <= 0 || options.rawHeight <= 0) return MediaFailure::kNeedsSize;
  std::FILE* file = nullptr;
  const MediaFailure opened = OpenForReading(path, file);
  if (opened != MediaFailure::kNone) return opened;
  struct stat status;
  const bool measured = ::fstat(fileno(file), &status) == 0;
  std::fclose(file);
  if (!measured) return MediaFailure::kNotDecodable;
  const int frameBytes =
      av_image_get_buffer_size(AV_PIX_FMT_YUV420P, options.rawWidth, options.rawHeight, 1);
  if (frameBytes <= 0) return MediaFailure::kTooLarge;
  if (status.st_size % frameBytes != 0) return MediaFailure::kPartialFrame;
  count = static_cast<int>(std::min<int64_t>(status.st_size / frameBytes, INT32_MAX));
  return MediaFailure::kNone;
}

}  // namespace

MediaFailure ClipReader::Restart() {
  decoder_ = std::make_unique<MediaDecoder>();
  nextFrame_ = 0;
  const MediaFailure failure = decoder_->Open(path_, options_, admit_);
  // A decoder that failed to open half-way must never be read from.
  if (failure != MediaFailure::kNone) decoder_.reset();
  return failure;
}

MediaFailure ClipReader::Open(const std::string& path, const ClipOptions& options,
                              const SizeCheck& admit) {
  path_ = path;
  options_ = options;
  admit_ = admit;
  const MediaFailure failure = OpenAndCount();
  // Nothing of a refused clip, nor of the clip opened before it, stays readable.
  if (failure != MediaFailure::kNone) {
    decoder_.reset();
    frameCount_ = 0;
  }
  return failure;
}

MediaFailure ClipReader::OpenAndCount() {
  frameCount_ = 0;
  const bool raw = IsRawYuvPath(path_);
  if (raw) {
    const MediaFailure counted = CountRawFrames(path_, options_, frameCount_);
    if (counted != MediaFailure::kNone) return counted;
    if (admit_ && !admit_(options_.rawWidth, options_.rawHeight)) return MediaFailure::kTooLarge;
  }
  MediaFailure failure = Restart();
  if (failure != MediaFailure::kNone || raw) return failure;
  // Containers do not always know their frame count: decode once to count.
  for (;;) {
    bool ended = false;
    failure = decoder_->Next(ended);
    if (failure != MediaFailure::kNone) return failure;
    if (ended) break;
    ++frameCount_;
  }
  return Restart();
}

MediaFailure ClipReader::ReadFrame(int k, RgbFrame& frame) {
  frame = RgbFrame();
  if (k < 0 || k >= frameCount_) return MediaFailure::kNoSuchFrame;
  if (!decoder_ || k < nextFrame_) {
    const MediaFailure restarted = Restart();
    if (restarted != MediaFailure::kNone) return restarted;
  }
  for (;;) {
    bool ended = false;
    const MediaFailure failure = decoder_->Next(ended);
    if (failure != MediaFailure::kNone) return failure;
    if (ended) return MediaFailure::kNoSuchFrame;
    if (nextFrame_++ == k) break;
  }
  return ConvertToRgb(decoder_->frame(), frame) ? MediaFailure::kNone
                                                : MediaFailure::kNotDecodable;
}
