// Log formats as a server declares them with nginx's log_format directive,
// and the matcher that reads a line of such a format into the fields the
// default line parser yields for the same request.
//
// A format is literal text and variables. The literal text must stand in the
// line as written; a variable's value runs to the next literal (to the next
// blank when another variable follows at once, to the end of the line for
// the last). Values are stored in nginx's default notation, so a record
// read through any format is the one the default parser makes of the same
// request logged in `main`: a json or unescaped value is turned into it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/line_parser.h"

namespace orvantil {

enum class LogEscape : std::uint8_t { standard, json, none };

// What a variable of the format means for the record.
enum class LogField : std::uint8_t {
  skip,  // matched, not stored
  remote_addr,
  time_local,
  time_iso8601,
  msec,
  request,
  request_method,
  request_uri,
  uri,
  args,
  status,
  body_bytes_sent,
  bytes_sent,
  http_referer,
  http_user_agent,
  count_
};

// One variable and the literal text that follows it in the format.
struct LogFormatPart {
  std::string variable;  // its name without "$"
  LogField field = LogField::skip;
  bool word = false;    // nginx never writes a blank into its value
  std::string literal;  // what follows, up to the next variable
};

struct LogFormat {
  std::string lead;  // literal text before the first variable
  std::vector<LogFormatPart> parts;
  LogEscape escape = LogEscape::standard;
};

// Reads the text of --log-format: a format string as it stands between
// nginx's quotes, nginx's quoted pieces ('…' '…'), the whole directive
// (log_format NAME [escape=…] '…' …;) or one of the names main and
// combined. False, with the German message (no line break at its end) in
// *error, for text that is no format or lacks what every record needs.
bool compile_log_format(std::string_view text, LogFormat* format, std::string* error);

// The same for --log-format-file: "PATH:NAME" picks the log_format NAME of
// an nginx configuration file; a bare PATH takes its only log_format.
bool read_log_format_file(std::string_view path_and_name, LogFormat* format, std::string* error);

// Matches one line (its line break may be part of it) against format.
// LineError::no_match when it does not fit.
LineError match_log_line(const LogFormat& format, std::string_view line, ParsedLine* out);

// Where matching line against format stops, as the message says it: "bei
// $status: danach fehlt der Text \" \"" and the like; empty for a match.
std::string log_mismatch_reason(const LogFormat& format, std::string_view line);

class RewrittenTexts;

// Room for the texts a format must rewrite into nginx's notation (a json
// escape, a raw byte of escape=none, $uri joined with $args), which a
// line's views may point into. A loader keeps a line's views until it has
// stored the line, so it gives the lines a room of their own and empties it
// once they are stored: a log of distinct escaped URLs then loads in bounded
// memory. Takes no memory until a text is rewritten into it.
class RewriteRoom {
 public:
  RewriteRoom();
  ~RewriteRoom();
  RewriteRoom(const RewriteRoom&) = delete;
  RewriteRoom& operator=(const RewriteRoom&) = delete;
  // Bytes its texts take.
  std::size_t bytes() const { return texts_ ? held() : 0; }
  // Frees its texts; every view of them ends.
  void empty();

 private:
  friend RewrittenTexts& rewrite_room();
  std::size_t held() const;
  RewrittenTexts& texts();
  std::unique_ptr<RewrittenTexts> texts_;
};

// While it lives, this thread's matches rewrite into the room given last;
// then into the one before. Without one a thread rewrites into a room of its
// own, kept until forget_rewritten_texts().
class RewriteInto {
 public:
  explicit RewriteInto(RewriteRoom& room);
  ~RewriteInto();
  RewriteInto(const RewriteInto&) = delete;
  RewriteInto& operator=(const RewriteInto&) = delete;
  void use(RewriteRoom& room);

 private:
  RewriteRoom* before_;
};

// Frees the texts this thread rewrote outside a RewriteInto; only when no
// view of a match is held any more (the fuzz target's next input). Used by
// the fuzz targets.
void forget_rewritten_texts();

// The format parse_line_fields reads from now on; nullptr restores the
// default parser. Set before a load, never during one.
void set_active_log_format(const LogFormat* format);
const LogFormat* active_log_format();

}  // namespace orvantil
