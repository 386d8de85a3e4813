#include "report/csv_export.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "annotate/annotator.h"
#include "base/text_util.h"
#include "base/workers.h"
#include "filter/filter_set.h"
#include "input/line_reader.h"
#include "report/atomic_output.h"
#include "report/interruption.h"
#include "report/jsonl_export.h"
#include "report/record_walk.h"

namespace orvantil {

namespace {

constexpr std::string_view kHeader =
    "datetime,message,timestamp_desc,ip_address,method,url_path,status_code,bytes_sent,referrer,"
    "user_agent,parsing_timestamp,tag\n";
constexpr std::string_view kNoTags = "\"[]\"";

// The tag cell's text per label set, built once per set.
class TagTexts {
 public:
  const std::string& of(std::uint32_t labels) {
    if (labels != last_labels_ || !last_) {
      auto [it, added] = texts_.try_emplace(labels);
      if (added) build_tag_text(annotation_text(labels), &it->second);
      last_labels_ = labels;
      last_ = &it->second;
    }
    return *last_;
  }

 private:
  std::unordered_map<std::uint32_t, std::string> texts_;
  std::uint32_t last_labels_ = 0;
  const std::string* last_ = nullptr;
};

void put_two(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

bool in_two_digits(int v) { return v >= 0 && v <= 99; }

// The parser ends the target, the referrer and the user agent at a double
// quote, a method is letters or "ATYPICAL", a parse time digits: these fields
// never hold a quote, so they skip the search for one.
template <class Sink>
void quote_free_field(Sink& out, std::string_view text) {
  out.put('"');
  out.write(text);
  out.put('"');
}

template <class Sink>
void quoted_field(Sink& out, std::string_view text) {
  out.put('"');
  for (;;) {
    std::size_t quote = text.find('"');
    if (quote == std::string_view::npos) break;
    out.write(text.substr(0, quote + 1));
    out.put('"');
    text.remove_prefix(quote + 1);
  }
  out.write(text);
  out.put('"');
}

// Writes the data line of one record.
struct CsvRow {
  TagTexts tags;
  OriginCursor origin;

  template <class Sink>
  void write(Sink& out, int index) {
    const LogEntry& e = all_entries[index];
    char when[32];
    std::size_t n = format_iso8601_time(when, sizeof when, e.time(), e.utc_offset_minutes());
    out.put('"');
    out.write({when, n});
    out.write("\",");
    quoted_field(out, origin.source_file(index));
    out.put(',');
    out.write(TIMESTAMP_DESC);
    out.put(',');
    quoted_field(out, e.ip_address());
    out.put(',');
    quote_free_field(out, e.method());
    out.put(',');
    quote_free_field(out, e.url_path());
    out.put(',');
    put_number(out, e.status_code());
    out.put(',');
    put_number(out, e.bytes_sent);
    out.put(',');
    quote_free_field(out, e.referrer());
    out.put(',');
    quote_free_field(out, e.user_agent());
    out.put(',');
    quote_free_field(out, origin.parsing_timestamp(index));
    out.put(',');
    if (const std::uint32_t labels = all_entries.labels(index); labels != 0) {
      quoted_field(out, tags.of(labels));
    } else {
      // Timesketch's importers read an empty cell as the tag "nan" or "None".
      out.write(kNoTags);
    }
    out.put('\n');
  }
};

}  // namespace

void CsvSink::drain() {
  if (used_ > 0 && !failed_ && std::fwrite(buf_.get(), 1, used_, file_) != used_) failed_ = true;
  used_ = 0;
}

void CsvSink::write_through(std::string_view text) {
  if (!failed_ && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
}

bool CsvSink::flush() {
  drain();
  if (!failed_ && std::fflush(file_) != 0) failed_ = true;
  return !failed_;
}

void write_csv_field(CsvSink& out, std::string_view text) { quoted_field(out, text); }

std::size_t format_iso8601_time(char* buffer, std::size_t size, const DateTime& t,
                                int utc_offset_minutes) {
  if (size == 0) return 0;
  int offset = utc_offset_minutes < 0 ? -utc_offset_minutes : utc_offset_minutes;
  char sign = utc_offset_minutes < 0 ? '-' : '+';
  int off_hours = offset / 60;
  int off_minutes = offset % 60;
  char text[96];
  std::size_t length;
  if (t.year >= 0 && t.year <= 9999 && in_two_digits(t.month) && in_two_digits(t.day) &&
      in_two_digits(t.hour) && in_two_digits(t.minute) && in_two_digits(t.second) &&
      in_two_digits(off_hours)) {
    // The common case, without the cost of a format parse per record.
    put_two(text, t.year / 100);
    put_two(text + 2, t.year % 100);
    text[4] = '-';
    put_two(text + 5, t.month);
    text[7] = '-';
    put_two(text + 8, t.day);
    text[10] = 'T';
    put_two(text + 11, t.hour);
    text[13] = ':';
    put_two(text + 14, t.minute);
    text[16] = ':';
    put_two(text + 17, t.second);
    text[19] = sign;
    put_two(text + 20, off_hours);
    text[22] = ':';
    put_two(text + 23, off_minutes);
    length = 25;
  } else {
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year,
                          t.month, t.day, t.hour, t.minute, t.second, sign, off_hours, off_minutes);
    length = n < 0 ? 0 : static_cast<std::size_t>(n);
  }
  if (length > size - 1) length = size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return length;
}

void build_tag_text(std::string_view annotation, std::string* out) {
  out->assign("[ ");
  bool first = true;
  while (!annotation.empty()) {
    std::size_t comma = annotation.find(',');
    std::string_view piece = annotation.substr(0, comma);
    if (!piece.empty()) {
      if (!first) out->push_back(',');
      out->push_back('"');
      out->append(piece);
      out->push_back('"');
      first = false;
    }
    if (comma == std::string_view::npos) break;
    annotation.remove_prefix(comma + 1);
  }
  out->append(" ]");
}

namespace {

ExportFormat g_format = ExportFormat::csv;

void write_csv_header(CsvSink& out) { out.write(kHeader); }

int write_csv_rows(CsvSink& out, int first, int end) {
  return write_passing_rows<CsvRow>(out, first, end);
}

const ExportKind kCsvExport{".csv", "CSV", write_csv_header, write_csv_rows};

const ExportKind& chosen_export() {
  return g_format == ExportFormat::jsonl ? jsonl_export() : kCsvExport;
}

// One export file from its open to its commit, with its messages.
class ExportFile {
 public:
  ExportFile(const char* name, const ExportKind& kind) : kind_(kind) {
    file_name_.assign(name, strnlen(name, EXPORT_NAME_LIMIT));
    file_name_ += kind.extension;
    // A typed name reaches the terminal with its control bytes escaped.
    std::string escaped;
    shown_ = escape_control(file_name_, &escaped);
  }

  // Opens the file and writes the header; false when it cannot be created.
  bool open() {
    if (!output_.open(file_name_.c_str())) return false;
    // The sink does all the buffering; a second buffer in the stream would only copy.
    std::setvbuf(output_.file(), nullptr, _IONBF, 0);
    out_ = std::make_unique<CsvSink>(output_.file());
    kind_.header(*out_);
    return true;
  }
  bool opened() const { return out_ != nullptr; }

  void write_rows(int first, int end) {
    if (out_ && !out_->failed()) written_ += kind_.rows(*out_, first, end);
  }

  void announce() const { std::printf("\nINFO: Schreibe Datei %s...\n", shown_.c_str()); }
  void report_unopened() const {
    std::printf("ERROR: Kann Datei '%s' nicht erstellen!\n", shown_.c_str());
  }

  // Puts the written file in place of its target, with the closing message.
  bool conclude() {
    bool complete = out_->flush();
    out_.reset();
    complete = output_.finish() && complete;
    // The last moment to call it off: nothing has been replaced yet.
    if (interrupt_requested) {
      output_.abandon();
      interrupt_requested = 0;
      std::fputs("\nExport abgebrochen.\n", stdout);
      return false;
    }
    if (!complete || !output_.commit()) {
      std::printf("ERROR: Fehler beim Schreiben der Datei '%s'!\n", shown_.c_str());
      return false;
    }
    std::printf(
        "INFO: %d Logeinträge erfolgreich als Timesketch-kompatible %s-Datei nach '%s' "
        "exportiert.\n",
        written_, kind_.kind, shown_.c_str());
    return true;
  }

 private:
  const ExportKind& kind_;
  std::string file_name_, shown_;
  AtomicOutput output_;
  std::unique_ptr<CsvSink> out_;
  int written_ = 0;
};

// Static, so that a run that ends during its load (a fatal line) removes
// the unfinished file on its way out.
std::optional<ExportFile> streamed_export;

}  // namespace

void set_export_format(ExportFormat format) { g_format = format; }

bool export_filtered_entries(const char* name) { return write_export_file(name, chosen_export()); }

bool write_export_file(const char* name, const ExportKind& kind) {
  ExportFile file(name, kind);
  file.announce();
  if (!file.open()) {
    file.report_unopened();
    return false;
  }
  file.write_rows(0, total_entries);
  return file.conclude();
}

void begin_streamed_export(const char* name) {
  streamed_export.emplace(name, chosen_export());
  streamed_export->open();
}

void stream_export_rows(int first, int end) {
  if (streamed_export) streamed_export->write_rows(first, end);
}

bool end_streamed_export() {
  ExportFile& file = *streamed_export;
  file.announce();
  bool written = false;
  if (!file.opened()) {
    file.report_unopened();
  } else {
    written = file.conclude();
  }
  streamed_export.reset();
  return written;
}

void abandon_streamed_export() { streamed_export.reset(); }

}  // namespace orvantil
