#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

void fail_property(const std::string& message) {
  std::fprintf(stderr, "fuzz property broken: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}
