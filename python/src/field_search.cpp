#include "field_search.h"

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

// The engine's exact search (equal to the exhaustive one) on the calling
// thread's engine, smoothed as RunFullFrame smooths it.
std::string ExactSearch(const unsigned char* grey1, const unsigned char* grey2, int width,
                        int height, const RunParameters& p, const FieldOutput& out) {
  quenby::MotionEngine& engine = PipelineEngine();
  engine.set_count_work(false);
  quenby::EngineJob job(engine, width, height, p.blockSize, p.searchRange);
  if (!job.status()) return job.status().message;
  float** field = engine.estimate_motion_field(grey1, grey2, p.direction, p.threshold);
  if (p.smooth) {
    const quenby::EngineStatus smoothed = engine.smooth_motion_field(field);
    if (!smoothed) return smoothed.message;
    engine.refresh_field(field, grey1, grey2, p.direction);
  }
  CopyField(engine.field(), out);
  return std::string();
}

}  // namespace

const std::vector<FieldMethod>& FieldMethods() {
  static const std::vector<FieldMethod> methods = {
      {"exact", ExactSearch},
  };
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
    text += std::string("'") + methods[i].name + "'";
  }
  return text;
}
