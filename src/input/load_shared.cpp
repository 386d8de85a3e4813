#include "input/load_shared.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/text_util.h"
#include "input/gzunpack.h"
#include "input/line_reader.h"
#include "input/log_loader.h"

namespace orvantil {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string full(dir);
  if (!full.empty() && full.back() != '/') full += '/';
  full += name;
  return full;
}

// A scan opens regular files only: a FIFO would block the run before it
// printed anything, and a directory holds no lines. A path that cannot be
// examined goes to the reader, which reports it. The size is noted for
// sharing out the work.
bool is_unexpected_entry(const std::string& path, std::uint64_t* bytes) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *bytes = static_cast<std::uint64_t>(st.st_size);
  return !S_ISREG(st.st_mode);
}

int unopened_files = 0;  // printed on the main thread only

// The line after an open failure: why, in words and by the errno's name.
void print_reason(int err) {
  const char* words = nullptr;
  const char* name = nullptr;
  switch (err) {
    case EACCES: words = "Keine Berechtigung", name = "EACCES"; break;
    case ENOENT: words = "Datei nicht gefunden", name = "ENOENT"; break;
    case ELOOP: words = "Zu viele Ebenen symbolischer Links", name = "ELOOP"; break;
    case EIO: words = "Ein-/Ausgabefehler", name = "EIO"; break;
    default: std::printf("  -> Grund: Systemfehler %d\n", err); return;
  }
  std::printf("  -> Grund: %s (%s)\n", words, name);
}

}  // namespace

bool make_room_for_line() {
  if (!expand_to_hold(entry_store.total_entries + 1)) return false;
  if (entry_store.consumed == entry_store.total_entries && entry_store.texts_over_budget()) {
    entry_store.release_texts();
  }
  return true;
}

long read_stream(std::FILE* file, GzipStream* gz, std::atomic<std::uint64_t>& bytes, char* dst,
                 std::size_t cap, bool as_arrived) {
  if (gz) return gzReadStream(gz, dst, cap);
  const long got = read_descriptor(fileno(file), dst, cap, as_arrived);
  if (got > 0) bytes.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
  return got;
}

// Names come from the file system and may hold any byte but "/" and NUL;
// control bytes must not reach the terminal as they are.
void print_named(const char* before, std::string_view name, const char* after) {
  std::fputs(before, stdout);
  print_escaped(name);
  std::fputs(after, stdout);
}

void print_loading(const char* path, bool gzip) {
  print_named(gzip ? "INFO: Dekomprimiere Datei: " : "INFO: Lade Datei: ", path, "\n");
}

void print_open_failure(const char* path, int err) {
  print_named("ERROR: Kann Datei '", path, "' nicht öffnen!\n");
  print_reason(err);
  ++unopened_files;
}

int unopened_file_count() { return unopened_files; }

void print_file_end(const char* path, bool gzip, int records, bool torn_tail, bool damaged,
                    const SkippedLines& skipped) {
  std::printf(gzip ? " -> %d Einträge aus dieser Datei geladen.\n"
                   : "  -> %d Einträge aus dieser Datei geladen.\n",
              records);
  print_skipped_lines(path, skipped);
  if (torn_tail) {
    print_named("WARNING: Letzte Zeile der Datei '", path,
                "' ist unvollständig und wurde übersprungen.\n");
  }
  if (!damaged) return;
  if (gzip) {
    print_named("WARNING: GZIP-Datei '", path,
                "' ist beschädigt oder unvollständig, nur der lesbare Teil wurde geladen.\n");
  } else {
    print_named("WARNING: Datei '", path,
                "' konnte nicht vollständig gelesen werden, nur der lesbare Teil wurde geladen.\n");
  }
}

bool list_directory(const char* path, std::vector<ScanEntry>* entries) {
  if (flag_verbose) print_named("DEBUG: Verzeichnis erkannt: ", path, "\n");
  debug_printf("DEBUG: Suche nach .log Dateien...\n");
  std::unique_ptr<DIR, DirCloser> dir(opendir(path));
  if (!dir && errno == ENOMEM) throw std::bad_alloc();
  if (!dir) {
    const int err = errno;
    print_named("ERROR: Kann Verzeichnis '", path, "' nicht öffnen!\n");
    print_reason(err);
    return false;
  }
  using Kind = ScanEntry::Kind;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    Kind kind;
    if (name == "." || name == "..") {
      kind = Kind::dot;
    } else if (contains(name, "error")) {
      kind = Kind::error_log;
    } else if (is_log_file(name)) {
      kind = Kind::plain;
    } else if (contains(name, ".gz")) {
      kind = Kind::gzip;
    } else {
      continue;
    }
    std::string full;
    std::uint64_t bytes = 0;
    if (kind == Kind::plain || kind == Kind::gzip) {
      full = join_path(path, name);
      if (is_unexpected_entry(full, &bytes)) kind = Kind::not_a_file;
    }
    entries->push_back(ScanEntry{kind, std::string(name), std::move(full), bytes});
  }
  return true;
}

// The listing judged the entry, but it may change before it is opened (a
// live log directory, or hostile evidence): O_NONBLOCK keeps a FIFO from
// blocking the open, fstat judges what was opened.
ScanOpen open_scanned(const char* path) {
  ScanOpen r;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    r.error = errno;
    if (r.error == ENOMEM) throw std::bad_alloc();
    if (r.error == EMFILE || r.error == ENFILE) r.result = ScanOpen::Result::no_descriptor;
    return r;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    close(fd);
    r.result = ScanOpen::Result::not_a_file;
    return r;
  }
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* file = nullptr;
  if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) file = fdopen(fd, "rb");
  if (!file) {
    r.error = errno;
    close(fd);
    if (r.error == ENOMEM) throw std::bad_alloc();
    return r;
  }
  r.result = ScanOpen::Result::opened;
  r.file = file;
  return r;
}

void print_not_a_file(std::string_view name) {
  print_named("WARNING: Überspringe Datei ", name, ", unerwartete Dateisignatur\n");
}

void print_passed_over(const ScanEntry& entry) {
  switch (entry.kind) {
    case ScanEntry::Kind::dot:
    case ScanEntry::Kind::not_a_file: print_not_a_file(entry.name); break;
    case ScanEntry::Kind::error_log:
      print_named("WARNING: Überspringe Datei ", entry.name, ", vermutlich Errorlog\n");
      std::printf("INFO: Error-Logs werden in dieser Version nicht unterstützt.\n");
      break;
    case ScanEntry::Kind::plain:
    case ScanEntry::Kind::gzip: break;
  }
}

}  // namespace orvantil
