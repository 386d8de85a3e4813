// Preloaded into the tool (LD_PRELOAD) by the open-failure tests: opening a
// file whose last path component is OPEN_FAULT_NAME fails with the errno
// OPEN_FAULT_ERRNO, as a file the user may not read does even for root,
// whether it is opened as a stream or by descriptor.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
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

using Open = int (*)(const char*, int, ...);

// A scanned log is opened by descriptor, without blocking.
int open_fd_or_fail(const char* real_name, const char* path, int flags, mode_t mode) {
  if (faulted(path)) {
    const char* err = std::getenv("OPEN_FAULT_ERRNO");
    errno = err ? std::atoi(err) : EACCES;
    return -1;
  }
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, real_name));
  return real(path, flags, mode);
}

mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_fd_or_fail("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_fd_or_fail("open64", path, flags, mode);
}

extern "C" std::FILE* fopen(const char* path, const char* mode) {
  return open_or_fail("fopen", path, mode);
}

extern "C" std::FILE* fopen64(const char* path, const char* mode) {
  return open_or_fail("fopen64", path, mode);
}
