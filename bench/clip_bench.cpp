// Clips without a window: opening a 300-frame 1080p H.264 clip, stepping
// from pair to pair with Page Down and Page Up as the viewer does (the run
// itself apart), and what quenby-batch's --out adds to a clip run at
// 16 x 16, +-32. The clips are written at start into a temporary folder;
// the batch rows use ../shared/data/office_720p.264 when present. The
// pictures of the first pair --out wrote are then encoded again, each file
// timed with the PNG writer against zlib's fastest level run-length coding
// (as libpng wrote them before) and libdeflate's fastest level, both on the
// Up-filtered rows. Last, what --video adds to a clip's run, on the real
// clip and on a 30-frame 720p one written here.
//   clip_bench [--quick] [--keyint N]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "batch/batch.h"
#include "imagefile/png_io.h"
#include "pipeline/clip_pairs.h"
#include "media/media.h"
#include "support/clip_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

struct Settings {
  int width = 1920;
  int height = 1080;
  int frames = 300;
  int keyint = 50;
  int batchFrames = 60;
  bool quick = false;
};

// H.264 when FFmpeg has an encoder for it, else MPEG-4 part 2, which has
// key frames at intervals too.
const char* ClipEncoder() {
  return avcodec_find_encoder_by_name("libx264") ? "libx264" : "mpeg4";
}

std::string WriteClip(const std::string& folder, const Settings& s, int width, int height,
                      int frames, const char* name) {
  SyntheticMedia media;
  media.muxer = "mp4";
  media.encoder = ClipEncoder();
  media.pixelFormat = "yuv420p";
  media.width = width;
  media.height = height;
  media.frames = frames;
  media.keyFrameInterval = s.keyint;
  media.bFrames = 2;
  if (std::strcmp(media.encoder.c_str(), "libx264") == 0)
    media.encoderOptions = {{"preset", "veryfast"}, {"crf", "23"}};
  const std::string path = (std::filesystem::path(folder) / name).string();
  return WriteSyntheticMedia(media, path) ? path : std::string();
}

void BenchOpen(const std::string& clip, const Settings& s) {
  for (bool decodeAtOpen : {true, false}) {
    std::vector<double> times;
    int count = 0;
    for (int i = 0; i < 3; ++i) {
      ClipReader reader;
      ClipOptions options;
      options.decodeAtOpen = decodeAtOpen;
      const Clock::time_point start = Clock::now();
      if (reader.Open(clip, options, nullptr) != MediaFailure::kNone) {
        std::printf("open: the clip does not open: %s\n",
                    MediaFailureWithDetail(MediaFailure::kDamaged).c_str());
        return;
      }
      times.push_back(MillisecondsSince(start));
      count = reader.FrameCount();
    }
    std::printf("open, %d x %d, %d frames (%d counted), %s: %.1f ms\n", s.width, s.height,
                s.frames, count,
                decodeAtOpen ? "decoding every frame (as before)" : "counting packets", Median(times));
  }
}

// Frame k read as the reader read it before seeking: decoded from frame 0,
// only frame k converted.
double DecodeFromStartMilliseconds(const std::string& clip, int k) {
  ClipReader reader;
  if (reader.Open(clip, ClipOptions(), nullptr) != MediaFailure::kNone) return 0.0;
  RgbFrame frame;
  const Clock::time_point start = Clock::now();
  for (int j = 0; j <= k; j += 20) reader.ReadFrame(j, frame);  // each within decoding reach
  reader.ReadFrame(k, frame);
  return MillisecondsSince(start);
}

// Page Up held at a person's pace, from the clip's end across a key frame:
// between steps the frames behind are decoded ahead, as while a run is
// searched and its result looked at.
void BenchStepsBackAtAPace(const std::string& clip, const Settings& s) {
  ClipPairs pairs(16);
  if (!pairs.Open(clip, ClipOptions()).empty()) return;
  RgbFrame first, second;
  const int steps = std::min(pairs.PairCount() - 1, s.quick ? 12 : 60);
  const int pauseMs = s.quick ? 20 : 150;
  pairs.ReadPair(pairs.PairCount() - 1, first, second);
  std::vector<double> times;
  for (int k = pairs.PairCount() - 2; k >= pairs.PairCount() - 1 - steps; --k) {
    const Clock::time_point start = Clock::now();
    pairs.ReadPair(k, first, second);
    times.push_back(MillisecondsSince(start));
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  std::printf("Page Up held, a step every %d ms, %d steps from the end: median %.1f ms, "
              "worst %.1f ms\n",
              pauseMs, steps, Median(times),
              times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()));
}

void BenchSteps(const std::string& clip, const Settings& s) {
  ClipPairs pairs(16);
  if (!pairs.Open(clip, ClipOptions()).empty()) return;
  RgbFrame first, second;
  const int middle = pairs.PairCount() / 2;
  std::vector<double> down, up, up2;
  pairs.ReadPair(middle, first, second);
  for (int k = middle + 1; k <= middle + 12; ++k) {
    const Clock::time_point start = Clock::now();
    pairs.ReadPair(k, first, second);
    down.push_back(MillisecondsSince(start));
  }
  for (int k = middle + 11; k >= middle; --k) {
    const Clock::time_point start = Clock::now();
    pairs.ReadPair(k, first, second);
    up.push_back(MillisecondsSince(start));
  }
  // Page Up at every place in a key frame interval, from the clip's end.
  for (int k = pairs.PairCount() - 1; k > pairs.PairCount() - 1 - s.keyint && k > 0; --k) {
    pairs.ReadPair(k, first, second);
    const Clock::time_point start = Clock::now();
    pairs.ReadPair(k - 1, first, second);
    up2.push_back(MillisecondsSince(start));
  }
  std::printf("steps, %s %d x %d, key frame every %d, 2 B-frames, the run apart: "
              "Page Down %.1f ms, Page Up %.1f ms (medians of 12), Page Up anywhere in an "
              "interval: median %.1f ms, worst %.1f ms\n",
              ClipEncoder(), s.width, s.height, s.keyint, Median(down), Median(up), Median(up2),
              up2.empty() ? 0.0 : *std::max_element(up2.begin(), up2.end()));
  BenchStepsBackAtAPace(clip, s);
  std::printf("steps before seeking (frame k decoded from frame 0): Page Up to pair %d "
              "%.1f ms, to pair %d %.1f ms\n",
              middle, DecodeFromStartMilliseconds(clip, middle), pairs.PairCount() - 1,
              DecodeFromStartMilliseconds(clip, pairs.PairCount() - 1));
}

double BatchSeconds(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const Clock::time_point start = Clock::now();
  const int status = RunBatch(args, out, err, false);
  const double seconds = MillisecondsSince(start) / 1000.0;
  if (status != kBatchSuccess) {
    std::printf("quenby-batch failed (%d): %s\n", status, err.str().c_str());
    return 0.0;
  }
  return seconds;
}

// PNG's rows of RGB pixels, each after its filter byte (Up) less the row above.
std::vector<uint8_t> UpFiltered(const RgbImage& image) {
  const size_t rowBytes = 3 * static_cast<size_t>(image.width);
  std::vector<uint8_t> filtered;
  filtered.reserve((rowBytes + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    filtered.push_back(2);
    const uint8_t* row = &image.pixels[y * rowBytes];
    for (size_t i = 0; i < rowBytes; ++i)
      filtered.push_back(static_cast<uint8_t>(row[i] - (y > 0 ? row[i - rowBytes] : 0)));
  }
  return filtered;
}

size_t ZlibRleSize(const std::vector<uint8_t>& input) {
  z_stream stream = {};
  deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_RLE);
  std::vector<uint8_t> output(deflateBound(&stream, input.size()));
  stream.next_in = const_cast<uint8_t*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  deflate(&stream, Z_FINISH);
  const size_t size = stream.total_out;
  deflateEnd(&stream);
  return size;
}

size_t LibdeflateSize(const std::vector<uint8_t>& input) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  std::vector<uint8_t> output(libdeflate_zlib_compress_bound(compressor, input.size()));
  const size_t size = libdeflate_zlib_compress(compressor, input.data(), input.size(),
                                               output.data(), output.size());
  libdeflate_free_compressor(compressor);
  return size;
}

// Median processor time of `work` on this thread, in milliseconds: the
// pictures' cost is processor time, which the search on both cores shares.
double CpuMilliseconds(const std::function<void()>& work) {
  std::vector<double> times;
  for (int run = 0; run < 15; ++run) {
    timespec start, end;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    work();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    times.push_back((end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6);
  }
  return Median(times);
}

// The six pictures of the first pair written into `out`, each encoded again.
void BenchPngFiles(const std::string& out, const std::string& scratch) {
  std::vector<std::filesystem::path> pairs;
  for (const auto& entry : std::filesystem::directory_iterator(out))
    if (entry.is_directory()) pairs.push_back(entry.path());
  if (pairs.empty()) return;
  std::sort(pairs.begin(), pairs.end());
  std::printf("PNG files of %s: the writer (whole file) against zlib level 1 Z_RLE and "
              "libdeflate level 1 (Up-filtered rows only), processor ms and KB\n",
              pairs.front().filename().c_str());
  std::printf("%-18s %9s %9s %9s %9s %11s %11s\n", "file", "ours", "KB", "zlib-rle", "KB",
              "libdeflate", "KB");
  double totals[3] = {};
  for (const char* name : {"prediction", "error", "vectors", "vectors_plain", "sad", "work"}) {
    RgbImage image;
    if (!read_png_rgb((pairs.front() / (std::string(name) + ".png")).string(), image)) continue;
    const std::string path = scratch + "/again.png";
    const double ours = CpuMilliseconds([&] { write_png_rgb(path, image); });
    const size_t oursSize = std::filesystem::file_size(path);
    const std::vector<uint8_t> filtered = UpFiltered(image);
    size_t zlibSize = 0, libdeflateSize = 0;
    const double zlib = CpuMilliseconds([&] { zlibSize = ZlibRleSize(filtered); });
    const double libdeflate = CpuMilliseconds([&] { libdeflateSize = LibdeflateSize(filtered); });
    std::printf("%-18s %9.2f %9zu %9.2f %9zu %11.2f %11zu\n", name, ours, oursSize / 1000, zlib,
                zlibSize / 1000, libdeflate, libdeflateSize / 1000);
    totals[0] += ours;
    totals[1] += zlib;
    totals[2] += libdeflate;
  }
  std::printf("%-18s %9.2f %9s %9.2f %9s %11.2f\n", "six files", totals[0], "", totals[1], "",
              totals[2]);
}

void BenchBatchOut(const std::string& folder, const Settings& s) {
  std::string clip = s.quick ? std::string() : "../shared/data/office_720p.264";
  // One frame more: the MP4 muxer's edit list may leave the last one out.
  if (!std::filesystem::exists(clip))
    clip = WriteClip(folder, s, s.quick ? s.width : 1280, s.quick ? s.height : 720,
                     s.batchFrames + 1, "batch.mp4");
  if (clip.empty()) return;
  ClipReader reader;
  if (reader.Open(clip, ClipOptions(), nullptr) != MediaFailure::kNone || reader.FrameCount() < 2)
    return;
  const std::string frames = "0:" + std::to_string(std::min(s.batchFrames, reader.FrameCount()) - 1);
  const std::vector<std::string> base = {clip, "--sequence", "-b", "16", "-r", "32",
                                         "--frames", frames};
  std::vector<std::string> withOut = base;
  withOut.insert(withOut.end(), {"--out", (std::filesystem::path(folder) / "out").string(),
                                 "--overwrite"});
  const double without = BatchSeconds(base);
  const double with = BatchSeconds(withOut);
  if (without <= 0.0 || with <= 0.0) return;
  BenchPngFiles((std::filesystem::path(folder) / "out").string(), folder);
  std::printf("quenby-batch %s (frames %s), 16 x 16, +-32: %.2f s, with --out %.2f s: "
              "--out adds %.0f %%\n",
              std::filesystem::path(clip).filename().c_str(), frames.c_str(), without, with,
              100.0 * (with - without) / without);
}

// The least of three runs' seconds, which the other work on the machine
// disturbs least.
double LeastBatchSeconds(const std::vector<std::string>& args, int runs) {
  double least = 0.0;
  for (int i = 0; i < runs; ++i) {
    const double seconds = BatchSeconds(args);
    if (seconds <= 0.0) return 0.0;
    least = i == 0 ? seconds : std::min(least, seconds);
  }
  return least;
}

// What --video adds to a clip's run at 16 x 16, +-16: each format's video
// of the vectors panel against the run without it. The goal: the .mp4 of a
// 30-frame 720p clip costs at most twice the run.
void BenchVideoRows(const std::string& clip, const std::string& folder, const Settings& s) {
  ClipReader reader;
  if (reader.Open(clip, ClipOptions(), nullptr) != MediaFailure::kNone || reader.FrameCount() < 2)
    return;
  const int frames = std::min(30, reader.FrameCount());
  const std::vector<std::string> base = {clip, "-b", "16", "-r", "16", "--frames",
                                         "0:" + std::to_string(frames - 1)};
  const int runs = s.quick ? 1 : 3;
  const double without = LeastBatchSeconds(base, runs);
  if (without <= 0.0) return;
  std::printf("--video of %s (%d frames, %d x %d), 16 x 16, +-16: the run alone %.2f s\n",
              std::filesystem::path(clip).filename().c_str(), frames, reader.FrameSizes()[0].width,
              reader.FrameSizes()[0].height, without);
  for (const char* format : {"mp4", "gif", "mkv"}) {
    std::vector<std::string> args = base;
    args.insert(args.end(),
                {"--video", (std::filesystem::path(folder) / "panel.").string() + format});
    const double with = LeastBatchSeconds(args, runs);
    if (with <= 0.0) continue;
    const double ratio = with / without;
    std::printf("  with --video .%s: %.2f s, %.2f times the run", format, with, ratio);
    if (std::strcmp(format, "mp4") == 0) std::printf(" (goal <= 2: %s)", ratio <= 2.0 ? "met" : "NOT met");
    std::printf("\n");
  }
}

void BenchVideo(const std::string& folder, const Settings& s) {
  // libx264 describes its settings at length.
  av_log_set_level(AV_LOG_ERROR);
  const std::string real = "../shared/data/office_720p.264";
  if (!s.quick && std::filesystem::exists(real)) BenchVideoRows(real, folder, s);
  const std::string clip = WriteClip(folder, s, s.quick ? s.width : 1280, s.quick ? s.height : 720,
                                     s.quick ? 4 : 31, "video.mp4");
  if (!clip.empty()) BenchVideoRows(clip, folder, s);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      s.width = 320, s.height = 180, s.frames = 40, s.keyint = 10, s.batchFrames = 4;
      s.quick = true;
    } else if (std::strcmp(argv[i], "--keyint") == 0 && i + 1 < argc) {
      s.keyint = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: clip_bench [--quick] [--keyint N]\n");
      return 2;
    }
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quenby_clip_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string clip = WriteClip(folder.string(), s, s.width, s.height, s.frames, "steps.mp4");
  int status = 0;
  if (clip.empty()) {
    std::printf("FFmpeg cannot write a %s clip\n", ClipEncoder());
    status = 1;
  } else {
    if (std::strcmp(ClipEncoder(), "libx264") != 0)
      std::printf("no H.264 encoder: the clips are MPEG-4 part 2\n");
    BenchOpen(clip, s);
    BenchSteps(clip, s);
  }
  BenchBatchOut(folder.string(), s);
  BenchVideo(folder.string(), s);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
