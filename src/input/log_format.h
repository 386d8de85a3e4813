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
#include <cstdint>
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

// Frees the texts this thread rewrote; only when no view of a match is held
// any more (the fuzz target's next input), never during a load. Used by the
// fuzz targets.
void forget_rewritten_texts();

// The format parse_line_fields reads from now on; nullptr restores the
// default parser. Set before a load, never during one.
void set_active_log_format(const LogFormat* format);
const LogFormat* active_log_format();

}  // namespace orvantil
