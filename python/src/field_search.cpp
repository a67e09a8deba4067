#include "field_search.h"

#include <memory>

#include "engine/motion_engine.h"

namespace {

void CopyField(const std::vector<quenby::FieldBlock>& field, const FieldOutput& out) {
  const size_t blocks = static_cast<size_t>(out.rows) * static_cast<size_t>(out.columns);
  for (size_t k = 0; k < blocks && k < field.size(); ++k) {
    out.x[k] = field[k].x;
    out.y[k] = field[k].y;
    out.dx[k] = field[k].dx;
    out.dy[k] = field[k].dy;
    out.sad[k] = field[k].sad;
  }
}

// Smooths the engine's field as RunFullFrame smooths it, then copies it out.
std::string FinishField(quenby::MotionEngine& engine, float** field, const unsigned char* grey1,
                        const unsigned char* grey2, const RunParameters& p,
                        const FieldOutput& out) {
  if (p.smooth) {
    const quenby::EngineStatus smoothed = engine.smooth_motion_field(field);
    if (!smoothed) return smoothed.message;
    engine.refresh_field(field, grey1, grey2, p.direction);
  }
  CopyField(engine.field(), out);
  return std::string();
}

// The engine's exact search (equal to the exhaustive one) on the calling
// thread's engine.
std::string ExactSearch(const unsigned char* grey1, const unsigned char* grey2, int width,
                        int height, const RunParameters& p, MethodSearcher*,
                        const FieldOutput& out) {
  quenby::MotionEngine& engine = PipelineEngine();
  engine.set_count_work(false);
  quenby::EngineJob job(engine, width, height, p.blockSize, p.searchRange);
  if (!job.status()) return job.status().message;
  float** field = engine.estimate_motion_field(grey1, grey2, p.direction, p.threshold);
  return FinishField(engine, field, grey1, grey2, p, out);
}

// A heuristic's search, its field then given to the engine for the SADs and
// any smoothing, as a full-frame run of quenby-batch --method does it.
std::string HeuristicSearch(const unsigned char* grey1, const unsigned char* grey2, int width,
                            int height, const RunParameters& p, MethodSearcher* searcher,
                            const FieldOutput& out) {
  std::unique_ptr<MethodSearcher> fresh;
  if (searcher == nullptr) {
    fresh = std::make_unique<MethodSearcher>(p.method, p.blockSize, p.searchRange);
    searcher = fresh.get();
  }
  const MethodField& found = SearchPlanes(*searcher, grey1, grey2, width, height, p.direction);
  quenby::MotionEngine& engine = PipelineEngine();
  engine.set_count_work(false);
  quenby::EngineJob job(engine, width, height, p.blockSize, p.searchRange);
  if (!job.status()) return job.status().message;
  float** field = TakeMethodField(engine, found, grey1, grey2, p.direction);
  return FinishField(engine, field, grey1, grey2, p, out);
}

}  // namespace

const std::vector<FieldMethod>& FieldMethods() {
  static const std::vector<FieldMethod> methods = [] {
    std::vector<FieldMethod> all = {
        {SearchMethodName(SearchMethod::kExact), SearchMethod::kExact, ExactSearch}};
    for (SearchMethod method : HeuristicMethods())
      all.push_back({SearchMethodName(method), method, HeuristicSearch});
    return all;
  }();
  return methods;
}

const FieldMethod* FindFieldMethod(const std::string& name) {
  for (const FieldMethod& method : FieldMethods())
    if (name == method.name) return &method;
  return nullptr;
}

std::string KnownMethodsText() {
  const std::vector<FieldMethod>& methods = FieldMethods();
  std::string text;
  for (size_t i = 0; i < methods.size(); ++i) {
    if (i > 0) text += i + 1 == methods.size() ? " or " : ", ";
    text += "'" + methods[i].name + "'";
  }
  return text;
}
