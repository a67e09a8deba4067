#include "media/media.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

const int kIoBufferBytes = 1 << 16;
const int kErrorRecognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;

// Where the libraries' error lines go on this thread while a decoder works;
// none, and nothing is kept, otherwise.
thread_local std::string* libraryErrors = nullptr;
// How deep this thread is in the decoder's own calls, whose lines it keeps
// to itself.
thread_local int decoderDepth = 0;
thread_local std::string failureDetail;

// While a decoder of ours listens on this thread, keeps the libraries' first
// error line, which our messages report, and prints nothing. Every other
// line goes where FFmpeg sends it by default, at the level the process set:
// the library never changes what the rest of the process hears.
void KeepLibraryError(void* object, int level, const char* format, va_list arguments) {
  if (!libraryErrors) {
    if (decoderDepth == 0) av_log_default_callback(object, level, format, arguments);
    return;
  }
  if (level > AV_LOG_ERROR || !libraryErrors->empty()) return;
  char line[512];
  int printPrefix = 0;
  va_list copy;
  va_copy(copy, arguments);
  av_log_format_line2(object, level, format, copy, line, sizeof line, &printPrefix);
  va_end(copy);
  std::string text(line);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  *libraryErrors = text;
}


// Our decoders hear the libraries' errors through KeepLibraryError, set once.
void ListenToLibraries() {
  static std::once_flag listening;
  std::call_once(listening, [] { av_log_set_callback(KeepLibraryError); });
}

// Marks the decoder's own calls on this thread for the length of a scope.
class InDecoder {
 public:
  InDecoder() {
    ListenToLibraries();
    ++decoderDepth;
  }
  ~InDecoder() { --decoderDepth; }
  InDecoder(const InDecoder&) = delete;
  InDecoder& operator=(const InDecoder&) = delete;
};

// The libraries' first error line while this object lives.
class LibraryErrors {
 public:
  LibraryErrors() : previous_(libraryErrors) {
    ListenToLibraries();
    libraryErrors = &text_;
  }
  ~LibraryErrors() { libraryErrors = previous_; }
  LibraryErrors(const LibraryErrors&) = delete;
  LibraryErrors& operator=(const LibraryErrors&) = delete;
  const std::string& First() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
  std::string* previous_;
};

// A public function's outcome: its failure, with the detail the caller can
// read through MediaFailureDetail().
MediaFailure Reported(MediaFailure failure, const std::string& detail) {
  const bool detailed =
      failure == MediaFailure::kDamaged || failure == MediaFailure::kUnsupportedSize;
  failureDetail = detailed ? detail : std::string();
  return failure;
}

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool EndsWithIgnoringCase(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  return std::equal(end.rbegin(), end.rend(), text.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

MediaFailure FailureOfErrno(int error) {
  if (error == EACCES || error == EPERM) return MediaFailure::kPermission;
  if (error == ELOOP) return MediaFailure::kLinkLoop;
  return MediaFailure::kMissing;
}

MediaFailure OpenForReading(const std::string& path, std::FILE*& file) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return FailureOfErrno(errno);
  if (S_ISDIR(status.st_mode)) return MediaFailure::kNotDecodable;
  if (!S_ISREG(status.st_mode)) return MediaFailure::kNotRegularFile;
  file = std::fopen(path.c_str(), "rb");
  if (file) return MediaFailure::kNone;
  return FailureOfErrno(errno);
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

// A decoded picture's time: the timestamp of its packet, which is what
// seeking and the packets count by; else the decoder's best guess.
int64_t PictureTime(const AVFrame* picture) {
  return picture->pts != AV_NOPTS_VALUE ? picture->pts : picture->best_effort_timestamp;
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

  // Frames a second the stream declares (its average rate, else its base
  // rate); 0 when it declares neither.
  double FrameRate() const {
    if (!format_ || stream_ < 0) return 0.0;
    const AVStream* stream = format_->streams[stream_];
    for (const AVRational rate : {stream->avg_frame_rate, stream->r_frame_rate})
      if (rate.num > 0 && rate.den > 0) return av_q2d(rate);
    return 0.0;
  }

  MediaFailure Open(const std::string& path, const ClipOptions& options, const SizeCheck& admit) {
    const MediaFailure opened = OpenForReading(path, file_);
    if (opened != MediaFailure::kNone) return opened;
    lenient_ = options.lenient;
    cancel_ = options.cancel;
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

  // The next picture into frame(); `ended` when there is none left. An error
  // the decoder or the container reader reports is kDamaged (Damage() says
  // what it was), unless the decoder is lenient: then the picture is left
  // out and the timestamps show the gap.
  MediaFailure Next(bool& ended) {
    ended = false;
    LibraryErrors errors;
    for (;;) {
      const int received = avcodec_receive_frame(codec_, frame_);
      if (received == 0) {
        if (!FrameIsWhole(errors)) {
          if (!lenient_) return MediaFailure::kDamaged;
          NoteLostPicture("a picture does not decode: " + damage_);
          errors.Clear();
          continue;
        }
        NoteTimestamp();
        ++decodedFrames_;
        return MediaFailure::kNone;
      }
      if (received == AVERROR_EOF) {
        ended = true;
        return MediaFailure::kNone;
      }
      if (received != AVERROR(EAGAIN)) {
        if (refused_ || !lenient_) return DecodingFailure(received, errors);
        NoteLostPicture("a picture does not decode: " + ErrorReason(received, errors));
        errors.Clear();
        continue;
      }
      if (flushing_) {
        ended = true;
        return MediaFailure::kNone;
      }
      if (cancel_ && cancel_->load(std::memory_order_relaxed)) return MediaFailure::kNotDecodable;
      const int read = av_read_frame(format_, packet_);
      if (read < 0) {
        if (read != AVERROR_EOF && !ReaderStoppedEarly(read, errors)) return MediaFailure::kDamaged;
        avcodec_send_packet(codec_, nullptr);
        flushing_ = true;
        continue;
      }
      if (packet_->stream_index != stream_) {
        av_packet_unref(packet_);
        continue;
      }
      ++packetsRead_;
      const int sent = avcodec_send_packet(codec_, packet_);
      av_packet_unref(packet_);
      if (sent < 0 && sent != AVERROR(EAGAIN)) {
        if (refused_ || !lenient_) return DecodingFailure(sent, errors);
        NoteLostPicture("packet " + std::to_string(packetsRead_ - 1) +
                        " does not decode: " + ErrorReason(sent, errors));
        errors.Clear();
      }
    }
  }

  // Reads the stream's packets without decoding them: every picture's
  // timestamp, in presentation order, into `timestamps`. False when a
  // packet has no timestamp or shares one, as in elementary streams: the
  // packets then cannot stand for the pictures. A reader error is kDamaged
  // (or, for a lenient decoder, the end of the clip, noted as a gap).
  MediaFailure CountPackets(std::vector<int64_t>& timestamps, bool& counted) {
    counted = false;
    timestamps.clear();
    LibraryErrors errors;
    for (;;) {
      const int read = av_read_frame(format_, packet_);
      if (read < 0) {
        if (read != AVERROR_EOF && !ReaderStoppedEarly(read, errors)) return MediaFailure::kDamaged;
        break;
      }
      const bool ours = packet_->stream_index == stream_;
      const bool shown = !(packet_->flags & AV_PKT_FLAG_DISCARD);
      const int64_t timestamp = packet_->pts;
      const bool corrupt = (packet_->flags & AV_PKT_FLAG_CORRUPT) != 0;
      if (ours && frameStep_ <= 0 && packet_->duration > 0) frameStep_ = packet_->duration;
      av_packet_unref(packet_);
      if (!ours) continue;
      ++packetsRead_;
      if (corrupt) {
        damage_ = "the container marks packet " + std::to_string(packetsRead_ - 1) + " as corrupt";
        return MediaFailure::kDamaged;
      }
      if (!shown) continue;
      if (timestamp == AV_NOPTS_VALUE) return MediaFailure::kNone;
      timestamps.push_back(timestamp);
    }
    std::sort(timestamps.begin(), timestamps.end());
    if (std::adjacent_find(timestamps.begin(), timestamps.end()) != timestamps.end())
      return MediaFailure::kNone;
    if (frameStep_ <= 0) frameStep_ = AverageFrameDuration();
    counted = true;
    return MediaFailure::kNone;
  }

  // Moves the reader to the key picture at or before `timestamp` and
  // empties the decoder. False when the container cannot seek there.
  bool SeekTo(int64_t timestamp) {
    if (avformat_seek_file(format_, stream_, INT64_MIN, timestamp, timestamp, 0) < 0) return false;
    avcodec_flush_buffers(codec_);
    flushing_ = false;
    return true;
  }

  // The frame size the container declares; 0 x 0 when it does not.
  void DeclaredSize(int& width, int& height) const {
    const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
    width = parameters->width;
    height = parameters->height;
  }

  // The timestamp of the picture Next() gave last.
  int64_t FrameTimestamp() const { return PictureTime(frame_); }

  // Whether the container is one whose packets are counted for its pictures:
  // one whose every packet carries its own presentation time and whose
  // pictures keep the size it declares. Others are decoded to be counted.
  bool PacketsStandForPictures() const {
    static const char* const kCountable[] = {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "nut"};
    if (!format_ || !format_->iformat) return false;
    for (const char* name : kCountable)
      if (std::strcmp(format_->iformat->name, name) == 0) return true;
    return false;
  }

  void SetLenient(bool lenient) { lenient_ = lenient; }
  // What was wrong, for kDamaged.
  const std::string& Damage() const { return damage_; }
  // Frames missing so far, by the timestamps, and where the stream ended
  // early (lenient decoders only).
  const std::vector<ClipGap>& Gaps() const { return gaps_; }
  // Pictures a lenient decoder left out, where the timestamps may not show
  // them (an elementary stream's are made up as it goes).
  const std::vector<ClipGap>& LostPictures() const { return lostPictures_; }
  int64_t PacketsRead() const { return packetsRead_; }
  // Every picture's timestamp so far, and one frame's duration (0 unknown).
  const std::vector<int64_t>& Timestamps() const { return timestamps_; }
  // Every picture's PictureTime() so far.
  const std::vector<int64_t>& PictureTimes() const { return pictureTimes_; }
  int64_t FrameStep() const { return frameStep_; }
  // The clip's duration as the container states it, in the stream's time
  // base; AV_NOPTS_VALUE when it does not.
  int64_t DeclaredDuration() const {
    if (format_->duration <= 0 || format_->duration == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q(format_->duration, AV_TIME_BASE_Q, format_->streams[stream_]->time_base);
  }

  // Bytes of one frame's pixels when the file is a .y4m stream, else -1.
  int64_t Y4mFrameBytes() const {
    if (!format_ || !format_->iformat || std::strcmp(format_->iformat->name, "yuv4mpegpipe") != 0)
      return -1;
    const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
    return av_image_get_buffer_size(static_cast<AVPixelFormat>(parameters->format),
                                    parameters->width, parameters->height, 1);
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
    format_->error_recognition = kErrorRecognition;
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
    // Report damage (checksums, bitstream and buffer errors) as errors
    // rather than conceal it.
    codec_->err_recognition = kErrorRecognition;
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

  // A decoder's error: the memory rule's refusal, or damage in its words.
  MediaFailure DecodingFailure(int code, const LibraryErrors& errors) {
    if (refused_) return MediaFailure::kTooLarge;
    // The picture fits the rule, but the system (a memory limit) refused it.
    if (code == AVERROR(ENOMEM)) return MediaFailure::kNoMemory;
    damage_ = ErrorReason(code, errors);
    return MediaFailure::kDamaged;
  }

  static std::string ErrorReason(int code, const LibraryErrors& errors) {
    return errors.First().empty() ? ErrorText(code) : errors.First();
  }

  // A lenient decoder goes on past a picture it cannot give: a gap after
  // the last frame decoded, one frame for each picture lost there, with
  // the first one's cause.
  void NoteLostPicture(const std::string& reason) {
    const int after = decodedFrames_ - 1;
    if (!lostPictures_.empty() && lostPictures_.back().afterFrame == after) {
      ++lostPictures_.back().missingFrames;
      return;
    }
    lostPictures_.push_back({after, 1, reason});
  }

  // Decoders conceal damage by default; a picture they flagged, or one
  // decoded while they reported an error, is not the file's picture.
  bool FrameIsWhole(const LibraryErrors& errors) {
    if (!errors.First().empty()) {
      damage_ = errors.First();
      return false;
    }
    if ((frame_->flags & AV_FRAME_FLAG_CORRUPT) || frame_->decode_error_flags != 0) {
      damage_ = "the decoder flagged a picture as corrupt";
      return false;
    }
    return true;
  }

  // The container could not be read on: damage, or for a lenient decoder
  // the end of the clip, noted as a gap. False for damage.
  bool ReaderStoppedEarly(int code, const LibraryErrors& errors) {
    damage_ = "the file cannot be read past byte " + std::to_string(avio_tell(format_->pb)) +
              ": " + (errors.First().empty() ? ErrorText(code) : errors.First());
    if (!lenient_) return false;
    gaps_.push_back({decodedFrames_ - 1, 0, damage_});
    return true;
  }

  // Keeps the picture's timestamp, and the first frame duration known, for
  // TimestampGaps().
  void NoteTimestamp() {
    timestamps_.push_back(frame_->best_effort_timestamp);
    pictureTimes_.push_back(PictureTime(frame_));
    if (frameStep_ <= 0) frameStep_ = FrameDuration();
  }

  // One frame's duration in the stream's time base; 0 when unknown.
  int64_t FrameDuration() const {
    if (frame_->pkt_duration > 0) return frame_->pkt_duration;
    return AverageFrameDuration();
  }

  // The duration the stream's average frame rate gives; 0 when unknown.
  int64_t AverageFrameDuration() const {
    const AVStream* stream = format_->streams[stream_];
    if (stream->avg_frame_rate.num <= 0 || stream->avg_frame_rate.den <= 0) return 0;
    return av_rescale_q(1, av_inv_q(stream->avg_frame_rate), stream->time_base);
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
  bool lenient_ = false;
  const std::atomic<bool>* cancel_ = nullptr;
  SizeCheck admit_;
  std::string damage_;
  std::vector<ClipGap> gaps_;
  std::vector<ClipGap> lostPictures_;
  int decodedFrames_ = 0;
  int64_t packetsRead_ = 0;
  std::vector<int64_t> timestamps_;
  std::vector<int64_t> pictureTimes_;
  int64_t frameStep_ = 0;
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
    case MediaFailure::kDamaged: return "damaged";
    case MediaFailure::kLinkLoop: return "a loop of symbolic links";
    case MediaFailure::kNotRegularFile: return "not a regular file (a pipe, a device or a socket)";
    case MediaFailure::kUnsupportedSize: return "a frame size the decoders cannot handle";
    case MediaFailure::kNoMemory: return "not enough memory to decode it";
  }
  return "unknown problem";
}

const std::string& MediaFailureDetail() { return failureDetail; }

std::string MediaFailureWithDetail(MediaFailure failure) {
  std::string text = MediaFailureText(failure);
  const bool detailed =
      failure == MediaFailure::kDamaged || failure == MediaFailure::kUnsupportedSize;
  if (detailed && !failureDetail.empty()) text += ": " + failureDetail;
  return text;
}

bool IsRawYuvPath(const std::string& path) { return EndsWithIgnoringCase(path, ".yuv"); }

const std::vector<std::string>& ImageFileExtensions() {
  // The still-picture readers the decoder finds a file's format with, by
  // content, and the extensions their files go by. A format whose reader
  // this FFmpeg lacks is not offered; formats without a signature to probe
  // (TGA, ICO, XPM, PCX, ...) are refused by the decoder, and not offered.
  static const struct {
    const char* reader;
    std::vector<const char*> extensions;
  } kFormats[] = {
      {"png_pipe", {"png"}},           {"jpeg_pipe", {"jpg", "jpeg"}}, {"bmp_pipe", {"bmp"}},
      {"tiff_pipe", {"tif", "tiff"}},  {"gif", {"gif"}},               {"webp_pipe", {"webp"}},
      {"ppm_pipe", {"ppm", "pnm"}},    {"pgm_pipe", {"pgm"}},          {"pbm_pipe", {"pbm"}},
      {"pam_pipe", {"pam"}},           {"qoi_pipe", {"qoi"}},
  };
  static const std::vector<std::string> extensions = [] {
    std::vector<std::string> found;
    for (const auto& format : kFormats)
      if (av_find_input_format(format.reader) != nullptr)
        for (const char* extension : format.extensions) found.push_back(extension);
    return found;
  }();
  return extensions;
}

namespace {

// The first picture of an opened decoder; `image` stays empty on failure.
MediaFailure DecodeFirstPicture(MediaDecoder& decoder, MediaFailure failure, RgbFrame& image) {
  image = RgbFrame();
  if (failure != MediaFailure::kNone) return Reported(failure, decoder.Damage());
  bool ended = false;
  failure = decoder.Next(ended);
  if (failure != MediaFailure::kNone) return Reported(failure, decoder.Damage());
  if (ended && decoder.PacketsRead() > 0)
    return Reported(MediaFailure::kDamaged, "no picture decodes from it");
  if (ended || !ConvertToRgb(decoder.frame(), image))
    return Reported(MediaFailure::kNotDecodable, std::string());
  return Reported(MediaFailure::kNone, std::string());
}

}  // namespace

MediaFailure DecodeImageFile(const std::string& path, const SizeCheck& admit, RgbFrame& image) {
  const InDecoder inDecoder;
  MediaDecoder decoder;
  return DecodeFirstPicture(decoder, decoder.Open(path, ClipOptions(), admit), image);
}

MediaFailure DecodeImageBytes(const unsigned char* bytes, size_t size, const SizeCheck& admit,
                              RgbFrame& image) {
  const InDecoder inDecoder;
  MediaDecoder decoder;
  return DecodeFirstPicture(decoder, decoder.OpenBytes(bytes, size, admit), image);
}



namespace {

std::string SizeText(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Frames in a raw 4:2:0 clip of this size, from its length alone.
MediaFailure CountRawFrames(const std::string& path, const ClipOptions& options, int& count,
                            std::string& detail) {
  if (options.rawWidth <= 0 || options.rawHeight <= 0) return MediaFailure::kNeedsSize;
  std::FILE* file = nullptr;
  const MediaFailure opened = OpenForReading(path, file);
  if (opened != MediaFailure::kNone) return opened;
  struct stat status;
  const bool measured = ::fstat(fileno(file), &status) == 0;
  std::fclose(file);
  if (!measured) return MediaFailure::kNotDecodable;
  LibraryErrors quiet;
  const int frameBytes =
      av_image_get_buffer_size(AV_PIX_FMT_YUV420P, options.rawWidth, options.rawHeight, 1);
  if (frameBytes <= 0) {
    detail = SizeText(options.rawWidth, options.rawHeight);
    return MediaFailure::kUnsupportedSize;
  }
  if (status.st_size % frameBytes != 0) return MediaFailure::kPartialFrame;
  count = static_cast<int>(std::min<int64_t>(status.st_size / frameBytes, INT32_MAX));
  return MediaFailure::kNone;
}

// FFmpeg's .y4m reader takes a short frame's missing bytes from the next
// frame, then stops without an error, and drops a cut last frame: every
// frame is checked here to be a FRAME line and exactly `frameBytes` bytes.
// Returns what is wrong, naming the frame and its byte offset, or nothing.
std::string Y4mDamage(const std::string& path, int64_t frameBytes) {
  std::FILE* file = nullptr;
  if (OpenForReading(path, file) != MediaFailure::kNone) return "the file cannot be read again";
  const int64_t length = StreamLength(file);
  int c = 0;
  while ((c = std::getc(file)) != EOF && c != '\n') {}
  std::string problem;
  for (int k = 0; problem.empty(); ++k) {
    const int64_t start = ::ftello(file);
    if (start >= length) break;
    char magic[5] = {};
    const bool framed = std::fread(magic, 1, 5, file) == 5 && std::memcmp(magic, "FRAME", 5) == 0;
    int lineBytes = 5;
    while (framed && lineBytes < 256 && (c = std::getc(file)) != EOF && c != '\n') ++lineBytes;
    const int64_t pixels = ::ftello(file);
    if (!framed || c != '\n') {
      problem = "no FRAME line at byte " + std::to_string(start) + ", where frame " +
                std::to_string(k) + " should begin";
      if (k > 0) problem += ": frame " + std::to_string(k - 1) + " is not " +
                            std::to_string(frameBytes) + " bytes long";
    } else if (length - pixels < frameBytes) {
      problem = "frame " + std::to_string(k) + " (at byte " + std::to_string(start) +
                ") is cut short: " + std::to_string(length - pixels) + " of its " +
                std::to_string(frameBytes) + " bytes";
    } else if (::fseeko(file, static_cast<off_t>(pixels + frameBytes), SEEK_SET) != 0) {
      problem = "the file cannot be read past byte " + std::to_string(pixels);
    }
  }
  std::fclose(file);
  return problem;
}

}  // namespace

namespace {

std::string FramesText(int64_t count) {
  return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

// Frames missing between decoded pictures, from their timestamps: a step
// of n frame durations leaves n - 1 out. The duration is the container's,
// else the shortest step seen. A container's stated duration tells frames
// missing at the end, beyond the one frame its stated end may leave out.
std::vector<ClipGap> TimestampGaps(const std::vector<int64_t>& timestamps, int64_t step,
                                   int64_t declaredDuration) {
  std::vector<int64_t> known;
  for (int64_t timestamp : timestamps)
    if (timestamp != AV_NOPTS_VALUE) known.push_back(timestamp);
  if (known.size() != timestamps.size() || known.empty()) return {};
  if (step <= 0)
    for (size_t i = 1; i < known.size(); ++i)
      if (known[i] > known[i - 1] && (step <= 0 || known[i] - known[i - 1] < step))
        step = known[i] - known[i - 1];
  if (step <= 0) return {};
  std::vector<ClipGap> gaps;
  for (size_t i = 1; i < known.size(); ++i) {
    const int64_t steps = std::llround(static_cast<double>(known[i] - known[i - 1]) / step);
    if (steps > 1)
      gaps.push_back({static_cast<int>(i - 1), steps - 1,
                      FramesText(steps - 1) + " missing after frame " + std::to_string(i - 1)});
  }
  if (declaredDuration != AV_NOPTS_VALUE) {
    const int64_t beyond = known.front() + declaredDuration - known.back();
    const int64_t missing = std::llround(static_cast<double>(beyond) / step) - 1;
    if (missing >= 1) {
      const int last = static_cast<int>(known.size() - 1);
      gaps.push_back({last, missing,
                      "the clip ends after frame " + std::to_string(last) + ", at least " +
                          FramesText(missing) + " before the end its container states"});
    }
  }
  return gaps;
}

}  // namespace

// Decoded pictures by frame number, the oldest given up first once they
// hold more than a budget of bytes.
class DecodedFrames {
 public:
  ~DecodedFrames() { Clear(); }

  void Clear() {
    for (Entry& entry : entries_) av_frame_free(&entry.picture);
    entries_.clear();
    bytes_ = 0;
  }

  int64_t Bytes() const { return bytes_; }

  const AVFrame* Find(int k) const {
    for (const Entry& entry : entries_)
      if (entry.k == k) return entry.picture;
    return nullptr;
  }

  // Keeps the picture within `budget` bytes, giving up the oldest first.
  void Keep(int k, const AVFrame* picture, int64_t budget) {
    if (Find(k)) return;
    const int64_t bytes = PictureBytes(picture);
    if (bytes <= 0 || bytes > budget) return;
    AVFrame* copy = av_frame_clone(picture);  // a reference, not a copy of the pixels
    if (!copy) return;
    while (!entries_.empty() && bytes_ + bytes > budget) {
      bytes_ -= entries_.front().bytes;
      av_frame_free(&entries_.front().picture);
      entries_.erase(entries_.begin());
    }
    entries_.push_back({k, copy, bytes});
    bytes_ += bytes;
  }

 private:
  struct Entry {
    int k;
    AVFrame* picture;
    int64_t bytes;
  };

  static int64_t PictureBytes(const AVFrame* picture) {
    int64_t bytes = 0;
    for (int i = 0; i < AV_NUM_DATA_POINTERS && picture->buf[i]; ++i) bytes += picture->buf[i]->size;
    return bytes;
  }

  std::vector<Entry> entries_;
  // Read by Bytes() from other threads while the reader's thread keeps.
  std::atomic<int64_t> bytes_{0};
};

ClipReader::ClipReader() : recent_(std::make_unique<DecodedFrames>()) {}

int64_t ClipReader::KeptPictureBytes() const { return recent_->Bytes(); }
ClipReader::~ClipReader() {
  const InDecoder inDecoder;
  recent_.reset();
  decoder_.reset();
}

namespace {

// Frames further ahead than this are reached by seeking to a key frame
// rather than by decoding every frame on the way. The frames decoded after
// a seek on the way to the one asked for are kept (DecodedFrames).
const int kDecodeAheadFrames = 24;

bool StrictlyIncreasing(const std::vector<int64_t>& timestamps) {
  for (size_t i = 0; i < timestamps.size(); ++i)
    if (timestamps[i] == AV_NOPTS_VALUE || (i > 0 && timestamps[i] <= timestamps[i - 1]))
      return false;
  return true;
}

}  // namespace

MediaFailure ClipReader::Restart() {
  decoder_ = std::make_unique<MediaDecoder>();
  nextFrame_ = 0;
  fromStart_ = true;
  const MediaFailure failure = decoder_->Open(path_, options_, admit_);
  // A decoder that failed to open half-way must never be read from.
  if (failure != MediaFailure::kNone) {
    detail_ = decoder_->Damage();
    decoder_.reset();
  }
  return failure;
}

MediaFailure ClipReader::Open(const std::string& path, const ClipOptions& options,
                              const SizeCheck& admit) {
  const InDecoder inDecoder;
  path_ = path;
  options_ = options;
  admit_ = admit;
  detail_.clear();
  recent_->Clear();
  const MediaFailure failure = OpenAndCount();
  frameRate_ = decoder_ && failure == MediaFailure::kNone ? decoder_->FrameRate() : 0.0;
  // Nothing of a refused clip, nor of the clip opened before it, stays readable.
  if (failure != MediaFailure::kNone) {
    decoder_.reset();
    frameCount_ = 0;
    gaps_.clear();
    sizes_.clear();
    frameTimes_.clear();
    countedFromPackets_ = false;
  }
  return Reported(failure, detail_);
}

MediaFailure ClipReader::OpenAndCount() {
  frameCount_ = 0;
  gaps_.clear();
  sizes_.clear();
  frameTimes_.clear();
  countedFromPackets_ = false;
  const bool raw = IsRawYuvPath(path_);
  if (raw) {
    if (options_.rawWidth > 0 && options_.rawHeight > 0 && admit_ &&
        !admit_(options_.rawWidth, options_.rawHeight))
      return MediaFailure::kTooLarge;
    const MediaFailure counted = CountRawFrames(path_, options_, frameCount_, detail_);
    if (counted != MediaFailure::kNone) return counted;
    sizes_.push_back({0, options_.rawWidth, options_.rawHeight});
    // The raw reader times frame k at k.
    frameTimes_.resize(static_cast<size_t>(frameCount_));
    for (int k = 0; k < frameCount_; ++k) frameTimes_[static_cast<size_t>(k)] = k;
  }
  MediaFailure failure = Restart();
  if (failure != MediaFailure::kNone || raw) return failure;
  const int64_t y4mFrameBytes = decoder_->Y4mFrameBytes();
  if (y4mFrameBytes > 0) detail_ = Y4mDamage(path_, y4mFrameBytes);
  if (!detail_.empty()) return MediaFailure::kDamaged;
  if (!options_.lenient && !options_.decodeAtOpen && decoder_->PacketsStandForPictures()) {
    bool counted = false;
    failure = CountPackets(counted);
    if (failure != MediaFailure::kNone) return failure;
    // Packets that cannot stand for pictures are decoded instead.
    failure = Restart();
    if (failure != MediaFailure::kNone || counted) return failure;
  }
  failure = CountDecodedFrames();
  if (failure != MediaFailure::kNone) return failure;
  if (decoder_->PictureTimes().size() == static_cast<size_t>(frameCount_) &&
      StrictlyIncreasing(decoder_->PictureTimes()))
    frameTimes_ = decoder_->PictureTimes();
  return Restart();
}

namespace {

// Every gap once, in frame order: the timestamps' (which count the frames
// missing), the pictures the decoder lost where the timestamps show no gap,
// and where the stream ended early.
std::vector<ClipGap> MergedGaps(std::vector<ClipGap> timed, const std::vector<ClipGap>& lost,
                                const std::vector<ClipGap>& ends) {
  std::vector<ClipGap> gaps = timed;
  for (ClipGap gap : lost) {
    const auto sameFrame = [&gap](const ClipGap& other) {
      return other.afterFrame == gap.afterFrame;
    };
    if (std::any_of(timed.begin(), timed.end(), sameFrame)) continue;
    gap.reason = FramesText(gap.missingFrames) + " missing " +
                 (gap.afterFrame < 0 ? std::string("before frame 0")
                                     : "after frame " + std::to_string(gap.afterFrame)) +
                 " (" + gap.reason + ")";
    gaps.push_back(gap);
  }
  gaps.insert(gaps.end(), ends.begin(), ends.end());
  std::stable_sort(gaps.begin(), gaps.end(), [](const ClipGap& a, const ClipGap& b) {
    return a.afterFrame < b.afterFrame;
  });
  return gaps;
}

}  // namespace

// Counts the frames from the packets' timestamps alone, which also tell the
// missing frames; `counted` stays false when the packets cannot tell.
MediaFailure ClipReader::CountPackets(bool& counted) {
  std::vector<int64_t> timestamps;
  const MediaFailure failure = decoder_->CountPackets(timestamps, counted);
  if (failure != MediaFailure::kNone) {
    detail_ = decoder_->Damage();
    return failure;
  }
  int width = 0, height = 0;
  decoder_->DeclaredSize(width, height);
  if (!counted || width <= 0 || height <= 0) {
    counted = false;
    return MediaFailure::kNone;
  }
  gaps_ = TimestampGaps(timestamps, decoder_->FrameStep(), decoder_->DeclaredDuration());
  if (!gaps_.empty()) {
    detail_ = gaps_.front().reason;
    return MediaFailure::kDamaged;
  }
  frameCount_ = static_cast<int>(std::min<size_t>(timestamps.size(), INT32_MAX));
  if (frameCount_ > 0) sizes_.push_back({0, width, height});
  frameTimes_ = std::move(timestamps);
  countedFromPackets_ = true;
  return MediaFailure::kNone;
}

// Containers do not always know their frame count: decode once to count,
// noting every change of size and every gap on the way.
MediaFailure ClipReader::CountDecodedFrames() {
  for (;;) {
    bool ended = false;
    const MediaFailure failure = decoder_->Next(ended);
    if (failure != MediaFailure::kNone) {
      detail_ = decoder_->Damage();
      return failure;
    }
    if (ended) break;
    const AVFrame* frame = decoder_->frame();
    if (sizes_.empty() || sizes_.back().width != frame->width ||
        sizes_.back().height != frame->height)
      sizes_.push_back({frameCount_, frame->width, frame->height});
    ++frameCount_;
  }
  gaps_ = MergedGaps(TimestampGaps(decoder_->Timestamps(), decoder_->FrameStep(),
                                   decoder_->DeclaredDuration()),
                     decoder_->LostPictures(), decoder_->Gaps());
  if (!gaps_.empty() && !options_.lenient) {
    detail_ = gaps_.front().reason;
    return MediaFailure::kDamaged;
  }
  if (frameCount_ == 0 && decoder_->PacketsRead() > 0) {
    detail_ = "none of its " + std::to_string(decoder_->PacketsRead()) +
              " packets decodes to a picture";
    return MediaFailure::kDamaged;
  }
  return MediaFailure::kNone;
}

// The picture just decoded as frame k: it must carry frame k's timestamp,
// and, for a clip counted from its packets, the size the clip declares.
MediaFailure ClipReader::CheckFrame(int k, const AVFrame* frame) {
  const bool timed = frameTimes_.empty() || PictureTime(frame) == frameTimes_[k];
  if (!timed) {
    detail_ = "frame " + std::to_string(k) + " does not decode as the picture its packet times";
    return MediaFailure::kDamaged;
  }
  if (countedFromPackets_ && (frame->width != sizes_.front().width ||
                              frame->height != sizes_.front().height)) {
    detail_ = "frame " + std::to_string(k) + " is " + SizeText(frame->width, frame->height) +
              " where the clip declares " + SizeText(sizes_.front().width, sizes_.front().height);
    return MediaFailure::kDamaged;
  }
  return MediaFailure::kNone;
}

// Seeks to a key frame before frame k and decodes on to it, going further
// back while the key frame found lies beyond it. False, leaving the decoder
// to be restarted, when only decoding from the start can tell frame k: the
// container cannot seek, or a picture on the way does not decode.
bool ClipReader::SeekAndDecodeTo(int k) {
  const int64_t target = frameTimes_[static_cast<size_t>(k)];
  for (int back = 0;; back = back == 0 ? 1 : back * 2) {
    const int from = k - back;
    if (from <= 0) return false;
    fromStart_ = false;
    nextFrame_ = frameCount_;  // unknown until frame k is found
    if (!decoder_->SeekTo(frameTimes_[static_cast<size_t>(from)])) return false;
    for (;;) {
      bool ended = false;
      if (decoder_->Next(ended) != MediaFailure::kNone || ended) return false;
      const int64_t timestamp = decoder_->FrameTimestamp();
      if (timestamp == AV_NOPTS_VALUE) return false;
      if (timestamp > target) break;
      KeepDecodedFrame(timestamp);
      if (timestamp == target) {
        nextFrame_ = k + 1;
        return true;
      }
    }
  }
}

// Keeps the picture just decoded, which carries this timestamp, among the
// recent frames, when it is one of the clip's frames.
void ClipReader::KeepDecodedFrame(int64_t timestamp) {
  const auto found = std::lower_bound(frameTimes_.begin(), frameTimes_.end(), timestamp);
  if (found == frameTimes_.end() || *found != timestamp) return;
  const int k = static_cast<int>(found - frameTimes_.begin());
  if (CheckFrame(k, decoder_->frame()) == MediaFailure::kNone) recent_->Keep(k, decoder_->frame(), options_.keptPictureBytes);
  detail_.clear();
}

// Frame k as a decoded picture: one decoded recently, decoded on from the
// last frame read, reached by seeking, or decoded from the start.
MediaFailure ClipReader::DecodeOnTo(int k, const AVFrame*& picture) {
  picture = recent_->Find(k);
  if (picture) return CheckFrame(k, picture);
  const bool behind = k < nextFrame_;
  const bool farAhead = k > nextFrame_ + kDecodeAheadFrames;
  picture = decoder_ ? decoder_->frame() : nullptr;
  if (decoder_ && !frameTimes_.empty() && (behind || farAhead) && SeekAndDecodeTo(k))
    return CheckFrame(k, picture);
  if (!decoder_ || k < nextFrame_) {
    const MediaFailure restarted = Restart();
    if (restarted != MediaFailure::kNone) return restarted;
  }
  picture = decoder_->frame();
  for (;;) {
    bool ended = false;
    MediaFailure failure = decoder_->Next(ended);
    if (failure == MediaFailure::kNone && ended) {
      if (!countedFromPackets_) return MediaFailure::kNoSuchFrame;
      failure = MediaFailure::kDamaged;
      detail_ = "frame " + std::to_string(nextFrame_) + " does not decode: the stream ends before it";
    } else if (failure != MediaFailure::kNone) {
      detail_ = decoder_->Damage();
    } else {
      failure = CheckFrame(nextFrame_, picture);
    }
    if (failure != MediaFailure::kNone) {
      // After a seek only decoding from the start tells what is wrong.
      if (!fromStart_) {
        const MediaFailure restarted = Restart();
        if (restarted != MediaFailure::kNone) return restarted;
        picture = decoder_->frame();
        continue;
      }
      nextFrame_ = frameCount_;  // the decoder's place is no longer known
      return failure;
    }
    // Decoding from the start to step back: the frames on the way are the
    // next steps back, so they are kept too.
    if (behind && nextFrame_ < k) recent_->Keep(nextFrame_, picture, options_.keptPictureBytes);
    if (nextFrame_++ == k) return MediaFailure::kNone;
  }
}

MediaFailure ClipReader::ReadFrame(int k, RgbFrame& frame) {
  const InDecoder inDecoder;
  frame = RgbFrame();
  detail_.clear();
  if (k < 0 || k >= frameCount_) return Reported(MediaFailure::kNoSuchFrame, detail_);
  const AVFrame* picture = nullptr;
  const MediaFailure failure = DecodeOnTo(k, picture);
  if (failure != MediaFailure::kNone) return Reported(failure, detail_);
  return Reported(ConvertToRgb(picture, frame) ? MediaFailure::kNone
                                                         : MediaFailure::kNotDecodable,
                  detail_);
}

void QuietMediaLibraries() {
  av_log_set_level(AV_LOG_QUIET);
  ListenToLibraries();
}
