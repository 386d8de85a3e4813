// Preloaded into the tool (LD_PRELOAD) by the read-error tests: once the
// files read so far have given READ_FAULT_AFTER bytes, the next read fails
// as on a bad disk (EIO), through stdio (fread returns nothing and ferror
// answers 1 for that stream) and through read(2) alike. Standard input is
// left alone.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<std::FILE*> faulted{nullptr};
std::atomic<int> faulted_fd{-1};

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Bytes still to give before the fault.
std::atomic<std::size_t>& left() {
  static std::atomic<std::size_t> bytes = [] {
    const char* after = std::getenv("READ_FAULT_AFTER");
    return after ? std::strtoul(after, nullptr, 10) : SIZE_MAX;
  }();
  return bytes;
}

// How much of a read of n bytes may succeed; 0 once the fault is reached.
std::size_t allowed(std::size_t n) {
  std::size_t have = left().load();
  return n < have ? n : have;
}
}  // namespace

extern "C" std::size_t fread(void* ptr, std::size_t size, std::size_t n, std::FILE* f) {
  using Fread = std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*);
  static const Fread real_fread = real<Fread>("fread");
  if (f == stdin || size != 1) return real_fread(ptr, size, n, f);
  if (f != faulted.load() && left().load() > 0) {
    std::size_t got = real_fread(ptr, 1, allowed(n), f);
    left() -= got;
    return got;
  }
  faulted = f;
  errno = EIO;
  return 0;
}

extern "C" int ferror(std::FILE* f) noexcept {
  using Ferror = int (*)(std::FILE*);
  static const Ferror real_ferror = real<Ferror>("ferror");
  return f == faulted.load() ? 1 : real_ferror(f);
}

extern "C" ssize_t read(int fd, void* ptr, std::size_t n) {
  using Read = ssize_t (*)(int, void*, std::size_t);
  static const Read real_read = real<Read>("read");
  if (fd == 0) return real_read(fd, ptr, n);
  if (fd != faulted_fd.load() && left().load() > 0) {
    ssize_t got = real_read(fd, ptr, allowed(n));
    if (got > 0) left() -= static_cast<std::size_t>(got);
    return got;
  }
  faulted_fd = fd;
  errno = EIO;
  return -1;
}
