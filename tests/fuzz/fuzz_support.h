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

#endif  // QUENBY_TESTS_FUZZ_FUZZ_SUPPORT_H
