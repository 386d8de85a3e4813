/*
 * Swaps descriptor 0 for a temporary file holding the script and swaps the saved one back on
 * destruction. Both swaps also empty the buffer of stdin, because the stream would otherwise go on
 * serving bytes from the earlier source.
 */
#include "support/scripted_stdin.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <cstdio>
#include <cstdlib>

namespace orvantil::test {

ScriptedStdin::ScriptedStdin(const std::string& text) {
  char tmpl[] = "/tmp/orvantil-stdin-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) std::abort();
  path_ = tmpl;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  // The write left the offset at the end, and dup2 shares that offset, so without this the first
  // read would meet the end of the file.
  lseek(fd, 0, SEEK_SET);
  saved_fd_ = dup(0);
  dup2(fd, 0);
  close(fd);
  // Drops whatever stdin had buffered, so reading starts at the file's first byte.
  __fpurge(stdin);
  std::clearerr(stdin);
}

ScriptedStdin::~ScriptedStdin() {
  dup2(saved_fd_, 0);
  close(saved_fd_);
  __fpurge(stdin);
  std::clearerr(stdin);
  unlink(path_.c_str());
}

std::string ScriptedStdin::rest() {
  std::string out;
  int c;
  while ((c = std::getc(stdin)) != EOF) out.push_back(static_cast<char>(c));
  return out;
}

}  // namespace orvantil::test
