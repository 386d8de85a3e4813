/*
 * Turns records into JSON lines and offers that as an ExportKind, so the file handling in
 * csv_export.cpp can drive it like the CSV. Rows go from write_jsonl through write_passing_rows to
 * JsonRow, which writes fixed keys itself and sends text values through one escaping routine. That
 * routine is a template over the sink, so append_json_text and the tag cache reuse it to build
 * strings in memory.
 */
#include "report/jsonl_export.h"

#include <cstdint>
#include <unordered_map>

#include "annotate/annotator.h"
#include "report/csv_export.h"
#include "report/record_walk.h"

namespace orvantil {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// DEL (0x7F) counts as not plain and gets escaped; bytes from 0x80 up end a run so that their
// UTF-8 can be checked.
inline bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// Length of the valid UTF-8 sequence at p (2 to 4 bytes), or 0.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  // Checks the bound before reading, so a sequence cut off by the end of the text yields 0. The
  // range tests on p[1] below rely on cont(1) having passed first.
  auto cont = [&](std::size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  const unsigned char c = p[0];
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

// The inside of a JSON string; runs of plain bytes go out in one write.
template <class Sink>
void put_json_text(Sink& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && is_plain(*p)) ++p;
    if (p > run) out.write({reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)});
    if (p == end) break;
    const unsigned char c = *p;
    if (c == '"' || c == '\\') {
      const char escaped[2] = {'\\', static_cast<char>(c)};
      out.write({escaped, 2});
      ++p;
    } else if (c < 0x80) {
      const char* short_form = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
      if (short_form) {
        out.write({short_form, 2});
      } else {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.write({escaped, 6});
      }
      ++p;
    } else if (const std::size_t n = utf8_length(p, end)) {
      out.write({reinterpret_cast<const char*>(p), n});
      p += n;
    } else {
      const char escaped[6] = {'\\', 'u', 'd', 'c', kHex[c >> 4], kHex[c & 0xF]};
      out.write({escaped, 6});
      ++p;
    }
  }
}

template <class Sink>
void put_json_string(Sink& out, std::string_view text) {
  out.put('"');
  put_json_text(out, text);
  out.put('"');
}

// Has the same put and write as CsvSink, which is all the templates need. It does not own the
// string.
struct StringSink {
  std::string* text;
  void put(char c) { text->push_back(c); }
  void write(std::string_view t) { text->insert(text->end(), t.begin(), t.end()); }
};

// The tag array per label set, built once per set: ["A","B"], [] for none.
class JsonTags {
 public:
  const std::string& of(std::uint32_t labels) {
    // The !last_ test matters for a first call with labels 0, which already equals the initial
    // last_labels_. Keeping a pointer into the map is sound because unordered_map does not move
    // its elements when it rehashes.
    if (labels != last_labels_ || !last_) {
      auto [it, added] = texts_.try_emplace(labels);
      if (added) build(annotation_text(labels), &it->second);
      last_labels_ = labels;
      last_ = &it->second;
    }
    return *last_;
  }

 private:
  // Splits at commas and drops empty pieces, so "A,,B" gives ["A","B"] and an empty annotation
  // gives []. The sink and the direct push_back calls append to the same string, so their order is
  // the output order.
  static void build(std::string_view annotation, std::string* out) {
    StringSink sink{out};
    out->clear();
    out->push_back('[');
    bool first = true;
    while (!annotation.empty()) {
      const std::size_t comma = annotation.find(',');
      const std::string_view piece = annotation.substr(0, comma);
      if (!piece.empty()) {
        if (!first) out->push_back(',');
        put_json_string(sink, piece);
        first = false;
      }
      if (comma == std::string_view::npos) break;
      annotation.remove_prefix(comma + 1);
    }
    out->push_back(']');
  }

  std::unordered_map<std::uint32_t, std::string> texts_;
  std::uint32_t last_labels_ = 0;
  const std::string* last_ = nullptr;
};

// One record as one line, the CSV's columns in the CSV's order.
struct JsonRow {
  JsonTags tags;
  OriginCursor origin;

  template <class Sink>
  void write(Sink& out, int index) {
    const LogEntry& e = all_entries[index];
    // The usual form takes 25 characters plus a terminator; a longer one from unusual date values
    // is cut to 31.
    char when[32];
    const std::size_t n = format_iso8601_time(when, sizeof when, e.time(), e.utc_offset_minutes());
    out.write("{\"datetime\":\"");
    out.write({when, n});
    out.write("\",\"message\":");
    put_json_string(out, origin.source_file(index));
    out.write(",\"timestamp_desc\":");
    // The constant carries its own quotes, so it must not go through put_json_string.
    out.write(TIMESTAMP_DESC);
    out.write(",\"ip_address\":");
    put_json_string(out, e.ip_address());
    out.write(",\"method\":");
    put_json_string(out, e.method());
    out.write(",\"url_path\":");
    put_json_string(out, e.url_path());
    out.write(",\"status_code\":");
    put_number(out, e.status_code());
    out.write(",\"bytes_sent\":");
    put_number(out, e.bytes_sent);
    out.write(",\"referrer\":");
    put_json_string(out, e.referrer());
    out.write(",\"user_agent\":");
    put_json_string(out, e.user_agent());
    out.write(",\"parsing_timestamp\":");
    put_json_string(out, origin.parsing_timestamp(index));
    out.write(",\"tag\":");
    // Written raw, since build has already quoted and escaped each label.
    out.write(tags.of(all_entries.labels(index)));
    // This is the only raw newline in a record, because those inside values are escaped; that
    // keeps one record to one line.
    out.write("}\n");
  }
};

int write_jsonl(CsvSink& out, int first, int end) {
  return write_passing_rows<JsonRow>(out, first, end);
}

// ExportFile::open calls the header function unconditionally, so the kind needs a callable one
// even with nothing to write.
void no_header(CsvSink&) {}

}  // namespace

// Adds to out without clearing it and without surrounding quotes. text must not view out's own
// contents, as growing the string may reallocate them.
void append_json_text(std::string_view text, std::string* out) {
  StringSink sink{out};
  put_json_text(sink, text);
}

const ExportKind& jsonl_export() {
  // Static because ExportFile keeps a reference to the kind for as long as the export runs.
  static const ExportKind kind{".jsonl", "JSONL", no_header, write_jsonl};
  return kind;
}

}  // namespace orvantil
