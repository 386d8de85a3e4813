// The Timesketch CSV timeline of the records that pass the filters.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "store/entry_store.h"

namespace orvantil {

constexpr std::size_t EXPORT_NAME_LIMIT = 90;  // characters of a base name kept
// Every row's timestamp_desc, quoted: a CSV cell and a JSON string alike.
constexpr std::string_view TIMESTAMP_DESC = "\"NGINX Audit Log\"";

// Writes the records that pass the filters to NAME.csv, NAME being the first
// EXPORT_NAME_LIMIT characters of name, through an AtomicOutput: an
// existing file is replaced only by a complete new one. Returns true when
// the file was written completely. Prints "INFO: Schreibe Datei
// NAME.csv..." and either the number of records written or one ERROR line
// (cannot create, write failed), names escaped; a Ctrl-C in the console
// (interrupt_requested) stops it with "Export abgebrochen." and answers the
// request. Cannot end the run: the caller decides what a failure means.
bool export_filtered_entries(const char* name);

// What export_filtered_entries writes: the CSV, or with --jsonl the JSON
// lines of jsonl_export.h. Set before a run mode starts.
enum class ExportFormat { csv, jsonl };
void set_export_format(ExportFormat format);

// The same file written while the records load, for a run mode that lets
// them go: begin opens it before the load and prints nothing, rows writes
// the passing records among first .. end - 1 as the load hands them on,
// end prints everything export_filtered_entries prints and puts the file in
// place. abandon (or the end of the process before end) removes what was
// written and leaves the target as it was.
void begin_streamed_export(const char* name);
void stream_export_rows(int first, int end);
bool end_streamed_export();
void abandon_streamed_export();

class CsvSink;

// What an export writes: NAME (its first EXPORT_NAME_LIMIT characters) plus
// extension, a header, and rows that return how many records they wrote;
// the messages name the file (escaped) and kind ("CSV").
struct ExportKind {
  std::string_view extension;
  const char* kind;
  void (*header)(CsvSink& out);
  int (*rows)(CsvSink& out, int first, int end);
};

// The file handling of every export.
bool write_export_file(const char* name, const ExportKind& kind);

// Output through one large buffer. A failed write is remembered, and every
// later write is dropped, so callers check once at the end. Prints nothing;
// the file stays open and owned by the caller.
class CsvSink {
 public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;

  explicit CsvSink(std::FILE* file) : file_(file), buf_(new char[kCapacity]) {}
  CsvSink(const CsvSink&) = delete;
  CsvSink& operator=(const CsvSink&) = delete;
  ~CsvSink() = default;

  void put(char c) {
    if (used_ == kCapacity) drain();
    buf_[used_++] = c;
  }
  void write(std::string_view text) {
    if (text.empty()) return;  // an empty view may carry a null pointer
    if (text.size() > kCapacity - used_) {
      drain();
      if (text.size() > kCapacity) {
        write_through(text);
        return;
      }
    }
    std::memcpy(buf_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }
  // Hands the buffer to the file; false once any write has failed.
  bool flush();
  bool failed() const { return failed_; }

 private:
  void drain();
  void write_through(std::string_view text);

  std::FILE* file_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

// Writes one quoted field: every double quote of text doubled, nothing else
// changed. Used by tests.
void write_csv_field(CsvSink& out, std::string_view text);

// Writes "YYYY-MM-DDTHH:MM:SS+hh:mm" with the line's own zone offset into
// buffer, cut to fit size and terminated when size > 0. Returns the length
// written, the terminator not counted.
std::size_t format_iso8601_time(char* buffer, std::size_t size, const DateTime& time,
                                int utc_offset_minutes);

// Replaces the contents of out with the tag column's text for a
// comma-joined label list: [ "A","B" ], empty pieces skipped.
void build_tag_text(std::string_view annotation, std::string* out);

}  // namespace orvantil
