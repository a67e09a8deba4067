// The exact search against FFmpeg's mestimate filter on one thread, and the
// engine's own start-up and thread figures, each as a ratio with its goal.
//
//   speed_bench [--quick] [--clip PATH] [--clip-pairs N] [--rows epzs,esa,start,fractional]
//
// Sources: the real 1280 x 720 pair, the real clip (mean over its pairs) and
// a synthetic hard pair made here: low texture with noise and large motion,
// where block sums tell candidates apart least. Rows:
//   epzs/exact   the filter's EPZS time over the exact job's on one thread,
//                for every block size and range of the tool bar (goal >= 1);
//   esa/exact    the filter's exhaustive search over the exact job, 8 x 8,
//                +-8 (goal >= 100) and 16 x 16, +-32 (goal >= 1000), whose
//                fields must be equal;
//   first/warm   a job in a fresh process over a warm job, 1920 x 1080,
//                16 x 16, +-32 (goal <= 1.3);
//   1T/2T        one thread over two, 8 x 8, +-128 and 16 x 16, +-32
//                (goal >= 1.8);
//   click        one block on 1920 x 1080, 16 x 16, +-32, as the viewer runs it;
//   half/full, quarter/full
//                the exact half- and quarter-pixel jobs over the whole-pixel
//                job, 1920 x 1080, 16 x 16, +-32 (goals <= 3 and <= 8), and
//                the click at each precision (goal < 5 ms).
// The exact job is what the viewer repeats: set-up, field, release. The
// filter's time for one field is its time on a pair less half its time on the
// first frame twice over, since it searches every frame both ways; on the clip
// it is its time on the whole clip over two fields a frame, which counts its
// cheap searches of the end frames in themselves as whole ones.
//
// Exits with status 1 when an exact field differs between thread counts or
// from the filter's exhaustive search.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/test_engine.h"
#include "bench_timing.h"
#include "engine/motion_engine.h"
#include "mestimate_filter.h"
#include "media/media.h"
#include "pipeline/pipeline.h"
#include "support/oracle.h"

namespace {

using bench::Clock;
using bench::median;
using bench::median_seconds;
using bench::seconds_since;

struct Setting {
  int block;
  int range;
};

// ---------------------------------------------------------------------------
// Sources

struct Source {
  std::string name;
  std::vector<GreyImage> frames;  // a pair is two frames; a clip is more
  size_t pairs() const { return frames.size() - 1; }
};

// Low-contrast smooth texture under noise, moved far: whole-block sums vary
// little across the window, so the cheap levels reject least.
Source hard_pair(int width, int height) {
  GreyImage base = textured_image(width, height, 11);
  for (uint8_t& value : base.pixels) value = static_cast<uint8_t>(112 + value / 8);
  GreyImage moved = shifted_image(base, 29, -21);
  std::mt19937 noise(5);
  std::uniform_int_distribution<int> grain(-6, 6);
  for (GreyImage* image : {&base, &moved})
    for (uint8_t& value : image->pixels) value = static_cast<uint8_t>(value + grain(noise));
  return {"synthetic hard pair", {base, moved}};
}

bool load_pair(const std::string& name1, const std::string& name2, Source& source) {
  GreyImage first, second;
  if (!load_grey_png(shared_data_path(name1), first) ||
      !load_grey_png(shared_data_path(name2), second) || first.width != second.width ||
      first.height != second.height)
    return false;
  source = {name1 + " / " + name2, {first, second}};
  return true;
}

GreyImage intensity_of(const RgbFrame& frame) {
  RunImages pair(frame.width, frame.height, frame.pixels, frame.pixels);
  ConvertToIntensity(pair.View());
  GreyImage grey;
  grey.width = frame.width;
  grey.height = frame.height;
  grey.pixels = pair.grey1;
  return grey;
}

bool load_clip(const std::string& path, size_t max_pairs, Source& source) {
  ClipReader reader;
  if (reader.Open(path, ClipOptions(), [](int, int) { return true; }) != MediaFailure::kNone)
    return false;
  const int frames = static_cast<int>(std::min<size_t>(reader.FrameCount(), max_pairs + 1));
  source.name = path.substr(path.find_last_of('/') + 1);
  for (int k = 0; k < frames; ++k) {
    RgbFrame frame;
    if (reader.ReadFrame(k, frame) != MediaFailure::kNone) return false;
    source.frames.push_back(intensity_of(frame));
  }
  return source.frames.size() >= 2;
}

// ---------------------------------------------------------------------------
// The exact job and the filter

struct ExactRun {
  double seconds = 0;  // mean over the source's pairs of each pair's median
  std::vector<std::vector<quenby::FieldBlock>> fields;
};

ExactRun exact_job(const Source& source, Setting s, int threads, double budget,
                   quenby::Precision precision = quenby::Precision::full) {
  quenby::EngineOptions options = quenby::default_engine_options();
  options.threads = threads;
  options.precision = precision;
  quenby::MotionEngine engine(options);
  const int width = source.frames[0].width;
  const int height = source.frames[0].height;
  ExactRun run;
  for (size_t p = 0; p < source.pairs(); ++p) {
    const auto job = [&] {
      quenby::EngineJob guard(engine, width, height, s.block, s.range);
      if (!guard.status()) {
        std::fprintf(stderr, "speed_bench: %s\n", guard.status().message);
        std::exit(2);
      }
      engine.estimate_motion_field(source.frames[p].data(), source.frames[p + 1].data(), 1,
                                   0.0f);
      if (run.fields.size() == p) run.fields.push_back(engine.field());
    };
    run.seconds += median_seconds([] {}, job, budget / source.pairs()) / source.pairs();
  }
  return run;
}

// The filter's time for one field of `method`, as the header says. The
// exhaustive search, seconds a run, is timed once without a warm-up.
double filter_seconds(const std::string& method, const Source& source, Setting s, double budget,
                      std::string& error) {
  const bool slow = method == "esa";
  const int width = source.frames[0].width;
  const int height = source.frames[0].height;
  MestimateFilter filter;
  std::vector<MethodVector> field;
  const auto run_over = [&](const std::vector<const GreyImage*>& frames) {
    return median_seconds(
        [&] {
          error = filter.Open(method, s.block, s.range, width, height);
          if (error.empty()) error = filter.Push(frames[0]->data());
        },
        [&] {
          for (size_t k = 1; k < frames.size() && error.empty(); ++k) {
            error = filter.Push(frames[k]->data());
            while (error.empty() && filter.Pull(field)) {
            }
          }
          if (error.empty()) error = filter.Finish();
          while (error.empty() && filter.Pull(field)) {
          }
        },
        budget, 1, !slow);
  };
  std::vector<const GreyImage*> all;
  for (const GreyImage& frame : source.frames) all.push_back(&frame);
  if (source.pairs() > 1) return run_over(all) / (2.0 * static_cast<double>(all.size()));
  const double pair = run_over(all);
  const double self = run_over({all[0], all[0]});
  return pair - self / 2.0;
}

bool same_fields(const std::vector<std::vector<quenby::FieldBlock>>& a,
                 const std::vector<std::vector<quenby::FieldBlock>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t p = 0; p < a.size(); ++p) {
    if (a[p].size() != b[p].size()) return false;
    for (size_t k = 0; k < a[p].size(); ++k)
      if (a[p][k].dx != b[p][k].dx || a[p][k].dy != b[p][k].dy || a[p][k].sad != b[p][k].sad)
        return false;
  }
  return true;
}

bool same_as_filter_esa(const Source& source, Setting s, const ExactRun& exact) {
  std::string error;
  const GreyImage& first = source.frames[0];
  const auto theirs = MestimateFields("esa", s.block, s.range, first.width, first.height,
                                      {first.data(), source.frames[1].data()}, error);
  if (!error.empty() || theirs.empty()) return false;
  const std::vector<quenby::FieldBlock>& ours = exact.fields[0];
  if (ours.size() != theirs[0].size()) return false;
  for (size_t k = 0; k < ours.size(); ++k)
    if (ours[k].dx != theirs[0][k].dx || ours[k].dy != theirs[0][k].dy) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Rows

bool print_filter_rows(const Source& source, const std::vector<Setting>& settings,
                       double budget) {
  std::printf("\n%s, %d x %d, %zu pair%s: exact job on one thread against mestimate epzs "
              "(goal: epzs/exact >= 1)\n",
              source.name.c_str(), source.frames[0].width, source.frames[0].height,
              source.pairs(), source.pairs() == 1 ? "" : "s");
  std::printf("%4s %5s %11s %10s %12s\n", "B", "R", "exact [ms]", "epzs [ms]", "epzs/exact");
  double lowest = 1e9;
  bool identical = true;
  for (Setting s : settings) {
    const ExactRun one = exact_job(source, s, 1, budget);
    std::string error;
    const double epzs = filter_seconds("epzs", source, s, budget, error);
    if (!error.empty()) {
      std::fprintf(stderr, "speed_bench: mestimate: %s\n", error.c_str());
      std::exit(2);
    }
    lowest = std::min(lowest, epzs / one.seconds);
    std::printf("%4d %5d %11.2f %10.2f %12.2f\n", s.block, s.range, 1e3 * one.seconds,
                1e3 * epzs, epzs / one.seconds);
    std::fflush(stdout);
    const ExactRun two = exact_job(source, s, 2, 0.0);
    identical &= same_fields(one.fields, two.fields);
  }
  std::printf("lowest epzs/exact: %.2f (goal >= 1: %s)\n", lowest, lowest >= 1.0 ? "met" : "NOT met");
  if (!identical) std::printf("FIELDS DIFFER between one and two threads\n");
  return identical;
}

bool print_esa_rows(const Source& source, double budget) {
  struct Goal {
    Setting setting;
    double ratio;
  };
  bool identical = true;
  for (const Goal goal : {Goal{{8, 8}, 100.0}, Goal{{16, 32}, 1000.0}}) {
    Source pair{source.name, {source.frames[0], source.frames[1]}};
    const ExactRun exact = exact_job(pair, goal.setting, 1, budget);
    std::string error;
    const double esa = filter_seconds("esa", pair, goal.setting, 0.0, error);
    const bool same = error.empty() && same_as_filter_esa(pair, goal.setting, exact);
    identical &= same;
    const double ratio = esa / exact.seconds;
    std::printf("%s, %d x %d, +-%d: esa %.1f ms, exact job %.3f ms on one thread, esa/exact "
                "%.0f (goal >= %.0f: %s), fields %s\n",
                source.name.c_str(), goal.setting.block, goal.setting.block, goal.setting.range,
                1e3 * esa, 1e3 * exact.seconds, ratio, goal.ratio,
                ratio >= goal.ratio ? "met" : "NOT met", same ? "equal" : "DIFFER");
    std::fflush(stdout);
  }
  return identical;
}

// One- over two-thread time; bursts at each count take turns so that the
// rest of the machine weighs on both alike.
void print_thread_rows(const Source& source, double budget) {
  for (Setting s : {Setting{8, 128}, Setting{16, 32}}) {
    std::vector<double> one, two;
    const Clock::time_point start = Clock::now();
    while (one.size() < 6 || (seconds_since(start) < budget && one.size() < 200))
      for (int threads : {1, 2}) {
        Source pair{source.name, {source.frames[0], source.frames[1]}};
        (threads == 1 ? one : two).push_back(exact_job(pair, s, threads, 0.0).seconds);
      }
    const double ratio = median(one) / median(two);
    std::printf("%s, %d x %d, +-%d: one thread %.2f ms, two %.2f ms, 1T/2T %.2f (goal >= 1.8: "
                "%s)\n",
                source.name.c_str(), s.block, s.block, s.range, 1e3 * median(one),
                1e3 * median(two), ratio, ratio >= 1.8 ? "met" : "NOT met");
    std::fflush(stdout);
  }
}

Source full_hd(const Source& source) {
  return {source.name + " at 1920 x 1080",
          {enlarged_image(source.frames[0], 1920, 1080), enlarged_image(source.frames[1], 1920, 1080)}};
}

constexpr Setting kStartSetting{16, 32};

// What a fresh process spends on its first job, printed in ms.
int first_job_child(const Source& source) {
  quenby::MotionEngine engine;
  const Clock::time_point start = Clock::now();
  {
    quenby::EngineJob guard(engine, source.frames[0].width, source.frames[0].height,
                            kStartSetting.block, kStartSetting.range);
    if (!guard.status()) return 2;
    engine.estimate_motion_field(source.frames[0].data(), source.frames[1].data(), 1, 0.0f);
  }
  std::printf("%.6f\n", 1e3 * seconds_since(start));
  return 0;
}

void print_first_job_row(const char* self, const std::string& child_flags, const Source& hd,
                         bool quick) {
  std::vector<double> firsts;
  for (int i = 0; i < (quick ? 1 : 7); ++i) {
    const std::string command = std::string(self) + " --first-job" + child_flags;
    FILE* child = popen(command.c_str(), "r");
    double ms = 0;
    if (child == nullptr || std::fscanf(child, "%lf", &ms) != 1) {
      if (child != nullptr) pclose(child);
      std::printf("first job: the fresh process did not report its time\n");
      return;
    }
    pclose(child);
    firsts.push_back(ms / 1e3);
  }
  quenby::MotionEngine engine;
  const double warm = median_seconds(
      [] {},
      [&] {
        quenby::EngineJob guard(engine, hd.frames[0].width, hd.frames[0].height,
                                kStartSetting.block, kStartSetting.range);
        engine.estimate_motion_field(hd.frames[0].data(), hd.frames[1].data(), 1, 0.0f);
      },
      quick ? 0.0 : 1.0);
  const double ratio = median(firsts) / warm;
  std::printf("%s, %d x %d, +-%d, default threads: first job in a fresh process %.2f ms, warm "
              "job %.2f ms, first/warm %.2f (goal <= 1.3: %s)\n",
              hd.name.c_str(), kStartSetting.block, kStartSetting.block, kStartSetting.range,
              1e3 * median(firsts), 1e3 * warm, ratio, ratio <= 1.3 ? "met" : "NOT met");
}

void print_click_row(const Source& hd, bool quick) {
  RgbImage rgb[2];
  for (int i = 0; i < 2; ++i) {
    rgb[i].width = hd.frames[i].width;
    rgb[i].height = hd.frames[i].height;
    for (uint8_t value : hd.frames[i].pixels) rgb[i].pixels.insert(rgb[i].pixels.end(), 3, value);
  }
  RunImages pair(rgb[0].width, rgb[0].height, rgb[0].pixels, rgb[1].pixels);
  PipelineBuffers buffers = pair.View();
  const double click = median_seconds(
      [] {},
      [&] {
        int x = rgb[0].width / 2;
        int y = rgb[0].height / 2;
        RunMotionEstimation(TestEngine(), buffers, 16, 32, &x, &y);
      },
      quick ? 0.0 : 0.5, 5);
  std::printf("%s: the viewer's click (one block, 16 x 16, +-32) %.3f ms\n", hd.name.c_str(),
              1e3 * click);
}


// One block's engine job at a precision, as a click runs it: set-up, the
// match, release.
double engine_click_seconds(const Source& hd, quenby::Precision precision, bool quick) {
  quenby::EngineOptions options = quenby::default_engine_options();
  options.precision = precision;
  quenby::MotionEngine engine(options);
  const int width = hd.frames[0].width;
  const int height = hd.frames[0].height;
  return median_seconds(
      [] {},
      [&] {
        quenby::EngineJob guard(engine, width, height, kStartSetting.block, kStartSetting.range);
        engine.match_single_block(hd.frames[0].data(), hd.frames[1].data(), 2, width / 2,
                                  height / 2);
      },
      quick ? 0.0 : 0.5, 5);
}

// Seconds of one exact job on the first pair of `source` at the start
// setting: set-up, the search, release, as exact_job times it.
double one_job_seconds(quenby::MotionEngine& engine, const Source& source) {
  const Clock::time_point start = Clock::now();
  quenby::EngineJob guard(engine, source.frames[0].width, source.frames[0].height,
                          kStartSetting.block, kStartSetting.range);
  if (!guard.status()) {
    std::fprintf(stderr, "speed_bench: %s\n", guard.status().message);
    std::exit(2);
  }
  engine.estimate_motion_field(source.frames[0].data(), source.frames[1].data(), 1, 0.0f);
  return seconds_since(start);
}

// The exact fractional jobs against the whole-pixel one, on one thread and
// on the default count. The three jobs take turns, round after round, and
// each ratio is the median of the rounds' own ratios: the machine's host
// slows both processors for minutes at a time, and a slow stretch then
// weighs on a round's jobs alike instead of on one of them.
void print_fractional_rows(const Source& hd, bool quick) {
  const quenby::Precision precisions[] = {quenby::Precision::full, quenby::Precision::half,
                                          quenby::Precision::quarter};
  const double goals[] = {1.0, 3.0, 8.0};
  const double budget = quick ? 0.0 : 6.0;
  for (int threads : {1, 0}) {
    std::vector<std::unique_ptr<quenby::MotionEngine>> engines;
    for (quenby::Precision precision : precisions) {
      quenby::EngineOptions options = quenby::default_engine_options();
      options.threads = threads;
      options.precision = precision;
      engines.push_back(std::make_unique<quenby::MotionEngine>(options));
      one_job_seconds(*engines.back(), hd);  // warm-up
    }
    std::vector<double> seconds[3], ratios[3];
    const Clock::time_point start = Clock::now();
    while (seconds[0].size() < (quick ? 1u : 7u) ||
           (seconds_since(start) < budget && seconds[0].size() < 60)) {
      double round[3];
      for (int i = 0; i < 3; ++i) round[i] = one_job_seconds(*engines[i], hd);
      for (int i = 0; i < 3; ++i) {
        seconds[i].push_back(round[i]);
        ratios[i].push_back(round[i] / round[0]);
      }
    }
    for (int i = 1; i < 3; ++i) {
      const double ratio = median(ratios[i]);
      const char* name = quenby::precision_name(precisions[i]);
      std::printf("%s, %d x %d, +-%d, %s: full-pixel job %.1f ms, %s-pixel job %.1f ms, "
                  "%s/full %.2f (goal <= %.0f: %s)\n",
                  hd.name.c_str(), kStartSetting.block, kStartSetting.block, kStartSetting.range,
                  threads == 1 ? "one thread" : "default threads", 1e3 * median(seconds[0]), name,
                  1e3 * median(seconds[i]), name, ratio, goals[i],
                  ratio <= goals[i] ? "met" : "NOT met");
      std::fflush(stdout);
    }
  }
  for (quenby::Precision precision : precisions) {
    const double click = engine_click_seconds(hd, precision, quick);
    std::printf("%s: one block's engine job (set-up, match, release), 16 x 16, +-32, %s pixels: "
                "%.3f ms (goal < 5 ms: %s)\n",
                hd.name.c_str(), quenby::precision_name(precision), 1e3 * click,
                click < 5e-3 ? "met" : "NOT met");
  }
}

std::vector<Setting> tool_bar_settings(bool quick) {
  if (quick) return {{8, 8}, {16, 16}};
  std::vector<Setting> settings;
  for (int block : {8, 16, 32, 64})
    for (int range : {8, 16, 32, 64, 128}) settings.push_back({block, range});
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  bool first_job = false;
  std::string clip_path = shared_data_path("office_720p.264");
  size_t clip_pairs = 1000;
  std::string rows = "epzs,esa,start,fractional";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--first-job") == 0) {
      first_job = true;
    } else if (std::strcmp(argv[i], "--clip") == 0 && i + 1 < argc) {
      clip_path = argv[++i];
    } else if (std::strcmp(argv[i], "--clip-pairs") == 0 && i + 1 < argc) {
      clip_pairs = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      rows = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: speed_bench [--quick] [--clip PATH] [--clip-pairs N] "
                   "[--rows epzs,esa,start,fractional]\n");
      return 2;
    }
  }

  Source flower;
  const bool have_flower = !quick && load_pair("flower_720p_1.png", "flower_720p_2.png", flower);
  if (!have_flower) {
    const int width = quick ? 256 : 1280, height = quick ? 144 : 720;
    const GreyImage first = textured_image(width, height, 7);
    flower = {"synthetic textured pair", {first, shifted_image(first, 3, -2)}};
  }
  const Source hd = quick ? flower : full_hd(flower);
  if (first_job) return first_job_child(hd);

  std::vector<Source> sources{flower};
  Source clip;
  if (!quick && load_clip(clip_path, clip_pairs, clip)) sources.push_back(clip);
  sources.push_back(hard_pair(quick ? 256 : 1280, quick ? 144 : 720));

  const double budget = quick ? 0.0 : 0.4;
  bool identical = true;
  const auto wanted = [&](const char* row) { return rows.find(row) != std::string::npos; };
  if (wanted("epzs"))
    for (const Source& source : sources)
      identical &= print_filter_rows(source, tool_bar_settings(quick), budget);

  if (wanted("esa")) {
    std::printf("\nexact job against mestimate esa\n");
    for (const Source& source : sources) identical &= print_esa_rows(source, budget);
  }

  if (wanted("start")) {
    std::printf("\nstart-up, threads and clicks\n");
    print_first_job_row(argv[0], quick ? " --quick" : "", hd, quick);
    for (const Source& source : sources) print_thread_rows(source, quick ? 0.0 : 3.0);
    print_click_row(hd, quick);
  }

  if (wanted("fractional")) {
    std::printf("\nexact fractional search\n");
    print_fractional_rows(hd, quick);
  }
  return identical ? 0 : 1;
}
