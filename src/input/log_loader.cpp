#include "input/log_loader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "annotate/annotator.h"
#include "input/gzunpack.h"
#include "input/line_parser.h"
#include "input/line_reader.h"
#include "input/progress.h"
#include "store/entry_store.h"

namespace orvantil {

namespace {

constexpr std::size_t PATH_LIMIT = 511;

// Files and streams close on every way out, a fatal line included.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
struct GzipCloser {
  void operator()(GzipStream* s) const { gzCloseStream(s); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

long read_plain(void* file, char* dst, std::size_t cap) {
  auto* f = static_cast<std::FILE*>(file);
  std::size_t n = std::fread(dst, 1, cap, f);
  progress_consumed(n);
  if (n == 0 && std::ferror(f)) return -1;
  return static_cast<long>(n);
}

// Every line of the reader becomes a record, or the run ends. Damaged gzip
// data can decode to garbage before zlib notices the fault: a line that does
// not parse in a stream that turns out damaged marks where the readable part
// ends, instead of ending the run.
//
// Each line is stored one step late, after the next one is parsed and its
// pool slots are on their way from memory; the reader keeps the previous
// line valid for that.
int load_lines(LineReader& reader, const char* source) {
  int count = 0;
  ParsedLine pending;
  bool has_pending = false;
  auto store_pending = [&] {
    if (!has_pending) return;
    mem_expand_dynamically();
    store_parsed_line(pending, total_entries, source);
    ++total_entries;
    ++count;
    has_pending = false;
  };
  std::string_view line;
  while (reader.next(&line)) {
    ParsedLine fields;
    LineError error = parse_line_fields(line, &fields);
    if (error != LineError::none) {
      store_pending();
      std::string kept(line);
      std::string_view rest;
      while (reader.next(&rest)) {
      }
      if (reader.damaged()) return count;
      progress_file_end();
      report_line_error(error, kept);
    }
    hash_and_prefetch(&fields);
    store_pending();
    pending = fields;
    has_pending = true;
  }
  store_pending();
  return count;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string full(dir);
  if (!full.empty() && full.back() != '/') full += '/';
  full += name;
  if (full.size() > PATH_LIMIT) full.resize(PATH_LIMIT);
  return full;
}

// False when the directory cannot be opened: the load then ends at once.
bool scan_directory(const char* path) {
  debug_printf("DEBUG: Verzeichnis erkannt: %s\n", path);
  debug_printf("DEBUG: Suche nach .log Dateien...\n");
  std::unique_ptr<DIR, DirCloser> dir(opendir(path));
  if (!dir) {
    std::printf("ERROR: Kann Verzeichnis '%s' nicht öffnen!\n", path);
    return false;
  }
  int files = 0;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      std::printf("WARNING: Überspringe Datei %s, unerwartete Dateisignatur\n", entry->d_name);
    } else if (contains(name, "error")) {
      std::printf("WARNING: Überspringe Datei %s, vermutlich Errorlog\n", entry->d_name);
      std::printf("INFO: Error-Logs werden in dieser Version nicht unterstützt.\n");
    } else if (is_log_file(name)) {
      load_regular_file(join_path(path, name).c_str());
      ++files;
    } else if (contains(name, ".gz")) {
      load_gz_file(join_path(path, name).c_str());
      ++files;
    }
  }
  dir.reset();
  if (files == 0) {
    std::printf("WARNING: Keine .log Dateien im Verzeichnis gefunden.\n");
    std::printf("    Tipp: Für .gz Dateien verwenden Sie 'gunzip *.gz' zum Dekomprimieren\n");
  } else {
    std::printf("INFO: Insgesamt %d .log Dateien verarbeitet.\n", files);
  }
  return true;
}

}  // namespace

int is_directory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int is_log_file(std::string_view name) {
  if (name.empty() || name[0] == '.') return 0;
  bool named = contains(name, ".log") || contains(name, "access") || contains(name, "combined") ||
               contains(name, "redirect");
  return named && !contains(name, "error") && !contains(name, ".gz");
}

void load_regular_file(const char* path) {
  File f(std::fopen(path, "r"));
  if (!f) {
    std::printf("ERROR: Kann Datei '%s' nicht öffnen!\n", path);
    return;
  }
  std::printf("INFO: Lade Datei: %s\n", path);
  progress_file_begin(path, f.get());
  LineReader reader(read_plain, f.get());
  int count = load_lines(reader, path);
  progress_file_end();
  f.reset();
  std::printf("  -> %d Einträge aus dieser Datei geladen.\n", count);
}

void load_gz_file(const char* path) {
  File f(std::fopen(path, "rb"));
  if (!f) {
    std::printf("ERROR: Kann Datei '%s' nicht öffnen!\n", path);
    return;
  }
  std::printf("INFO: Dekomprimiere Datei: %s\n", path);
  progress_file_begin(path, f.get());
  std::unique_ptr<GzipStream, GzipCloser> gz(gzOpenStream(f.get()));
  int count = 0;
  bool damaged = true;
  if (gz) {
    LineReader reader(gzReadStream, gz.get());
    count = load_lines(reader, path);
    progress_file_end();
    damaged = reader.damaged();
    gz.reset();
  }
  f.reset();
  std::printf(" -> %d Einträge aus dieser Datei geladen.\n", count);
  if (damaged) {
    std::printf(
        "WARNING: GZIP-Datei '%s' ist beschädigt oder unvollständig, nur der lesbare Teil wurde "
        "geladen.\n",
        path);
  }
}

void load_log_file(const char* path) {
  total_entries = 0;
  if (is_directory(path)) {
    if (!scan_directory(path)) return;
  } else {
    debug_printf("DEBUG: Einzelne Datei erkannt: %s\n", path);
    if (contains(path, ".gz")) {
      load_gz_file(path);
    } else {
      load_regular_file(path);
    }
  }
  std::printf("INFO: Erfolgreich %d Einträge insgesamt geladen.\n", total_entries);
  annotate_suspicious_entries();
  debug_printf("DEBUG: Aktueller Speicherverbrauch: %lu Bytes für %d Einträge\n",
               static_cast<unsigned long>(max_entries) * RECORD_BYTES, max_entries);
}

}  // namespace orvantil
