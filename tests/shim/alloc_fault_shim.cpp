// Preloaded into the tool (LD_PRELOAD) by the memory-fault tests: the
// allocation numbered ALLOC_FAULT_AT (from 0, counted over every thread's
// malloc, calloc, realloc and aligned allocations) fails as when memory runs
// out. With ALLOC_FAULT_AT unset nothing fails, and ALLOC_COUNT set makes
// the process write "allocations N" to standard error as it ends.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// glibc's allocator under the names it exports for such wrappers.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t n);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t n);
void* __libc_memalign(std::size_t alignment, std::size_t n);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {
std::atomic<long> made{0};
constexpr long kUnread = -2, kNever = -1;
std::atomic<long> fault_at{kUnread};

bool refused() {
  long at = fault_at.load(std::memory_order_relaxed);
  if (at == kUnread) {
    const char* text = std::getenv("ALLOC_FAULT_AT");
    at = text ? std::strtol(text, nullptr, 10) : kNever;
    fault_at.store(at);
  }
  const long n = made.fetch_add(1, std::memory_order_relaxed);
  if (n != at) return false;
  errno = ENOMEM;
  return true;
}

__attribute__((destructor)) void report_count() {
  if (!std::getenv("ALLOC_COUNT")) return;
  char text[48];
  const int n = std::snprintf(text, sizeof text, "allocations %ld\n", made.load());
  if (n > 0) (void)!write(2, text, static_cast<std::size_t>(n));
}
}  // namespace

extern "C" void* malloc(std::size_t n) { return refused() ? nullptr : __libc_malloc(n); }

extern "C" void* calloc(std::size_t n, std::size_t size) {
  return refused() ? nullptr : __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, std::size_t n) {
  return n && refused() ? nullptr : __libc_realloc(p, n);
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t n) {
  return refused() ? nullptr : __libc_memalign(alignment, n);
}

extern "C" void* memalign(std::size_t alignment, std::size_t n) {
  return refused() ? nullptr : __libc_memalign(alignment, n);
}

extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  if (refused()) return ENOMEM;
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
