#include "app/run_modes.h"

#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "annotate/annotator.h"
#include "app/help.h"
#include "base/diagnostics.h"
#include "base/text_util.h"
#include "console/main_menu.h"
#include "filter/filter_args.h"
#include "filter/filter_set.h"
#include "input/log_format.h"
#include "input/log_loader.h"
#include "input/skipped_lines.h"
#include "report/csv_export.h"
#include "store/entry_store.h"

namespace orvantil {

namespace {

// Counted in bytes: a 100-byte name given to -e keeps its first 89.
constexpr std::size_t EXPORT_NAME_LIMIT = 89;

struct Options {
  const char* path = "/var/log/nginx";
  int interactive = 0, exported = 0, filtered = 0, help = 0;
  std::string export_name;
  bool has_export_name = false;
  // --log-format=TEXT or --log-format-file=PATH[:NAME], the last one given.
  std::string_view log_format;
  bool log_format_from_file = false;
  bool skip_invalid = false;  // --skip-invalid
  // --export=NAME: the filter report also writes its records to NAME.csv.
  std::string filtered_export;
  bool has_filtered_export = false;
  bool jsonl = false;  // --jsonl: the export writes JSON lines
};

// The options of this scan that are no filters; they never select a mode.
bool take_own_option(std::string_view arg, Options* o) {
  if (starts_with(arg, "--log-format=")) {
    o->log_format = arg.substr(13);
    o->log_format_from_file = false;
  } else if (starts_with(arg, "--log-format-file=")) {
    o->log_format = arg.substr(18);
    o->log_format_from_file = true;
  } else if (arg == "--skip-invalid") {
    o->skip_invalid = true;
  } else if (arg == "--jsonl") {
    o->jsonl = true;
  } else if (starts_with(arg, "--export=")) {
    o->filtered_export = arg.substr(9, EXPORT_NAME_LIMIT);
    o->has_filtered_export = true;
  } else if (arg == "--version") {
    // Reaches the scan only beside -h, which wins.
  } else {
    return false;
  }
  return true;
}

// --export=NAME belongs to the filter report, and needs a name; false, with
// the message printed, when it is given otherwise.
bool check_filtered_export(const Options& o) {
  if (!o.has_filtered_export) return true;
  if (o.interactive || o.exported || !o.filtered) {
    std::printf("ERROR: --export=NAME gilt nur im Filtermodus (-f oder ein Filterargument).\n");
    return false;
  }
  if (o.filtered_export.empty()) {
    std::printf("ERROR: --export= ohne Namen, erwartet wird --export=NAME.\n");
    return false;
  }
  return true;
}

// --jsonl changes what -e and --export=NAME write; false, with the message
// printed, when neither is given.
bool check_jsonl(const Options& o) {
  if (!o.jsonl) return true;
  if (o.exported && !o.interactive && !o.filtered) return true;
  if (o.has_filtered_export) return true;
  std::printf("ERROR: --jsonl gilt nur zusammen mit -e oder --export=NAME.\n");
  return false;
}

// The format of the lines to load, read before anything is loaded; false,
// with the message printed, when it cannot be read.
bool use_log_format(const Options& o) {
  if (o.log_format.data() == nullptr) return true;
  static LogFormat format;
  std::string error;
  const bool read = o.log_format_from_file ? read_log_format_file(o.log_format, &format, &error)
                                           : compile_log_format(o.log_format, &format, &error);
  if (!read) {
    std::printf("%s\n", error.c_str());
    return false;
  }
  set_active_log_format(&format);
  return true;
}

// Bounds are tested first, so i may equal argc. An empty argument counts as a value, because its
// first byte is the terminator and not '-'.
bool is_value(int i, int argc, char** argv) { return i < argc && argv[i][0] != '-'; }

void debug_path(const char* line_start, const char* path) {
  if (!flag_verbose) return;
  std::fputs(line_start, stdout);
  print_escaped(path);
  std::fputc('\n', stdout);
}

// One left-to-right pass; filter arguments go into the filter set at once.
void scan_arguments(int argc, char** argv, int start, Options* o) {
  for (int i = start; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-i") {
      o->interactive = 1;
      if (is_value(i + 1, argc, argv)) {
        o->path = argv[++i];
        debug_path("DEBUG: Path set via -i flag: ", o->path);
      }
    } else if (arg == "-e") {
      o->exported = 1;
      if (is_value(i + 1, argc, argv)) {
        o->export_name = std::string_view(argv[++i]).substr(0, EXPORT_NAME_LIMIT);
        o->has_export_name = true;
      }
    } else if (arg == "-f") {
      o->filtered = 1;
      while (i + 1 < argc && starts_with(argv[i + 1], "--")) {
        const char* taken = argv[++i];
        if (take_own_option(taken, o)) continue;
        if (starts_with(taken, "--input=")) {
          o->path = taken + 8;
          debug_path("DEBUG: Path overridden via --input flag: ", o->path);
        } else {
          parse_filter_argument(taken);
        }
      }
    } else if (take_own_option(arg, o)) {
      continue;
    } else if (starts_with(arg, "--input=")) {
      o->path = argv[i] + 8;
      debug_path("DEBUG: Path set via --input flag: ", o->path);
    } else if (starts_with(arg, "--")) {
      parse_filter_argument(argv[i]);
      o->filtered = 1;
    } else if (arg == "-v") {
      flag_verbose = 1;
    } else if (arg == "-h") {
      o->help = 1;
    }
  }
}

// What a mode that never walks the store again needs of each record, taken
// as the load hands the records on: their labels and, with filters, how
// many pass.
int streamed_passing = 0;

void annotate_and_count_streamed(int first, int end) {
  annotate_records(first, end);
  streamed_passing += count_filtered_in(first, end);
}

void annotate_and_export_streamed(int first, int end) {
  annotate_records(first, end);
  stream_export_rows(first, end);
}

void annotate_count_and_export_streamed(int first, int end) {
  annotate_and_count_streamed(first, end);
  stream_export_rows(first, end);
}

// Loads the path once and runs the annotation pass over what was loaded;
// with a consumer, the records go through it as they are loaded and are
// let go. False when the path itself could not be opened. A file of a
// directory that could not be opened makes the run's status 1 at its end,
// whatever it goes on to do: a partial answer must not pass for the whole
// one.
bool load_input(const char* path, void (*consumer)(int, int) = nullptr) {
  const int unopened_before = unopened_file_count();
  entry_store.consumer = consumer;
  LoadEnd end = load_log_file(path);
  if (unopened_file_count() != unopened_before) mark_run_incomplete();
  if (end != LoadEnd::directory_unopened) {
    if (consumer) {
      hand_on_records(true);
      report_annotation(total_entries);
    } else {
      annotate_suspicious_entries();
    }
    debug_printf("DEBUG: Aktueller Speicherverbrauch: %lu Bytes für %d Einträge\n",
                 static_cast<unsigned long>(max_entries) * RECORD_BYTES, max_entries);
  }
  return end == LoadEnd::loaded;
}

// Failed paths end -i through its own no-records check, as before.
int run_interactive(const Options& o) {
  load_input(o.path);
  if (total_entries == 0) {
    std::printf(
        "ERROR: Keine gültigen Log-Einträge gefunden. Überprüfen Sie den Pfad und die "
        "Dateiformate.\n");
    // Released here because run_with_store returns at once on a non-zero status, before its own
    // cleanup.
    cleanup_memory();
    return 1;
  }
  run_main_loop();
  return 0;
}

// No export of a path that could not be opened: an empty timeline would
// pass for evidence that holds nothing.
int run_export(const Options& o) {
  if (!o.has_export_name) {
    // The name is asked for after the load, so the records wait for it.
    if (!load_input(o.path)) return 1;
    return export_with_typed_name() ? 0 : 1;
  }
  begin_streamed_export(o.export_name.c_str());
  if (!load_input(o.path, annotate_and_export_streamed)) {
    abandon_streamed_export();
    return 1;
  }
  return end_streamed_export() ? 0 : 1;
}

int run_filter_report(const Options& o) {
  if (o.has_filtered_export) begin_streamed_export(o.filtered_export.c_str());
  bool opened = load_input(o.path, o.has_filtered_export ? annotate_count_and_export_streamed
                                                         : annotate_and_count_streamed);
  int passing = streamed_passing;
  std::printf("\nFILTER-ERGEBNISSE:\n");
  std::printf("Geladen: %d Einträge\n", total_entries);
  std::printf("Gefiltert: %d Einträge entsprechen den Kriterien\n", passing);
  std::printf("Verdächtige Muster: %d automatisch erkannt\n\n", suspicious_patterns_count);
  if (passing > 0)
    std::printf("Verwenden Sie -e für CSV-Export oder -i für interaktive Analyse.\n");
  // As with -e, no export of a path that could not be opened.
  if (!opened) {
    abandon_streamed_export();
    return 1;
  }
  if (o.has_filtered_export && !end_streamed_export()) return 1;
  return 0;
}

int run_summary(const Options& o) {
  bool opened = load_input(o.path, annotate_records);
  std::printf("\nZUSAMMENFASSUNG:\n");
  std::printf("Geladen: %d Einträge aus ", total_entries);
  print_escaped(o.path);
  std::fputc('\n', stdout);
  std::printf("Verdächtige Muster automatisch erkannt: %d\n", suspicious_patterns_count);
  std::printf("\nVerfügbare Modi:\n");
  std::printf("  -i    Interaktiver Modus für detaillierte Analyse\n");
  std::printf("  -e    CSV-Export für Timesketch\n");
  std::printf("  -f    Kommandozeilen-Filter anwenden\n");
  std::printf("  -h    Vollständige Hilfe anzeigen\n");
  return opened ? 0 : 1;
}

// Everything after the store is created.
int run_with_store(int argc, char** argv) {
  Options o;
  int start = 1;
  if (argv[1][0] != '-') {
    o.path = argv[1];
    start = 2;
  }
  scan_arguments(argc, argv, start, &o);

  if (o.help) {
    print_help(argv[0]);
    cleanup_memory();
    return 0;
  }
  if (o.interactive + o.exported + o.filtered > 1) {
    std::printf(
        "ERROR: Nur ein Hauptmodus kann gleichzeitig verwendet werden (-i, -e, oder -f).\n");
    std::fputs("Verwenden Sie ", stdout);
    print_escaped(argv[0]);
    std::fputs(" -h für Details.\n", stdout);
    cleanup_memory();
    return 1;
  }
  if (!check_filtered_export(o) || !check_jsonl(o) || !use_log_format(o)) {
    cleanup_memory();
    return 1;
  }
  if (o.jsonl) set_export_format(ExportFormat::jsonl);
  set_skip_invalid(o.skip_invalid);

  int status;
  if (o.interactive) {
    status = run_interactive(o);
    if (status != 0) return status;
  } else if (o.exported) {
    status = run_export(o);
  } else if (o.filtered) {
    status = run_filter_report(o);
  } else {
    status = run_summary(o);
  }
  cleanup_memory();
  return status;
}

// True when the arguments ask for the version line alone: "--version"
// exactly, anywhere (before it could be taken as a filter), and no -h,
// which wins over everything.
bool version_asked(int argc, char** argv) {
  bool asked = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h") return false;
    asked = asked || arg == "--version";
  }
  return asked;
}

}  // namespace

int run_orvantil(int argc, char** argv) {
  if (argc < 2) {
    print_help(argv[0]);
    return 1;
  }
  if (version_asked(argc, argv)) {
    print_version();
    return 0;
  }
  std::printf("\nNGINX ORVANTIL - Advanced Log Analysis Tool\n");
  allocate_initial_memory();
  // One answer to exhaustion wherever it strikes (pools, line buffer,
  // console): a clear message and the fatal end, with the output so far.
  try {
    return run_with_store(argc, argv);
  } catch (const std::bad_alloc&) {
    std::printf("ERROR: Nicht genügend Arbeitsspeicher, Abbruch.\n");
    cleanup_and_exit();
  }
}

}  // namespace orvantil
