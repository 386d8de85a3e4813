#include "input/log_loader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "input/gzunpack.h"
#include "input/line_parser.h"
#include "input/line_reader.h"
#include "input/progress.h"
#include "input/text_util.h"
#include "store/diagnostics.h"
#include "store/entry_store.h"

namespace orvantil {

namespace {

// How far a gzip stream is decoded past a line that does not parse, to learn
// whether the line is part of damage that zlib has yet to notice.
constexpr std::size_t DAMAGE_REACH = std::size_t{4} << 20;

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

// Names come from the file system and may hold any byte but "/" and NUL;
// control bytes must not reach the terminal as they are.
void print_named(const char* before, std::string_view name, const char* after) {
  std::fputs(before, stdout);
  print_escaped(name);
  std::fputs(after, stdout);
}

long read_plain(void* file, char* dst, std::size_t cap) {
  auto* f = static_cast<std::FILE*>(file);
  std::size_t n = std::fread(dst, 1, cap, f);
  progress_consumed(n);
  if (n == 0 && std::ferror(f)) return -1;
  return static_cast<long>(n);
}

enum class Input { plain, gzip };

// Every line of the reader becomes a record, or the run ends, with two
// exceptions for evidence as it is found. A plain file's last line without a
// break that does not parse is torn (nginx was writing it, or a rotation cut
// the file): it is dropped and *torn_tail set (plain input only; in a gzip
// stream a torn tail is part of its damage). Damaged gzip data can decode
// to garbage before zlib notices the fault: a line that does not parse in a
// stream whose fault shows within DAMAGE_REACH bytes after it is part of the
// damage and skipped. Otherwise a bad line ends the run without reading on,
// so an endless stream gets its error too.
//
// Each line is stored one step late, after the next one is parsed and its
// pool slots are on their way from memory; the reader keeps the previous
// line valid for that until it refills, and a refill stores it first.
int load_lines(LineReader& reader, const char* source, Input input, bool* torn_tail) {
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
  while (reader.next(&line, store_pending)) {
    ParsedLine fields;
    LineError error = parse_line_fields(line, &fields);
    if (error != LineError::none) {
      store_pending();
      if (input == Input::plain) {
        if (line.back() != '\n') {
          *torn_tail = true;
          break;
        }
        progress_file_end();
        report_line_error(error, line);
      }
      std::string shown = copy_for_report(line);
      if (reader.fault_within(DAMAGE_REACH)) continue;
      progress_file_end();
      report_line_error(error, shown);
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
  return full;
}

// A scan opens regular files only: a FIFO would block the run before it
// printed anything, and a directory holds no lines. A path that cannot be
// examined goes to the reader, which reports it.
bool is_unexpected_entry(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

void print_unexpected_entry(std::string_view name) {
  print_named("WARNING: Überspringe Datei ", name, ", unerwartete Dateisignatur\n");
}

// False when the directory cannot be opened: the load then ends at once.
bool scan_directory(const char* path) {
  if (flag_verbose) print_named("DEBUG: Verzeichnis erkannt: ", path, "\n");
  debug_printf("DEBUG: Suche nach .log Dateien...\n");
  std::unique_ptr<DIR, DirCloser> dir(opendir(path));
  if (!dir) {
    print_named("ERROR: Kann Verzeichnis '", path, "' nicht öffnen!\n");
    return false;
  }
  int files = 0;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      print_unexpected_entry(name);
    } else if (contains(name, "error")) {
      print_named("WARNING: Überspringe Datei ", name, ", vermutlich Errorlog\n");
      std::printf("INFO: Error-Logs werden in dieser Version nicht unterstützt.\n");
    } else if (const bool plain = is_log_file(name); plain || contains(name, ".gz")) {
      std::string full = join_path(path, name);
      if (is_unexpected_entry(full)) {
        print_unexpected_entry(name);
        continue;
      }
      if (plain) {
        load_regular_file(full.c_str());
      } else {
        load_gz_file(full.c_str());
      }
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

bool load_regular_file(const char* path) {
  File f(std::fopen(path, "r"));
  if (!f) {
    print_named("ERROR: Kann Datei '", path, "' nicht öffnen!\n");
    return false;
  }
  print_named("INFO: Lade Datei: ", path, "\n");
  progress_file_begin(path, f.get());
  LineReader reader(read_plain, f.get());
  bool torn_tail = false;
  int count = load_lines(reader, path, Input::plain, &torn_tail);
  progress_file_end();
  f.reset();
  std::printf("  -> %d Einträge aus dieser Datei geladen.\n", count);
  if (torn_tail) {
    print_named("WARNING: Letzte Zeile der Datei '", path,
                "' ist unvollständig und wurde übersprungen.\n");
  }
  if (reader.damaged()) {
    print_named("WARNING: Datei '", path,
                "' konnte nicht vollständig gelesen werden, nur der lesbare Teil wurde geladen.\n");
  }
  return true;
}

bool load_gz_file(const char* path) {
  File f(std::fopen(path, "rb"));
  if (!f) {
    print_named("ERROR: Kann Datei '", path, "' nicht öffnen!\n");
    return false;
  }
  print_named("INFO: Dekomprimiere Datei: ", path, "\n");
  progress_file_begin(path, f.get());
  std::unique_ptr<GzipStream, GzipCloser> gz(gzOpenStream(f.get()));
  int count = 0;
  bool damaged = true;
  if (gz) {
    LineReader reader(gzReadStream, gz.get());
    count = load_lines(reader, path, Input::gzip, nullptr);
    progress_file_end();
    damaged = reader.damaged();
    gz.reset();
  }
  f.reset();
  std::printf(" -> %d Einträge aus dieser Datei geladen.\n", count);
  if (damaged) {
    print_named("WARNING: GZIP-Datei '", path,
                "' ist beschädigt oder unvollständig, nur der lesbare Teil wurde geladen.\n");
  }
  return true;
}

LoadEnd load_log_file(const char* path) {
  total_entries = 0;
  bool opened;
  if (is_directory(path)) {
    if (!scan_directory(path)) return LoadEnd::directory_unopened;
    opened = true;
  } else {
    if (flag_verbose) print_named("DEBUG: Einzelne Datei erkannt: ", path, "\n");
    opened = contains(path, ".gz") ? load_gz_file(path) : load_regular_file(path);
  }
  std::printf("INFO: Erfolgreich %d Einträge insgesamt geladen.\n", total_entries);
  return opened ? LoadEnd::loaded : LoadEnd::file_unopened;
}

}  // namespace orvantil
