#include "support/clip_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// FFV1 keeps RGB exactly in its bgr0 layout: blue, green, red, unused.
void FillBgr0(const RgbImage& image, AVFrame* frame) {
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

struct Writer {
  ~Writer() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format && format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
  }

  // Sends a frame (or null to flush) and writes what the encoder gives back.
  bool Encode(AVFrame* input) {
    if (avcodec_send_frame(codec, input) < 0) return false;
    for (;;) {
      const int received = avcodec_receive_packet(codec, packet);
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
      if (received < 0) return false;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(format, packet) < 0) return false;
    }
  }

  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
};

}  // namespace

bool WriteLosslessClip(const std::string& path, const std::vector<RgbImage>& frames) {
  if (frames.empty()) return false;
  const int width = frames[0].width;
  const int height = frames[0].height;
  Writer w;
  if (avformat_alloc_output_context2(&w.format, nullptr, "matroska", path.c_str()) < 0)
    return false;
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_FFV1);
  if (!encoder) return false;
  w.stream = avformat_new_stream(w.format, nullptr);
  w.codec = avcodec_alloc_context3(encoder);
  w.frame = av_frame_alloc();
  w.packet = av_packet_alloc();
  if (!w.stream || !w.codec || !w.frame || !w.packet) return false;
  w.codec->width = width;
  w.codec->height = height;
  w.codec->pix_fmt = AV_PIX_FMT_BGR0;
  w.codec->time_base = AVRational{1, 25};
  w.stream->time_base = w.codec->time_base;
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(w.codec, encoder, nullptr) < 0) return false;
  if (avcodec_parameters_from_context(w.stream->codecpar, w.codec) < 0) return false;
  if (avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
  if (avformat_write_header(w.format, nullptr) < 0) return false;

  w.frame->format = AV_PIX_FMT_BGR0;
  w.frame->width = width;
  w.frame->height = height;
  if (av_frame_get_buffer(w.frame, 0) < 0) return false;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (av_frame_make_writable(w.frame) < 0) return false;
    FillBgr0(frames[i], w.frame);
    w.frame->pts = static_cast<int64_t>(i);
    if (!w.Encode(w.frame)) return false;
  }
  return w.Encode(nullptr) && av_write_trailer(w.format) == 0;
}
