/*
 * Checks that log formats compile, that lines written in them are read back correctly, and that
 * failures are explained. The central table crosses requests with formats: a writer function
 * renders a request as nginx would log it, match_log_line reads that line, and the fields must
 * equal those parse_line_fields gets from the same request in main. The later tests look at the
 * compiled form (a leading literal, then variables with the literal after them), at refusal
 * messages, at mismatch reasons and at picking a format from a config file. Messages are compared
 * word for word, so rewording one in the program means changing it here too.
 */
#include "input/log_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace orvantil {
namespace {

// One request as nginx was given it: raw bytes, before any escaping.
struct Request {
  // Shown in failure traces, so it may hold blanks, unlike the names in kFormats.
  const char* name;
  std::string addr, user, request, referer, agent;
  // Rows that end before these two log a 200 with 512 bytes; the rows with a 400 set both.
  int status = 200, bytes = 512;
};

// The binary request is built with an explicit length of 5 because it holds a zero byte: made from
// the bare literal, the string would end after three bytes and the escape of 0x00 would go
// untested.
const std::vector<Request> kRequests = {
    {"plain", "10.0.0.1", "-", "GET /index.html HTTP/1.1", "-", "Mozilla/5.0"},
    {"blanks in values", "10.0.0.2", "anna maria", "GET /a b HTTP/1.1", "http://x/ y",
     "Mozilla/5.0 (X11; Linux x86_64)"},
    {"empty values", "10.0.0.3", "", "", "", ""},
    {"dash values", "10.0.0.4", "-", "-", "-", "-"},
    {"quote and backslash", "10.0.0.5", "-", "GET /q?x=\"1\"\\2 HTTP/1.1", "-", "say \"hi\" \\o/"},
    {"binary request", "2001:db8::1", "-", std::string("\x16\x03\x01\x00\xfc", 5), "-", "-", 400,
     157},
    {"utf-8 and control bytes", "10.0.0.6", "-", "GET /caf\xc3\xa9 HTTP/1.1", "-", "tab\there\x7f"},
    {"method only", "10.0.0.7", "-", "GET", "-", "curl/8.5.0", 400, 0},
};

// nginx's escapes of a value, by escape mode.
std::string escaped(const std::string& raw, LogEscape mode) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable must be unsigned. As a signed char, 0xC3 would be negative, count as a
  // control byte below 0x20 and give a negative index into kHex.
  for (unsigned char c : raw) {
    const bool quote = c == '"' || c == '\\';
    // json leaves 0x7F and up alone, none leaves everything.
    const bool special = mode == LogEscape::standard ? c < 0x20 || c >= 0x7F || quote
                         : mode == LogEscape::json   ? c < 0x20 || quote
                                                     : false;
    if (!special) {
      out += static_cast<char>(c);
    } else if (mode == LogEscape::standard) {
      // Both hex digits are upper case: 0xC3 gives kHex[12] and kHex[3], so \xC3, and a quote
      // becomes \x22. A value in this mode therefore never holds a bare quote that could pass for
      // the end of its field.
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    } else if (quote) {
      // Reached in json mode alone, where a quote becomes \" and so still contains a quote
      // character. A matcher has to look at the backslash before it to know that the value goes
      // on.
      out += {'\\', static_cast<char>(c)};
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += std::string("\\u00") + kHex[c >> 4] + kHex[c & 0xF];
    }
  }
  return out;
}

// A format, how nginx writes a request in it, and whether it can say the request at all.
struct FormatCase {
  const char* name;
  std::string text;  // as given to --log-format
  // Used twice: the writer escapes values in this mode, and the compiled format must report the
  // same mode.
  LogEscape escape;
  std::string (*line)(const Request&, LogEscape);
  // Null means that the format can carry every request in kRequests; otherwise requests for which
  // this returns false are skipped.
  bool (*fits)(const Request&) = nullptr;
};

// The reference layout. The trailing "-" stands for $http_x_forwarded_for and is constant, which
// combined_line relies on.
std::string main_line(const Request& r, LogEscape e) {
  return escaped(r.addr, e) + " - " + escaped(r.user, e) + " [31/Aug/2025:00:11:42 +0200] \"" +
         escaped(r.request, e) + "\" " + std::to_string(r.status) + " " + std::to_string(r.bytes) +
         " \"" + escaped(r.referer, e) + "\" \"" + escaped(r.agent, e) + "\" \"-\"";
}

std::string combined_line(const Request& r, LogEscape e) {
  std::string line = main_line(r, e);
  // Drops the last four characters, a blank and the quoted dash, so that the line ends with the
  // quote closing the agent. If main_line gets a different ending, this count has to change with
  // it.
  return line.substr(0, line.size() - 4);
}

std::string vhost_line(const Request& r, LogEscape e) {
  return "www.example.org " + main_line(r, e);
}

std::string timed_line(const Request& r, LogEscape e) {
  // The upstream times hold a comma and a blank, so the value of $upstream_response_time has to
  // run on to its closing quote instead of stopping at the first blank.
  return main_line(r, e) + " rt=0.004 urt=\"0.001, 0.003\" 7";
}

std::string json_line(const Request& r, LogEscape e) {
  // The time is the same moment as in main_line, in ISO notation. The host value a\"b puts an
  // escaped quote in front of the address, so a matcher that ended the host there would lose its
  // place before the first field that is compared.
  return "{\"time\":\"2025-08-31T00:11:42+02:00\",\"host\":\"a\\\"b\",\"addr\":\"" +
         escaped(r.addr, e) + "\",\"request\":\"" + escaped(r.request, e) +
         "\",\"status\":" + std::to_string(r.status) + ",\"bytes\":" + std::to_string(r.bytes) +
         ",\"referer\":\"" + escaped(r.referer, e) + "\",\"agent\":\"" + escaped(r.agent, e) +
         "\"}";
}

// The request line split as nginx splits it: method, target, protocol.
std::vector<std::string> words_of(const std::string& request) {
  std::vector<std::string> words;
  std::size_t from = 0;
  // The loop ends at the break once no blank is left. An empty request gives one empty word, and
  // two blanks in a row give an empty word between them. "GET /a b HTTP/1.1" gives four words:
  // GET, /a, b and HTTP/1.1.
  while (from <= request.size()) {
    const std::size_t blank = request.find(' ', from);
    // Without a further blank the count is huge, and substr clips it to the end of the string.
    words.push_back(request.substr(from, blank - from));
    if (blank == std::string::npos) break;
    from = blank + 1;
  }
  return words;
}

// Guards split_line, which reads words 0 to 2 unchecked. It lets through the plain, the quote and
// the utf-8 request; the others have one word or, with the blank in the target, four.
bool splits_in_three(const Request& r) { return words_of(r.request).size() == 3; }

std::string split_line(const Request& r, LogEscape e) {
  const auto w = words_of(r.request);
  return escaped(r.addr, e) + " - " + escaped(r.user, e) + " [31/Aug/2025:00:11:42 +0200] \"" +
         escaped(w[0], e) + " " + escaped(w[1], e) + " " + escaped(w[2], e) + "\" " +
         std::to_string(r.status) + " " + std::to_string(r.bytes) + " \"" + escaped(r.referer, e) +
         "\" \"" + escaped(r.agent, e) + "\"";
}

std::string msec_line(const Request& r, LogEscape e) {
  // 1756592502 is 30 August 2025, 22:21:42 UTC. That is a different moment from the one in
  // main_line, so the table test keeps a separate expected time for this format.
  return "1756592502.123 " + escaped(r.addr, e) + " \"" + escaped(r.request, e) + "\" " +
         std::to_string(r.status) + " " + std::to_string(r.bytes) + " \"" + escaped(r.referer, e) +
         "\" \"" + escaped(r.agent, e) + "\"";
}

// Without escapes a value that holds the next literal cannot be told apart.
bool no_quote(const Request& r) {
  // The address is left out, since no request has a quote in it. Just the "quote and backslash"
  // row fails this; the binary and control bytes stay in and are logged raw.
  for (const std::string* v : {&r.user, &r.request, &r.referer, &r.agent}) {
    if (v->find('"') != std::string::npos) return false;
  }
  return true;
}

// The texts cover the accepted spellings: a built-in name, a bare format string, quoted pieces,
// and a whole log_format directive with or without escape=. C++ joins neighbouring raw strings
// before the compiler of formats sees them, so quotes and blanks at their edges count. A new row
// needs a writer that produces exactly the line its text describes, and a fits function if some
// request cannot be told apart in it.
const std::vector<FormatCase> kFormats = {
    {"main", "main", LogEscape::standard, main_line},
    {"main_as_string",
     R"($remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent )"
     R"("$http_referer" "$http_user_agent" "$http_x_forwarded_for")",
     LogEscape::standard, main_line},
    {"combined", "combined", LogEscape::standard, combined_line},
    {"vhost",
     R"(log_format vhost '$host $remote_addr - $remote_user [$time_local] "$request" ' )"
     R"('$status $body_bytes_sent "$http_referer" "$http_user_agent" "$http_x_forwarded_for"';)",
     LogEscape::standard, vhost_line},
    {"main_with_timings",
     R"('$remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent "$http_referer" ')"
     R"( '"$http_user_agent" "$http_x_forwarded_for" rt=$request_time urt="${upstream_response_time}" $pid')",
     LogEscape::standard, timed_line},
    {"json_iso8601",
     R"(log_format j escape=json '{"time":"$time_iso8601","host":"$host","addr":"$remote_addr",')"
     R"( '"request":"$request","status":$status,"bytes":$body_bytes_sent,')"
     R"( '"referer":"$http_referer","agent":"$http_user_agent"}';)",
     LogEscape::json, json_line},
    {"method_uri_protocol",
     R"($remote_addr - $remote_user [$time_local] "$request_method $request_uri $server_protocol" )"
     R"($status $body_bytes_sent "$http_referer" "$http_user_agent")",
     LogEscape::standard, split_line, splits_in_three},
    {"msec",
     R"($msec $remote_addr "$request" $status $bytes_sent "$http_referer" "$http_user_agent")",
     LogEscape::standard, msec_line},
    {"escape_none",
     R"(log_format raw escape=none '$remote_addr - $remote_user [$time_local] "$request" $status )"
     R"($body_bytes_sent "$http_referer" "$http_user_agent" "$http_x_forwarded_for"';)",
     LogEscape::none, main_line, no_quote},
};

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

// Every format reads a request into the fields the default parser reads
// from the same request logged in main: the same texts, escapes and all.
TEST_P(FormatTable, ReadsWhatTheDefaultParserReadsFromMain) {
  const FormatCase& f = GetParam();
  LogFormat format;
  std::string error;
  // Stops the test here on failure, as the lines below would otherwise be matched against a format
  // that was never built.
  ASSERT_TRUE(compile_log_format(f.text, &format, &error)) << error;
  EXPECT_EQ(f.escape, format.escape);
  for (const Request& r : kRequests) {
    if (f.fits && !f.fits(r)) continue;
    SCOPED_TRACE(r.name);
    const std::string line = f.line(r, f.escape) + "\n";
    SCOPED_TRACE(line);
    // The reference is written with standard escapes whatever the format uses. A quote in the
    // agent is \x22 here and \" in the json line, and a raw tab under escape=none is \x09 here,
    // yet the fields must come out equal.
    const std::string in_main = main_line(r, LogEscape::standard) + "\n";
    ParsedLine want, got;
    ASSERT_EQ(LineError::none, parse_line_fields(in_main, &want));
    ASSERT_EQ(LineError::none, match_log_line(format, line, &got))
        << log_mismatch_reason(format, line);
    EXPECT_EQ(want.ip_address, got.ip_address);
    EXPECT_EQ(want.method, got.method);
    EXPECT_EQ(want.url_path, got.url_path);
    EXPECT_EQ(want.status_code, got.status_code);
    EXPECT_EQ(want.bytes_sent, got.bytes_sent);
    EXPECT_EQ(want.referrer, got.referrer);
    EXPECT_EQ(want.user_agent, got.user_agent);
    // The writer function identifies the msec row. The two branches yield a temporary, which the
    // const reference keeps alive to the end of the loop body.
    const DateTime& w = f.line == msec_line ? DateTime{30, 8, 2025, 22, 21, 42} : want.time;
    EXPECT_EQ(w.day, got.time.day);
    EXPECT_EQ(w.month, got.time.month);
    EXPECT_EQ(w.year, got.time.year);
    EXPECT_EQ(w.hour, got.time.hour);
    EXPECT_EQ(w.minute, got.time.minute);
    EXPECT_EQ(w.second, got.time.second);
    // Epoch seconds carry no zone, so the msec format is expected to report UTC.
    EXPECT_EQ(f.line == msec_line ? 0 : want.utc_offset_minutes, got.utc_offset_minutes);
  }
}

// GoogleTest accepts only letters, digits and underscores in generated test names, so the names in
// kFormats keep to these.
INSTANTIATE_TEST_SUITE_P(Formats, FormatTable, ::testing::ValuesIn(kFormats), test::case_name);

TEST(LogFormat, ReadsTheDirectiveAsNginxDoes) {
  struct Case {
    const char* text;
    // The literal before the first variable, empty if the format starts with one.
    std::string lead;
    std::vector<std::pair<std::string, std::string>> parts;  // variable, literal after it
    LogEscape escape;
  };
  // In the first case the three pieces join to [$time_local] "$request", a tab and $remote_addr.
  // This splits into the lead [ and three variables, the last with an empty literal. Two variables
  // side by side, as in the second case, also leave an empty literal between them.
  const Case cases[] = {
      // Pieces joined without a separator, the escapes of nginx's quotes undone.
      {R"(log_format  t escape=none  '[$time_local] ' "\"$request\"\t" '$remote_addr';)",
       "[",
       {{"time_local", "] \""}, {"request", "\"\t"}, {"remote_addr", ""}},
       LogEscape::none},
      // A comment, a line break inside the directive, and ${name}.
      {"log_format t # the old one\n  '${remote_addr}x$request$time_local' ;",
       "",
       {{"remote_addr", "x"}, {"request", ""}, {"time_local", ""}},
       LogEscape::standard},
      // Quoted pieces alone, without the directive.
      {R"('$remote_addr ' '[$time_local] "$request"')",
       "",
       {{"remote_addr", " ["}, {"time_local", "] \""}, {"request", "\""}},
       LogEscape::standard},
      // Strings that merely begin with a quote are formats of their own.
      {R"("$request" [$time_local] "$remote_addr)",
       "\"",
       {{"request", "\" ["}, {"time_local", "] \""}, {"remote_addr", ""}},
       LogEscape::standard},
      {R"("$remote_addr" [$time_local] $request)",
       "\"",
       {{"remote_addr", "\" ["}, {"time_local", "] "}, {"request", ""}},
       LogEscape::standard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogFormat f;
    std::string error;
    ASSERT_TRUE(compile_log_format(c.text, &f, &error)) << error;
    EXPECT_EQ(c.lead, f.lead);
    EXPECT_EQ(c.escape, f.escape);
    // Must hold before the loop, which indexes both lists with the same i.
    ASSERT_EQ(c.parts.size(), f.parts.size());
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(c.parts[i].first, f.parts[i].variable);
      EXPECT_EQ(c.parts[i].second, f.parts[i].literal);
    }
  }
}

TEST(LogFormat, RefusesFormatsItCannotRead) {
  // Missing items are listed together, in the order time, address, request, whatever the order in
  // the format. $request_method alone does not count as a request; with $uri it does.
  const std::string needs = "ERROR: Dem Log-Format fehlt, was jeder Eintrag braucht:";
  const std::string time = "\n  - die Zeit ($time_local, $time_iso8601 oder $msec)";
  const std::string addr = "\n  - die Client-Adresse ($remote_addr)";
  const std::string request =
      "\n  - der Request ($request, oder $request_method mit $request_uri oder $uri)";
  // Positions count from 1: $remote_addr fills characters 1 to 12, the blank is 13, and the faulty
  // $ is character 14. An unclosed brace is reported at its $ as well.
  const std::pair<const char*, std::string> cases[] = {
      {"$status $body_bytes_sent", needs + time + addr + request},
      {"$remote_addr [$time_local] $request_method", needs + request},
      {"$remote_addr $request $host", needs + time},
      {"$time_iso8601 $request_method $uri", needs + addr},
      {"", needs + time + addr + request},
      {"$remote_addr $ $time_local $request",
       "ERROR: Ungültiges Log-Format: nach „$“ an Zeichen 14 steht kein Variablenname."},
      {"$remote_addr ${time_local $request",
       "ERROR: Ungültiges Log-Format: nach „$“ an Zeichen 14 steht kein Variablenname."},
      {"log_format x escape=html '$remote_addr [$time_local] $request';",
       "ERROR: Ungültiges Log-Format: escape=html ist unbekannt (bekannt sind default, json und "
       "none)."},
      {"log_format x '$remote_addr [$time_local] $request;",
       "ERROR: Ungültiges Log-Format: ein Anführungszeichen wird nicht geschlossen."},
      {"log_format x escape=json;", "ERROR: Ungültiges Log-Format: log_format ohne Formatangabe."},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    LogFormat f;
    std::string error;
    EXPECT_FALSE(compile_log_format(text, &f, &error));
    EXPECT_EQ(message, error);
  }
}

TEST(LogFormat, NamesWhereALineStopsMatching) {
  LogFormat main_format, json;
  std::string error;
  ASSERT_TRUE(compile_log_format("main", &main_format, &error));
  ASSERT_TRUE(compile_log_format(
      R"(log_format j escape=json '{"addr":"$remote_addr","t":"$time_iso8601","r":"$request"}';)",
      &json, &error));
  // This line is 76 characters long, so the appended tail below begins at character 77.
  const std::string ok =
      R"(1.2.3.4 - - [31/Aug/2025:00:11:42 +0000] "GET / HTTP/1.1" 200 5 "-" "ua" "-")";
  // The position is where the value of the named variable starts, not where the literal was
  // missed. In "2 00 5" the 2 is taken as the status, and the size starts at 61 with 00, after
  // which a blank and a quote should follow. Nor may a value stretch to a later match: "memze.ro"
  // fails although " - " occurs further on. The last case stops at $request even though 2025 is no
  // full time.
  const std::tuple<const LogFormat*, std::string, std::string> cases[] = {
      {&main_format, "memze.ro " + ok, "bei $remote_addr (Zeichen 1): danach fehlt der Text „ - “"},
      {&main_format, "", "bei $remote_addr (Zeichen 1): danach fehlt der Text „ - “"},
      {&main_format, R"(1.2.3.4 - - [31/Aug/2025:00:11:42 +0000] "GET / HTTP/1.1" 200 5 "-" "ua")",
       "bei $http_user_agent (Zeichen 70): danach fehlt der Text „\" \"“"},
      {&main_format, R"(1.2.3.4 - - [31/Aug/2025:00:11:42 +0000] "GET / HTTP/1.1" 2 00 5 "-" "ua")",
       "bei $body_bytes_sent (Zeichen 61): danach fehlt der Text „ \"“"},
      {&main_format, ok + " tail", "nach dem Ende des Formats (Zeichen 77): die Zeile geht weiter"},
      {&json, R"(["addr":"1.2.3.4"])", "am Zeilenanfang: dort fehlt der Text „{\"addr\":\"“"},
      // An escaped quote is part of the value, not the end of it.
      {&json, R"({"addr":"1\",\"t\":\"2","t":"2025","r":"x\"})",
       "bei $request (Zeichen 41): danach fehlt der Text „\"}“"},
  };
  for (const auto& [format, line, reason] : cases) {
    SCOPED_TRACE(line);
    ParsedLine fields;
    EXPECT_EQ(LineError::no_match, match_log_line(*format, line + "\n", &fields));
    EXPECT_EQ(reason, log_mismatch_reason(*format, line + "\n"));
  }
  ParsedLine fields;
  // A Windows line end is accepted, and a line that matches has an empty reason, with or without a
  // line break.
  EXPECT_EQ(LineError::none, match_log_line(main_format, ok + "\r\n", &fields));
  EXPECT_EQ("", log_mismatch_reason(main_format, ok));
}

TEST(LogFormat, PicksTheNamedFormatOfAConfigFile) {
  test::TempDir dir;
  // Two definitions count here, main and vhost. The one in the comment and the one inside the
  // quoted return text must be ignored, which the lists in the messages below confirm.
  const std::string conf = dir.write("nginx.conf", R"(
http {
    # log_format commented '$nothing';
    log_format  main  '$remote_addr - $remote_user [$time_local] "$request" '
                      '$status $body_bytes_sent "$http_referer" '
                      '"$http_user_agent" "$http_x_forwarded_for"';
    log_format vhost escape=json '$host $remote_addr [$time_local] "$request"';
    access_log  /var/log/nginx/access.log  main;
    server { listen 80; location / { return 200 "log_format x;"; } }
}
)");
  const std::string one = dir.write("one.conf", "log_format only '$remote_addr $msec $request';");
  // One object serves all the reads, so each success has to replace what the previous one left in
  // it.
  LogFormat f;
  std::string error;
  ASSERT_TRUE(read_log_format_file(conf + ":vhost", &f, &error)) << error;
  EXPECT_EQ(LogEscape::json, f.escape);
  EXPECT_EQ("host", f.parts[0].variable);
  ASSERT_TRUE(read_log_format_file(conf + ":main", &f, &error)) << error;
  EXPECT_EQ("http_x_forwarded_for", f.parts.back().variable);
  // The file does not define combined, so this name comes from the built-in formats. Its last
  // variable tells it apart from main.
  ASSERT_TRUE(read_log_format_file(conf + ":combined", &f, &error)) << error;
  EXPECT_EQ("http_user_agent", f.parts.back().variable);
  // With a single log_format in the file no :NAME is needed.
  ASSERT_TRUE(read_log_format_file(one, &f, &error)) << error;
  EXPECT_EQ("msec", f.parts[1].variable);

  // Asking for main in a file without any log_format is refused too: the built-in main does not
  // step in as combined does.
  const std::pair<std::string, std::string> refused[] = {
      {conf + ":upstream",
       "ERROR: Die Datei '" + conf + "' enthält kein log_format 'upstream' (nur main, vhost)."},
      {conf, "ERROR: Die Datei '" + conf +
                 "' enthält mehrere log_format (main, vhost); wählen Sie eines mit "
                 "--log-format-file=" +
                 conf + ":NAME."},
      {dir.file("absent.conf") + ":main",
       "ERROR: Kann Datei '" + dir.file("absent.conf") + "' nicht öffnen!"},
      {dir.write("empty.conf", "events {}\n") + ":main",
       "ERROR: Die Datei '" + dir.file("empty.conf") + "' enthält kein log_format."},
  };
  for (const auto& [argument, message] : refused) {
    SCOPED_TRACE(argument);
    // Otherwise the message of the previous case could still be there.
    error.clear();
    EXPECT_FALSE(read_log_format_file(argument, &f, &error));
    EXPECT_EQ(message, error);
  }
}

}  // namespace
}  // namespace orvantil
