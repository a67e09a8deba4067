/*
 * Feeds grey frames through a libavfilter graph and turns the motion vectors attached to its
 * output into one field per frame. Open must succeed before any other call; then each Push may
 * make frames ready for Pull, and Finish lets the graph give up what it still holds.
 * MestimateFields runs that whole sequence and checks the number of fields. The object owns the
 * graph and one output frame that Pull reuses.
 */
#include "mestimate_filter.h"

#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/motion_vector.h>
#include <libavutil/pixfmt.h>
}

MestimateFilter::~MestimateFilter() { Close(); }

// Freeing the graph also frees its filters, so source_ and sink_ are only cleared. Both free calls
// accept null and reset their pointer, so closing twice or before Open does no harm.
void MestimateFilter::Close() {
  av_frame_free(&output_);
  avfilter_graph_free(&graph_);
  source_ = sink_ = nullptr;
}

std::string MestimateFilter::Open(const std::string& method, int block, int range, int width,
                                  int height) {
  // Drops any earlier graph, so an object can be opened again. A failed Open leaves its partial
  // graph for the next Close.
  Close();
  block_ = block;
  width_ = width;
  height_ = height;
  next_pts_ = 0;
  graph_ = avfilter_graph_alloc();
  output_ = av_frame_alloc();
  if (graph_ == nullptr || output_ == nullptr) return "out of memory for the filter graph";
  const std::string source_args = "video_size=" + std::to_string(width) + "x" +
                                  std::to_string(height) + ":pix_fmt=" +
                                  std::to_string(AV_PIX_FMT_GRAY8) +
                                  ":time_base=1/25:pixel_aspect=1/1";
  const std::string me_args = "method=" + method + ":mb_size=" + std::to_string(block) +
                              ":search_param=" + std::to_string(range);
  AVFilterContext* estimator = nullptr;
  if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in",
                                   source_args.c_str(), nullptr, graph_) < 0 ||
      avfilter_graph_create_filter(&estimator, avfilter_get_by_name("mestimate"), "me",
                                   me_args.c_str(), nullptr, graph_) < 0 ||
      avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                   nullptr, graph_) < 0)
    return "cannot create the filters (mestimate " + me_args + ")";
  // The links must exist before the graph is configured, since that step checks them and settles
  // the formats.
  if (avfilter_link(source_, 0, estimator, 0) < 0 || avfilter_link(estimator, 0, sink_, 0) < 0 ||
      avfilter_graph_config(graph_, nullptr) < 0)
    return "cannot configure the filter graph";
  return std::string();
}

std::string MestimateFilter::Push(const uint8_t* plane) {
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) return "out of memory for a frame";
  frame->format = AV_PIX_FMT_GRAY8;
  frame->width = width_;
  frame->height = height_;
  // The time base is 1/25, so counting up by one spaces the frames evenly and keeps their
  // timestamps rising.
  frame->pts = next_pts_++;
  std::string problem;
  // The buffer is sized from the format, width and height, so these have to be set first.
  if (av_frame_get_buffer(frame, 0) < 0) {
    problem = "out of memory for a frame";
  } else {
    // Rows are copied one at a time because linesize may be wider than the picture, while the
    // source rows have no padding.
    for (int y = 0; y < height_; ++y)
      std::memcpy(frame->data[0] + static_cast<size_t>(y) * frame->linesize[0],
                  plane + static_cast<size_t>(y) * width_, static_cast<size_t>(width_));
    if (av_buffersrc_add_frame(source_, frame) < 0) problem = "the filter refused a frame";
  }
  // A frame the source accepted has already handed over its data, so this frees only the empty
  // shell; after a failure it frees the data too.
  av_frame_free(&frame);
  return problem;
}

std::string MestimateFilter::Finish() {
  // A null frame marks the end of the stream.
  return av_buffersrc_add_frame(source_, nullptr) < 0 ? "the filter refused the end" : "";
}

bool MestimateFilter::Pull(std::vector<MethodVector>& field) {
  // Any negative result ends the pull, so waiting for input, end of stream and an error look alike
  // to the caller.
  if (av_buffersink_get_frame(sink_, output_) < 0) return false;
  // Integer division drops partial blocks at the right and bottom: width 100 with block 16 gives 6
  // columns.
  const int columns = width_ / block_;
  field.assign(static_cast<size_t>(columns) * (height_ / block_), MethodVector());
  // The filter leaves out zero vectors: a block without an entry stays (0, 0).
  if (const AVFrameSideData* side = av_frame_get_side_data(output_, AV_FRAME_DATA_MOTION_VECTORS)) {
    const auto* vectors = reinterpret_cast<const AVMotionVector*>(side->data);
    const size_t count = side->size / sizeof(AVMotionVector);
    const int half = block_ / 2;
    for (size_t i = 0; i < count; ++i) {
      const AVMotionVector& v = vectors[i];
      // A positive source means the match lies in a later frame; matches in the past are skipped.
      if (v.source != 1) continue;
      // dst is the block's centre, so half a block is taken off to get its corner. With block 16
      // and 6 columns, centre (24, 40) gives corner (16, 32), column 1, row 2, index 13.
      const int x = v.dst_x - half;
      const int y = v.dst_y - half;
      field[static_cast<size_t>(y / block_) * columns + x / block_] = {v.src_x - v.dst_x,
                                                                       v.src_y - v.dst_y};
    }
  }
  // The side data belongs to output_, so it is released only after the vectors are read, leaving
  // the frame empty for the next call.
  av_frame_unref(output_);
  return true;
}

std::vector<std::vector<MethodVector>> MestimateFields(
    const std::string& method, int block, int range, int width, int height,
    const std::vector<const uint8_t*>& frames, std::string& error) {
  std::vector<std::vector<MethodVector>> fields;
  MestimateFilter filter;
  error = filter.Open(method, block, range, width, height);
  std::vector<MethodVector> field;
  for (size_t k = 0; error.empty() && k < frames.size(); ++k) {
    // Ready fields are collected after each frame, so output does not pile up in the graph.
    error = filter.Push(frames[k]);
    while (error.empty() && filter.Pull(field)) fields.push_back(field);
  }
  if (error.empty()) error = filter.Finish();
  while (error.empty() && filter.Pull(field)) fields.push_back(field);
  // The last frame has no frame after it: its forward field is not a pair's.
  if (fields.size() >= frames.size()) fields.resize(frames.size() - 1);
  // Every neighbouring pair must have its field: three frames need exactly two.
  if (error.empty() && fields.size() + 1 != frames.size())
    error = "the filter gave " + std::to_string(fields.size()) + " fields for " +
            std::to_string(frames.size()) + " frames";
  // Fields gathered before a failure are thrown away, so a caller never gets part of a sequence.
  if (!error.empty()) fields.clear();
  return fields;
}
