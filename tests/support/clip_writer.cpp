/*
 * Encodes pictures with FFmpeg, either RGB images handed in or a computed moving pattern, into a
 * file or a memory buffer. Each public function owns a local Writer and runs Open, then
 * WriteFrames, which calls back to fill one reused frame and passes it to Encode. Only the
 * in-memory route goes on to TakeBytes. A failing step returns false at once and leaves the
 * clean-up to Writer's destructor.
 */
#include "support/clip_writer.h"

#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/common.h>
#include <libavutil/pixdesc.h>
}

namespace {

// FFV1 keeps RGB exactly in its bgr0 layout: blue, green, red, unused.
void FillBgr0(const RgbImage& image, AVFrame* frame) {
  // Image rows are packed at three bytes a pixel, but frame rows may be padded, so each output row
  // starts from linesize rather than where the last one ended.
  for (int y = 0; y < image.height; ++y) {
    uint8_t* out = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
    const uint8_t* in = &image.pixels[static_cast<size_t>(y) * image.width * 3];
    for (int x = 0; x < image.width; ++x, in += 3, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 0;
    }
  }
}

// A muxer and an encoder writing one video stream to a file or, without a
// path, into memory.
struct Writer {
  // Also runs after an Open that stopped half way, so members may still be null. The output is
  // closed before its format context is freed, because freeing the context does not close pb.
  ~Writer() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format && format->pb) {
      if (inMemory) {
        // Closing a dynamic buffer hands its bytes to the caller, so they are freed here even
        // though nobody wants them.
        uint8_t* bytes = nullptr;
        avio_close_dyn_buf(format->pb, &bytes);
        av_free(bytes);
        format->pb = nullptr;
      } else {
        avio_closep(&format->pb);
      }
    }
    avformat_free_context(format);
  }

  bool Open(const char* muxer, const std::string& path, const AVCodec* encoder,
            AVPixelFormat pixelFormat, int width, int height,
            const SyntheticMedia* tuning = nullptr) {
    inMemory = path.empty();
    if (!encoder || avformat_alloc_output_context2(&format, nullptr, muxer,
                                                   inMemory ? nullptr : path.c_str()) < 0)
      return false;
    stream = avformat_new_stream(format, nullptr);
    codec = avcodec_alloc_context3(encoder);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!stream || !codec || !frame || !packet) return false;
    codec->width = width;
    codec->height = height;
    codec->pix_fmt = pixelFormat;
    codec->time_base = AVRational{1, 25};
    // Formats such as 4:4:4 .y4m or 4:2:0 JPEG are unofficial but widely read.
    codec->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    format->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    // No dates, random identifiers or version strings: the same bytes every time.
    codec->flags |= AV_CODEC_FLAG_BITEXACT;
    format->flags |= AVFMT_FLAG_BITEXACT;
    stream->time_base = codec->time_base;
    // This flag must be set before avcodec_open2, so that the encoder puts its headers in
    // extradata, where such containers expect them.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (tuning) {
      if (tuning->keyFrameInterval > 0) codec->gop_size = tuning->keyFrameInterval;
      if (tuning->bFrames >= 0) codec->max_b_frames = tuning->bFrames;
      for (const auto& option : tuning->encoderOptions)
        av_dict_set(&options, option.first.c_str(), option.second.c_str(), 0);
    }
    const int codecOpened = avcodec_open2(codec, encoder, &options);
    av_dict_free(&options);
    if (codecOpened < 0) return false;
    // Copied only after the encoder is open, since opening fills in extradata and may settle other
    // parameters.
    if (avcodec_parameters_from_context(stream->codecpar, codec) < 0) return false;
    const int opened = inMemory ? avio_open_dyn_buf(&format->pb)
                                : avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0 || avformat_write_header(format, nullptr) < 0) return false;
    frame->format = pixelFormat;
    frame->width = width;
    frame->height = height;
    // The buffer's size follows from the format, width and height set just above, so they must
    // come first.
    return av_frame_get_buffer(frame, 0) >= 0;
  }

  // Encodes `count` frames, each filled by fill(frame, index), and ends the file.
  bool WriteFrames(int count, const std::function<void(AVFrame*, int)>& fill) {
    for (int i = 0; i < count; ++i) {
      // The encoder may still hold a reference to the previous picture's buffer; this gives the
      // frame a buffer of its own before fill overwrites it.
      if (av_frame_make_writable(frame) < 0) return false;
      fill(frame, i);
      // Timestamps count frames in the codec's time base of 1/25 second, so a pts equals the frame
      // index.
      frame->pts = i;
      if (!Encode(frame)) return false;
    }
    // The null frame drains pictures the encoder has held back, for instance to reorder B-frames;
    // they must be written before the trailer.
    return Encode(nullptr) && av_write_trailer(format) == 0;
  }

  // What was written into memory.
  std::string TakeBytes() {
    uint8_t* bytes = nullptr;
    const int size = avio_close_dyn_buf(format->pb, &bytes);
    // Closing has already released the context, so pb is cleared to keep the destructor from
    // closing it again.
    format->pb = nullptr;
    std::string content(reinterpret_cast<const char*>(bytes), size > 0 ? size : 0);
    av_free(bytes);
    return content;
  }

  // Sends a frame (or null to flush) and writes what the encoder gives back.
  bool Encode(AVFrame* input) {
    if (avcodec_send_frame(codec, input) < 0) return false;
    for (;;) {
      const int received = avcodec_receive_packet(codec, packet);
      // EAGAIN means the encoder wants more input and EOF that flushing is complete; both end this
      // call successfully.
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
      if (received < 0) return false;
      // Compared before rescaling, while pts is still a frame index. The default of -1 matches no
      // frame, as indices start at 0. A skipped packet never reaches the muxer, so it is
      // unreferenced here.
      if (packet->pts == droppedPts) {
        av_packet_unref(packet);
        continue;
      }
      // avformat_write_header may have replaced the stream's time base. With Matroska's usual
      // 1/1000, pts 1 at 1/25 becomes 40.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // The muxer takes over the packet's reference and leaves it blank, ready for the next
      // receive.
      if (av_interleaved_write_frame(format, packet) < 0) return false;
    }
  }

  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool inMemory = false;
  int64_t droppedPts = -1;
};

// A gradient, a checkerboard of 4x4 squares and hashed noise of 0 to 15, summed modulo 256. For x
// 4, y 0, component 1 that is 36 + 85 + 60 = 181 plus the noise. x may be negative, because
// FillPattern subtracts the frame index.
uint8_t PatternByte(int x, int y, int component) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               static_cast<uint32_t>(component) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  const int checker = (((x >> 2) + (y >> 2)) & 1) * 60;
  return static_cast<uint8_t>(x * 9 + y * 5 + component * 85 + checker + (h >> 28));
}

// An 8-bit value stretched or cut to `depth` bits.
uint16_t ToDepth(uint8_t value, int depth) {
  if (depth <= 8) return static_cast<uint16_t>(value >> (8 - depth));
  // The value's top bits are repeated in the new low bits so that full scale stays full scale: 255
  // at 10 bits is 1020 | 3 = 1023.
  return static_cast<uint16_t>(value << (depth - 8) | value >> (16 - depth));
}

// Every component of every plane, whatever the pixel format, through the
// format's own description; frame `index` is the pattern moved `index`
// pixels right.
void FillPattern(AVFrame* frame, int index) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  const bool yuv = !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
  for (int c = 0; c < desc->nb_components; ++c) {
    // Only components 1 and 2 are subsampled; a fourth, alpha, keeps full size.
    const bool chroma = yuv && (c == 1 || c == 2);
    const int shiftX = chroma ? desc->log2_chroma_w : 0;
    const int shiftY = chroma ? desc->log2_chroma_h : 0;
    // Rounds up, so a width of 17 halved gives 9 chroma samples and the last column is covered.
    const int width = AV_CEIL_RSHIFT(frame->width, shiftX);
    const int height = AV_CEIL_RSHIFT(frame->height, shiftY);
    std::vector<uint16_t> line(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
      // Chroma positions are scaled back to full-size coordinates before the shift, so all planes
      // move at the same speed: x 3 with shiftX 1 in frame 2 samples the pattern at 4.
      for (int x = 0; x < width; ++x)
        line[static_cast<size_t>(x)] =
            ToDepth(PatternByte((x << shiftX) - index, y << shiftY, c), desc->comp[c].depth);
      av_write_image_line2(line.data(), frame->data, frame->linesize, desc, 0, y, c, width, 2);
    }
  }
  // Palette formats store indices in plane 0 and 256 opaque ARGB colours in plane 1; entry 1
  // becomes 0xFF03FE07.
  if (desc->flags & AV_PIX_FMT_FLAG_PAL) {
    uint32_t* palette = reinterpret_cast<uint32_t*>(frame->data[1]);
    for (uint32_t i = 0; i < 256; ++i)
      palette[i] = 0xFF000000u | ((i * 3) & 255) << 16 | (255 - i) << 8 | ((i * 7) & 255);
  }
}

}  // namespace

bool WriteLosslessClip(const std::string& path, const std::vector<RgbImage>& frames) {
  // The first frame sets the clip's size, so there must be one. FillBgr0 loops over each image's
  // own dimensions, so the others must match it.
  if (frames.empty()) return false;
  Writer w;
  return w.Open("matroska", path, avcodec_find_encoder(AV_CODEC_ID_FFV1), AV_PIX_FMT_BGR0,
                frames[0].width, frames[0].height) &&
         w.WriteFrames(static_cast<int>(frames.size()), [&frames](AVFrame* frame, int i) {
           FillBgr0(frames[static_cast<size_t>(i)], frame);
         });
}

namespace {

// The Writer belongs to the caller, so that the bytes can still be taken from it after this
// returns.
bool WriteSynthetic(const SyntheticMedia& media, const std::string& path, Writer& w) {
  // Encoders such as libx264 describe their settings at length.
  if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
  const AVPixelFormat pixelFormat = av_get_pix_fmt(media.pixelFormat.c_str());
  if (pixelFormat == AV_PIX_FMT_NONE) return false;
  w.droppedPts = media.droppedFrame;
  return w.Open(media.muxer.c_str(), path, avcodec_find_encoder_by_name(media.encoder.c_str()),
                pixelFormat, media.width, media.height, &media) &&
         w.WriteFrames(media.frames, FillPattern);
}

}  // namespace

std::string EncodeSyntheticMedia(const SyntheticMedia& media) {
  Writer w;
  // Bytes are taken only after a complete write; otherwise the Writer's destructor discards the
  // partial buffer.
  return WriteSynthetic(media, std::string(), w) ? w.TakeBytes() : std::string();
}

bool WriteSyntheticMedia(const SyntheticMedia& media, const std::string& path) {
  Writer w;
  // Open treats an empty path as a request for memory output, so it is refused here first.
  return !path.empty() && WriteSynthetic(media, path, w);
}
