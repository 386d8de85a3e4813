#include "report/csv_export.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "annotate/annotator.h"
#include "console/console_input.h"
#include "filter/filter_set.h"

namespace orvantil {

namespace {

constexpr std::string_view kHeader =
    "datetime,message,timestamp_desc,ip_address,method,url_path,status_code,bytes_sent,referrer,"
    "user_agent,parsing_timestamp,tag\n";
constexpr std::size_t EXPORT_NAME_LIMIT = 90;  // characters of the base name kept
constexpr std::string_view kTimestampDesc = "\"NGINX Audit Log\"";

bool is_word_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One word of at most EXPORT_NAME_LIMIT characters; whatever follows it,
// its line break included, stays unread. False at the end of input.
bool read_export_name(std::string* name) {
  std::fflush(stdout);
  int c;
  do {
    c = console_getc();
  } while (c != EOF && is_word_space(c));
  if (c == EOF) return false;
  name->clear();
  while (c != EOF && !is_word_space(c)) {
    name->push_back(static_cast<char>(c));
    if (name->size() == EXPORT_NAME_LIMIT) return true;
    c = console_getc();
  }
  if (c != EOF) console_ungetc(c);
  return true;
}

void put_number(CsvSink& out, int value) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.write({digits, static_cast<std::size_t>(end - digits)});
}

void put_two(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

bool in_two_digits(int v) { return v >= 0 && v <= 99; }

// The parser ends the target, the referrer and the user agent at a double
// quote, a method is letters or "ATYPICAL", a parse time digits: these fields
// never hold a quote, so they skip the search for one.
void quote_free_field(CsvSink& out, std::string_view text) {
  out.put('"');
  out.write(text);
  out.put('"');
}

// Writes the data line of one record; the tag text is rebuilt only when
// the label set differs from the previous labelled record's.
struct LineWriter {
  CsvSink& out;
  std::uint32_t tag_labels = 0;
  std::string tag;

  void write(const LogEntry& e) {
    char when[32];
    std::size_t n = format_iso8601_time(when, sizeof when, e.time(), e.utc_offset_minutes);
    out.put('"');
    out.write({when, n});
    out.write("\",");
    write_csv_field(out, e.source_file());
    out.put(',');
    out.write(kTimestampDesc);
    out.put(',');
    write_csv_field(out, e.ip_address());
    out.put(',');
    quote_free_field(out, e.method());
    out.put(',');
    quote_free_field(out, e.url_path());
    out.put(',');
    put_number(out, e.status_code);
    out.put(',');
    put_number(out, e.bytes_sent);
    out.put(',');
    quote_free_field(out, e.referrer());
    out.put(',');
    quote_free_field(out, e.user_agent());
    out.put(',');
    quote_free_field(out, e.parsing_timestamp());
    out.put(',');
    if (e.labels != 0) {
      if (e.labels != tag_labels) {
        build_tag_text(annotation_text(e.labels), &tag);
        tag_labels = e.labels;
      }
      write_csv_field(out, tag);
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

void write_csv_field(CsvSink& out, std::string_view text) {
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
                          t.month, t.day, t.hour, t.minute, t.second, sign, off_hours,
                          off_minutes);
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

bool export_filtered_entries(const char* name) {
  std::string base;
  if (name) {
    base.assign(name, strnlen(name, EXPORT_NAME_LIMIT));
  } else {
    console_prompt("Dateiname für Timesketch-Export eingeben (ohne .csv): ");
    if (!read_export_name(&base)) {
      std::fputs("ERROR: Ungültiger Dateiname!\n", stdout);
      clear_input_buffer();
      return false;
    }
  }
  std::string file_name = base + ".csv";
  std::printf("\nINFO: Schreibe Datei %s...\n", file_name.c_str());

  std::FILE* file = std::fopen(file_name.c_str(), "w");
  if (!file) {
    std::printf("ERROR: Kann Datei '%s' nicht erstellen!\n", file_name.c_str());
    return false;
  }
  // The sink does all the buffering; a second buffer in the stream would only copy.
  std::setvbuf(file, nullptr, _IONBF, 0);
  int written = 0;
  bool complete;
  {
    CsvSink out(file);
    out.write(kHeader);
    LineWriter line{out, 0, {}};
    FilterWalk walk;
    for (int i = 0; i < total_entries && !out.failed(); ++i) {
      if (!walk.passes(i)) continue;
      line.write(all_entries[i]);
      ++written;
    }
    complete = out.flush();
  }
  if (std::fclose(file) != 0) complete = false;
  if (!complete) {
    std::printf("ERROR: Fehler beim Schreiben der Datei '%s'!\n", file_name.c_str());
    return false;
  }
  std::printf(
      "INFO: %d Logeinträge erfolgreich als Timesketch-kompatible CSV-Datei nach '%s' "
      "exportiert.\n",
      written, file_name.c_str());
  return true;
}

}  // namespace orvantil
