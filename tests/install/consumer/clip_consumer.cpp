// Runs a clip job through the installed package with a sink of its own, then
// holds each pair's PSNR and field to the files quenby-batch --out wrote for
// the same clip and parameters.
// Usage: clip_consumer CLIP BATCH_OUT [WIDTHxHEIGHT of a raw .yuv clip]
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <quenby/engine/motion_engine.h>
#include <quenby/pipeline/run_job.h>

namespace {

// What this program keeps of each pair: its PSNR and its field as CSV rows.
struct Kept {
  int pair = 0;
  float psnr = 0.0f;
  std::string field;
};

class KeepingSink : public JobSink {
 public:
  std::string OnPlan(const JobPlan& plan) override {
    planned = plan.pairs.size();
    return std::string();
  }
  std::string OnPair(std::shared_ptr<PairResult> result) override {
    const RunRecord& record = result->record;
    std::ostringstream csv;
    csv << "block,x,y,dx,dy,sad\n";
    for (size_t k = 0; k < record.run.field.size(); ++k) {
      const BlockVector& v = record.run.field[k];
      csv << k << ',' << v.x << ',' << v.y << ',' << v.dx << ',' << v.dy << ','
          << record.sads.at(k) << '\n';
    }
    kept.push_back({result->pair, record.psnr, csv.str()});
    return std::string();
  }
  size_t planned = 0;
  std::vector<Kept> kept;
};

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return std::fprintf(stderr, "usage: clip_consumer CLIP BATCH_OUT [WxH]\n"), 2;
  JobInput input;
  input.paths = {argv[1]};
  input.sequence = true;
  input.inputAlone = true;
  if (argc > 3 && std::sscanf(argv[3], "%dx%d", &input.clip.rawWidth, &input.clip.rawHeight) != 2)
    return std::fprintf(stderr, "clip_consumer: %s is not WxH\n", argv[3]), 2;
  // Frames 0 to 2: two pairs, as quenby-batch --frames 0:2.
  input.hasFrames = true;
  input.firstFrame = 0;
  input.lastFrame = 2;
  JobRequest request;
  request.parameters.blockSize = 8;
  request.parameters.searchRange = 4;
  request.sads = true;

  quenby::MotionEngine engine;
  KeepingSink sink;
  const JobOutcome outcome = RunJob(engine, input, request, sink);
  if (!outcome.problem.empty()) return std::fprintf(stderr, "%s\n", outcome.problem.c_str()), 1;
  if (sink.kept.size() != 2 || sink.planned != 2)
    return std::fprintf(stderr, "%zu pairs planned, %zu run; 2 expected\n", sink.planned,
                        sink.kept.size()), 1;

  int differences = 0;
  for (const Kept& pair : sink.kept) {
    char folder[32];
    std::snprintf(folder, sizeof folder, "/pair_%06d/", pair.pair);
    const std::string batch = std::string(argv[2]) + folder;
    const nlohmann::json summary = nlohmann::json::parse(FileText(batch + "summary.json"));
    const float batchPsnr = summary.at("psnr_db").get<float>();
    const bool sameField = FileText(batch + "field.csv") == pair.field;
    std::printf("pair %d: PSNR %.4f (quenby-batch %.4f), field %s\n", pair.pair, pair.psnr,
                batchPsnr, sameField ? "identical" : "DIFFERENT");
    if (batchPsnr != pair.psnr || !sameField) ++differences;
  }
  return differences == 0 ? 0 : 1;
}
