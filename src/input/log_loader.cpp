#include "input/log_loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/text_util.h"
#include "base/workers.h"
#include "input/gzunpack.h"
#include "input/line_parser.h"
#include "input/line_reader.h"
#include "input/load_shared.h"
#include "input/log_format.h"
#include "input/parallel_loader.h"
#include "input/skipped_lines.h"
#include "store/entry_store.h"

namespace orvantil {

namespace {

// Files and streams close on every way out, a fatal line included.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct GzipCloser {
  void operator()(GzipStream* s) const { gzCloseStream(s); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

enum class Input { plain, gzip };

// What one of the serial loader's two rooms for rewritten texts holds before
// it hands over to the other: a few thousand distinct values, each rewritten
// once while its room lasts.
constexpr std::size_t kRewriteRoomBytes = std::size_t{256} << 10;

// Where load_lines puts its records: the process store, which prints its
// growth as it goes and ends the run at a fatal line ...
struct ProcessTarget {
  EntryStore& store = entry_store;
  void make_room() {
    if (!make_room_for_line()) cleanup_and_exit();
  }
  [[noreturn]] void fatal(LineError error, std::string_view line, const char* source,
                          long line_number) {
    progress_file_end();
    report_line_error(error, line, source, line_number);
  }
};

// ... or the store of one file of a directory, which notes the fatal line
// for the main thread to report when the file's turn comes.
struct FileTarget {
  EntryStore& store;
  FileLoadEnd* end;
  void make_room() {
    if (!store.records.reserve(static_cast<std::size_t>(store.total_entries) + 1)) {
      throw std::bad_alloc();
    }
  }
  // The line's number follows from the records before it (see conclude).
  void fatal(LineError error, std::string_view line, const char*, long) {
    end->fatal = true;
    end->error = error;
    end->shown = copy_for_report(line);
  }
};

// Every line of the reader becomes a record, or judge_bad_line decides what
// becomes of it; with --skip-invalid a bad line with its break is noted in
// end.skipped by its line number and passed over instead. The store grows
// before every line handed to the parser that is not passed over, one that
// does not parse included; end.ends_with_bad_line says whether the last one
// did not parse.
//
// Each line is stored one step late, after the next one is parsed and its
// pool slots are on their way from memory; the reader keeps the previous
// line valid for that until it refills, and a refill stores it first.
template <class Target>
int load_lines(LineReader& reader, const char* source, Input input, FileLoadEnd& end,
               FileProgress& progress, Target& target) {
  EntryStore& store = target.store;
  int count = 0;
  ParsedLine pending;
  bool has_pending = false;
  SourceId source_id(source);
  // Texts a format rewrites go into one room until it holds kRewriteRoomBytes,
  // then into the other, emptied first; a room that holds the pending line's
  // texts is never emptied.
  RewriteRoom rooms[2];
  int room = 0, pending_room = 0;
  RewriteInto rewrite_into(rooms[0]);
  auto store_pending = [&] {
    if (!has_pending) return;
    target.make_room();
    store_parsed_line(pending, store, store.total_entries, source_id);
    ++store.total_entries;
    ++count;
    progress.records.store(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
    has_pending = false;
  };
  std::string_view line;
  long line_number = 0;
  while (reader.next(&line, store_pending)) {
    ++line_number;
    if (rooms[room].bytes() > kRewriteRoomBytes) {
      if (!has_pending || pending_room == room) {
        room ^= 1;
        rewrite_into.use(rooms[room]);
      }
      rooms[room].empty();
    }
    ParsedLine fields;
    LineError error = parse_line_fields(line, &fields);
    end.ends_with_bad_line = error != LineError::none;
    if (error != LineError::none) {
      if (skip_invalid() && (input == Input::gzip || line.back() == '\n')) {
        end.skipped.note(line_number);
        end.ends_with_bad_line = false;
        continue;
      }
      store_pending();
      target.make_room();
      // Judging may read on, and the view goes with the buffer.
      std::string shown = copy_for_report(line);
      switch (judge_bad_line(input == Input::gzip, line.back() == '\n',
                             [&] { return reader.fault_within(DAMAGE_REACH); })) {
        case BadLine::damage: continue;
        case BadLine::torn_tail: end.torn_tail = true; return count;
        case BadLine::fatal: target.fatal(error, shown, source, count + 1); return count;
      }
    }
    hash_and_prefetch(&fields, store);
    store_pending();
    pending = fields;
    pending_room = room;
    has_pending = true;
  }
  store_pending();
  return count;
}

// A file's bytes for LineReader, the progress line drawn between reads.
struct ProgressingReader {
  std::FILE* file;
  GzipStream* gz;  // nullptr for a plain file
  FileProgress* progress;
  bool as_arrived;

  static long read(void* self, char* dst, std::size_t cap) {
    auto* r = static_cast<ProgressingReader*>(self);
    const long got = read_stream(r->file, r->gz, r->progress->bytes, dst, cap, r->as_arrived);
    progress_update(*r->progress);
    return got;
  }
};

// A file's lines through load_lines into target; f is closed at the end.
template <class Target>
void load_file_lines(const char* path, File f, bool gzip, Target& target, FileLoadEnd& end,
                     FileProgress& progress) {
  std::unique_ptr<GzipStream, GzipCloser> gz;
  if (gzip) {
    gz.reset(gzOpenStream(f.get(), &progress.bytes));
    if (!gz) {
      end.damaged = true;
      return;
    }
  }
  ProgressingReader source{f.get(), gz.get(), &progress, arrives_as_sent(fileno(f.get()))};
  LineReader reader(ProgressingReader::read, &source);
  end.records = load_lines(reader, path, gzip ? Input::gzip : Input::plain, end, progress, target);
  end.damaged = reader.damaged();
}

bool load_serially(const char* path, bool gzip) {
  std::FILE* f = open_file(path, "rb");
  if (!f) {
    print_open_failure(path, errno);
    return false;
  }
  load_opened_serially(path, f, gzip);
  return true;
}

// False when the directory cannot be opened: the load then ends at once.
bool scan_directory(const char* path) {
  std::vector<ScanEntry> entries;
  if (!list_directory(path, &entries)) return false;
  int files = 0;
  if (parallel_enabled() && scan_worth_threads(entries)) {
    files = load_scan_in_parallel(entries);
  } else {
    for (const ScanEntry& e : entries) {
      if (e.kind == ScanEntry::Kind::plain || e.kind == ScanEntry::Kind::gzip) {
        if (load_scanned_serially(e, open_scanned(e.path.c_str()))) ++files;
      } else {
        print_passed_over(e);
      }
    }
  }
  if (files == 0) {
    std::printf("WARNING: Keine .log Dateien im Verzeichnis gefunden.\n");
    std::printf("    Tipp: Für .gz Dateien verwenden Sie 'gunzip *.gz' zum Dekomprimieren\n");
  } else {
    std::printf("INFO: Insgesamt %d .log Dateien verarbeitet.\n", files);
  }
  return true;
}

}  // namespace

void load_opened_serially(const char* path, std::FILE* file, bool gzip) {
  print_loading(path, gzip);
  progress_file_begin(path, file);
  ProcessTarget target;
  FileLoadEnd end;
  FileProgress progress;
  load_file_lines(path, File(file), gzip, target, end, progress);
  progress_file_end();
  print_file_end(path, gzip, end.records, end.torn_tail, end.damaged, end.skipped);
}

bool load_scanned_serially(const ScanEntry& entry, ScanOpen opened) {
  switch (opened.result) {
    case ScanOpen::Result::opened:
      load_opened_serially(entry.path.c_str(), opened.file, entry.kind == ScanEntry::Kind::gzip);
      return true;
    case ScanOpen::Result::not_a_file: print_not_a_file(entry.name); return false;
    case ScanOpen::Result::no_descriptor:
    case ScanOpen::Result::failed: break;
  }
  print_open_failure(entry.path.c_str(), opened.error);
  return true;
}

FileLoadEnd load_opened_into(const char* path, std::FILE* file, bool gzip, EntryStore& store,
                             FileProgress& progress) {
  FileLoadEnd end;
  FileTarget target{store, &end};
  load_file_lines(path, File(file), gzip, target, end, progress);
  return end;
}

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
  return parallel_enabled() ? load_file_in_parallel(path, false) : load_serially(path, false);
}

bool load_gz_file(const char* path) {
  return parallel_enabled() ? load_file_in_parallel(path, true) : load_serially(path, true);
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
  entry_store.drop_indexes();
  // A store that is kept (the console's) lives on without what the load
  // freed.
  if (!entry_store.consumer && thread_count() > 1) give_back_free_memory();
  std::printf("INFO: Erfolgreich %d Einträge insgesamt geladen.\n", total_entries);
  return opened ? LoadEnd::loaded : LoadEnd::file_unopened;
}

}  // namespace orvantil
