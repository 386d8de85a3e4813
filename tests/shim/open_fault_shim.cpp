// Preloaded into the tool (LD_PRELOAD) by the open-failure tests: opening a
// file whose last path component is OPEN_FAULT_NAME fails with the errno
// OPEN_FAULT_ERRNO, as a file the user may not read does even for root.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool faulted(const char* path) {
  const char* name = std::getenv("OPEN_FAULT_NAME");
  if (!name || !path) return false;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash ? slash + 1 : path, name) == 0;
}

using Fopen = std::FILE* (*)(const char*, const char*);

std::FILE* open_or_fail(const char* real_name, const char* path, const char* mode) {
  if (faulted(path)) {
    const char* err = std::getenv("OPEN_FAULT_ERRNO");
    errno = err ? std::atoi(err) : EACCES;
    return nullptr;
  }
  static const Fopen real = reinterpret_cast<Fopen>(dlsym(RTLD_NEXT, real_name));
  return real(path, mode);
}

}  // namespace

extern "C" std::FILE* fopen(const char* path, const char* mode) {
  return open_or_fail("fopen", path, mode);
}

extern "C" std::FILE* fopen64(const char* path, const char* mode) {
  return open_or_fail("fopen64", path, mode);
}
