// What every fuzz target and its replay test share: the libFuzzer entry point
// each target defines, and how a target reports a broken property.
#ifndef QUENBY_TESTS_FUZZ_FUZZ_SUPPORT_H
#define QUENBY_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Prints the broken property and aborts: libFuzzer then saves the input as a
// crash, and the replay test fails on it.
[[noreturn]] void fail_property(const std::string& message);

inline void require(bool holds, const char* property) {
  if (!holds) fail_property(property);
}

// Upper bound on W * H * (search window positions): the work of one
// exhaustive search over the whole frame. Wide windows are explored on small
// images, so that a single input stays in the milliseconds.
constexpr int64_t kSearchWorkBudget = int64_t{1} << 20;

// The largest range up to `range` whose full-frame search stays within the
// budget (any range when no block fits).
int32_t range_within_work_budget(int32_t width, int32_t height, int32_t block, int32_t range);

#endif  // QUENBY_TESTS_FUZZ_FUZZ_SUPPORT_H
