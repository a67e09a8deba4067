// The memory the rule sees (pipeline/memory_rule.h), set for the length of
// a scope through the variable the rule reads for tests.
#ifndef QUENBY_TESTS_SUPPORT_FORCED_MEMORY_H
#define QUENBY_TESTS_SUPPORT_FORCED_MEMORY_H

#include <cstdint>
#include <cstdlib>
#include <string>

class ForcedMemory {
 public:
  explicit ForcedMemory(uint64_t bytes) {
    setenv("QUENBY_MEMORY_AVAILABLE", std::to_string(bytes).c_str(), 1);
  }
  ~ForcedMemory() { unsetenv("QUENBY_MEMORY_AVAILABLE"); }
  ForcedMemory(const ForcedMemory&) = delete;
  ForcedMemory& operator=(const ForcedMemory&) = delete;
};

#endif  // QUENBY_TESTS_SUPPORT_FORCED_MEMORY_H
