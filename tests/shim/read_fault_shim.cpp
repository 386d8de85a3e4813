// Preloaded into the tool (LD_PRELOAD) by the read-error tests: once the
// files read so far have given READ_FAULT_AFTER bytes, the next read fails
// as on a bad disk (EIO): fread returns nothing and ferror answers 1 for that
// stream. Standard input is left alone.
#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
std::FILE* faulted = nullptr;

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" std::size_t fread(void* ptr, std::size_t size, std::size_t n, std::FILE* f) {
  using Fread = std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*);
  static const Fread real_fread = real<Fread>("fread");
  static std::size_t left = [] {
    const char* after = std::getenv("READ_FAULT_AFTER");
    return after ? std::strtoul(after, nullptr, 10) : SIZE_MAX;
  }();
  if (f == stdin || size != 1) return real_fread(ptr, size, n, f);
  if (f != faulted && left > 0) {
    std::size_t got = real_fread(ptr, 1, n < left ? n : left, f);
    left -= got;
    return got;
  }
  faulted = f;
  errno = EIO;
  return 0;
}

extern "C" int ferror(std::FILE* f) noexcept {
  using Ferror = int (*)(std::FILE*);
  static const Ferror real_ferror = real<Ferror>("ferror");
  return f == faulted ? 1 : real_ferror(f);
}
