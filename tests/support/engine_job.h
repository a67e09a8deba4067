// One engine job for the length of a test scope: set-up on entry, release on exit.
#ifndef QUENBY_TESTS_SUPPORT_ENGINE_JOB_H
#define QUENBY_TESTS_SUPPORT_ENGINE_JOB_H

#include "engine/engine.h"

class EngineJob {
 public:
  EngineJob(int32_t width, int32_t height, int32_t block, int32_t range) {
    setup_engine(width, height, block, range);
  }
  ~EngineJob() { release_engine(); }
  EngineJob(const EngineJob&) = delete;
  EngineJob& operator=(const EngineJob&) = delete;
};

#endif  // QUENBY_TESTS_SUPPORT_ENGINE_JOB_H
