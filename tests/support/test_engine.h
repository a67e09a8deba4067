// An engine for the runs of tests and benchmarks that do not care which one
// they use: one per thread, made on first use.
#ifndef QUENBY_TESTS_SUPPORT_TEST_ENGINE_H
#define QUENBY_TESTS_SUPPORT_TEST_ENGINE_H

#include "engine/motion_engine.h"

inline quenby::MotionEngine& TestEngine() {
  thread_local quenby::MotionEngine engine;
  return engine;
}

#endif  // QUENBY_TESTS_SUPPORT_TEST_ENGINE_H
