// The searches a motion field can be computed by, in one table: the module
// dispatches on their names and nowhere else. The names are quenby-batch's
// --method names, exact first.
#ifndef QUENBY_PYTHON_FIELD_SEARCH_H
#define QUENBY_PYTHON_FIELD_SEARCH_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/motion_engine.h"
#include "methods/methods.h"
#include "pipeline/method_comparison.h"
#include "pipeline/pipeline.h"

// Where a search writes its field: one value per whole block, rows x columns
// in raster order.
struct FieldOutput {
  int rows = 0;
  int columns = 0;
  int32_t* x = nullptr;
  int32_t* y = nullptr;
  int32_t* dx = nullptr;
  int32_t* dy = nullptr;
  int32_t* sad = nullptr;
};

struct FieldMethod {
  std::string name;
  SearchMethod method;
};

// A heuristic's searcher carried over the pairs of a clip, as quenby-batch
// carries it, for Python to hold: one search at a time takes it.
struct CarriedSearcher {
  SearcherCarry carry;
  std::mutex busy;
};

// An engine for the length of one call: an idle one of the module's, or a
// new one. Calls on several threads hold one each, never the same; the
// module keeps them between calls, so that a call finds the storage of the
// one before.
class EngineLease {
 public:
  EngineLease();
  ~EngineLease();
  EngineLease(const EngineLease&) = delete;
  EngineLease& operator=(const EngineLease&) = delete;
  quenby::MotionEngine& Get() { return *engine_; }

 private:
  std::unique_ptr<quenby::MotionEngine> engine_;
};

// Every method, in the order help texts list them.
const std::vector<FieldMethod>& FieldMethods();

// The method of this name, or nullptr.
const FieldMethod* FindFieldMethod(const std::string& name);

// "'exact'" or "'a', 'b' or 'c'": the names for a message.
std::string KnownMethodsText();

#endif  // QUENBY_PYTHON_FIELD_SEARCH_H
