/*
 * Keeps a pool of idle engines and the table of search methods. A lease takes an engine out of the
 * pool for its lifetime and puts it back at the end, so two live leases never share one; the
 * pool's mutex guards only those moves, not the search itself.
 */
#include "field_search.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/motion_engine.h"

namespace {

// Idle engines, kept so that the next call finds one with its storage.
struct IdleEngines {
  std::mutex mutex;
  std::vector<std::unique_ptr<quenby::MotionEngine>> engines;
};

IdleEngines& Idle() {
  static IdleEngines idle;
  return idle;
}

}  // namespace

EngineLease::EngineLease() {
  IdleEngines& idle = Idle();
  {
    const std::lock_guard<std::mutex> lock(idle.mutex);
    if (!idle.engines.empty()) {
      engine_ = std::move(idle.engines.back());
      idle.engines.pop_back();
    }
  }
  // Built outside the lock, so other threads need not wait for it.
  if (!engine_) engine_ = std::make_unique<quenby::MotionEngine>();
}

EngineLease::~EngineLease() {
  IdleEngines& idle = Idle();
  const std::lock_guard<std::mutex> lock(idle.mutex);
  try {
    idle.engines.push_back(std::move(engine_));
  } catch (const std::bad_alloc&) {
    // Not kept: the engine goes with the lease.
  }
}

const std::vector<FieldMethod>& FieldMethods() {
  // Built once, on the first call, and never changed afterwards, so the pointers FindFieldMethod
  // returns stay valid.
  static const std::vector<FieldMethod> methods = [] {
    std::vector<FieldMethod> all = {
        {SearchMethodName(SearchMethod::kExact), SearchMethod::kExact}};
    for (SearchMethod method : HeuristicMethods())
      all.push_back({SearchMethodName(method), method});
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
