// Thread count of the search and a fork-join helper over std::thread.
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/internal.h"

namespace {

const int32_t kMaxThreads = 64;
int32_t requested_threads = 0;

int32_t clamp_thread_count(long count) {
  if (count < 1) return 1;
  return count > kMaxThreads ? kMaxThreads : static_cast<int32_t>(count);
}

// QUENBY_THREADS as a positive number, or 0 when unset or not a number.
int32_t threads_from_environment() {
  const char* text = std::getenv("QUENBY_THREADS");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1) return 0;
  return clamp_thread_count(value);
}

}  // namespace

void set_search_threads(int32_t count) { requested_threads = count > 0 ? count : 0; }

int32_t search_threads() {
  if (requested_threads > 0) return clamp_thread_count(requested_threads);
  const int32_t from_environment = threads_from_environment();
  if (from_environment > 0) return from_environment;
  return clamp_thread_count(static_cast<long>(std::thread::hardware_concurrency()));
}

void run_in_parallel(int32_t count, void (*work)(int32_t index, void* context), void* context) {
  std::vector<std::thread> helpers;
  for (int32_t index = 1; index < count; ++index) helpers.emplace_back(work, index, context);
  work(0, context);
  for (std::thread& helper : helpers) helper.join();
}
