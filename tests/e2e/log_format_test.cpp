// --log-format and --log-format-file end to end: the built binary on small
// logs in the formats servers are configured with, and on real files that
// the default parser cannot read. Whole stdout, exit status, written file.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::kBanner;
using test::kRelease;
using test::loaded_file_text;
using test::read_file;
using test::run_orvantil;
using test::summary_text;
using test::TempDir;
using test::total_text;

// A complete directive with name, two quoted pieces and semicolon, so the same text serves as an
// option value and as a line inside nginx.conf. The host comes before the client address.
const std::string kVhostDirective =
    R"(log_format vhost '$host $remote_addr - $remote_user [$time_local] "$request" ' )"
    R"('$status $body_bytes_sent "$http_referer" "$http_user_agent" "$http_x_forwarded_for"';)";

// Time, address, request, status, body, referrer and agent as json.
const std::string kJsonDirective =
    "log_format j escape=json '{\"t\":\"$time_iso8601\",\"a\":\"$remote_addr\",'\n"
    "    '\"r\":\"$request\",\"s\":$status,\"b\":$body_bytes_sent,'\n"
    "    '\"ref\":\"$http_referer\",\"ua\":\"$http_user_agent\"}';\n";

// Only the time is listed, because the formats refused with this text all name an address and a
// request. Two of them lack $status as well, and that is not reported.
const std::string kMissing =
    "ERROR: Dem Log-Format fehlt, was jeder Eintrag braucht:\n"
    "  - die Zeit ($time_local, $time_iso8601 oder $msec)\n";

std::string real_file(const std::string& name) {
  return test::source_path("tests/data/real/" + name);
}

// The reason continues the sentence after "endet", so callers pass it without a full stop. The
// line number counts from 1, and the log line is repeated whole.
std::string mismatch(const std::string& path, int line, const std::string& reason,
                     const std::string& shown) {
  return "ERROR: Zeile " + std::to_string(line) + " der Datei '" + path +
         "' passt nicht zum Log-Format.\nDer Abgleich endet " + reason + ".\nLogeintrag: " + shown +
         "\n\n";
}

// The parse time differs from run to run, the file name between the logs compared.
std::string scrubbed(const std::string& csv, const std::string& file) {
  // The commas on both sides tie the match to a whole cell in the middle of a row, so a date
  // inside a longer text stays untouched.
  static const std::regex stamp(R"(,"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d",)");
  const std::string in = std::regex_replace(csv, stamp, ",\"PARSED\",");
  const std::string name = ",\"" + file + "\",";
  std::string out;
  std::size_t from = 0;
  // Searches the unchanged input and continues behind each hit, so the inserted LOG is not
  // searched again. The rest after the last hit is added at the end; without a hit the whole text
  // comes back.
  for (std::size_t at; (at = in.find(name, from)) != std::string::npos; from = at + name.size()) {
    out.append(in, from, at - from).append(",\"LOG\",");
  }
  return out.append(in, from);
}

TEST(LogFormatRun, LoadsVirtualHostLinesOfARealServer) {
  const std::string path = real_file("crowdsec-nginx-cve-2021-41773.log");
  TempDir dir;
  // The directive sits inside an http block with another directive after it, as in a server's
  // configuration, and is picked by its name vhost.
  const std::string conf = dir.write(
      "nginx.conf", "http {\n    " + kVhostDirective + "\n    access_log /var/log/x vhost;\n}\n");
  // One expectation for both options: a format typed on the command line and the same one read
  // from a file must not differ in a single byte of output.
  const std::string expected = kBanner + loaded_file_text(path, 2) + total_text(2) +
                               summary_text(2, path, 0) + kRelease;
  for (const std::string& option :
       {"--log-format=" + kVhostDirective, "--log-format-file=" + conf + ":vhost"}) {
    SCOPED_TRACE(option);
    auto r = run_orvantil(dir.path(), {path, option});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(expected, r.out);
  }
  // Compressed, and by the parallel loaders in blocks of a line or two.
  const std::string gz = dir.write("vhost.log.gz", test::gzip_of(read_file(path)));
  // Each thread count has to give the same text. The small block size splits even this two-line
  // log, so lines that cross a block border are covered.
  for (const char* threads : {"ORVANTIL_THREADS=1", "ORVANTIL_THREADS=2", "ORVANTIL_THREADS=4"}) {
    SCOPED_TRACE(threads);
    test::RunSetup setup;
    setup.env = {threads, "ORVANTIL_TEST_BLOCK_BYTES=200"};
    auto r = test::run_orvantil_with(dir.path(),
                                     {"vhost.log.gz", "--log-format=" + kVhostDirective}, setup);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(kBanner +
                  "INFO: Dekomprimiere Datei: vhost.log.gz\n -> 2 Einträge aus dieser Datei "
                  "geladen.\n" +
                  total_text(2) + summary_text(2, "vhost.log.gz", 0) + kRelease,
              r.out);
  }
  // The address is the second word, the host is passed over.
  auto r = run_orvantil(dir.path(), {path, "-f", "--log-format=" + kVhostDirective,
                                     "--ip=163.172.173.238", "--method=POST"});
  EXPECT_EQ(0, r.status);
  // Had the host been taken for the address, the --ip filter would match nothing and the count
  // would be 0.
  EXPECT_NE(std::string::npos, r.out.find("Gefiltert: 1 Einträge entsprechen den Kriterien\n"));
}

TEST(LogFormatRun, ALineOfAnotherFormatEndsTheRunNamingWhereItStopped) {
  const std::string mixed = real_file("crowdsec-nginx_http-logs.log");
  const std::string vhost = real_file("crowdsec-nginx-cve-2021-41773.log");
  const std::string line1 =
      R"(192.168.1.1 - - [04/Jan/2020:07:25:02 +0000] "GET /.well-known/acme-challenge/)"
      R"(FMuukC2JOJ5HKmLBujjE_BkDo HTTP/1.1" 404 522 "-" "Go-http-client/1.1")";
  const std::string line4 =
      R"(www.crowdsec.net 192.168.1.1 - - [08/Jun/2020:08:04:43 +0000] "GET /solr/admin/info/)"
      R"(system?wt=json HTTP/1.1" 500 803 "-" "Mozilla/5.0 (Windows NT 10.0; Win64; x64) )"
      R"(AppleWebKit/537.36 (KHTML, like Gecko) Chrome/78.0.3904.108 Safari/537.36")";
  struct Case {
    const char* name;
    std::string path, format, expected;
  };
  const Case cases[] = {
      {"plain lines do not begin with a host", mixed, kVhostDirective,
       mismatch(mixed, 1, "bei $remote_user (Zeichen 17): danach fehlt der Text „ [“", line1)},
      {"combined stops at the host of line 4", mixed, "combined",
       mismatch(mixed, 4, "bei $remote_addr (Zeichen 1): danach fehlt der Text „ - “", line4)},
      {"main wants the forwarded-for field", mixed, "main",
       mismatch(mixed, 1, "bei $http_user_agent (Zeichen 128): danach fehlt der Text „\" \"“",
                line1)},
      {"a literal the lines never hold", vhost, "$remote_addr [$time_local] $request",
       mismatch(vhost, 1, "bei $remote_addr (Zeichen 1): danach fehlt der Text „ [“",
                R"(memze.ro 23.94.26.138 - - [08/Oct/2021:17:09:03 +0200] "GET /cgi-bin/)"
                R"(.%2e/.%2e/.%2e/.%2e/etc/passwd HTTP/1.1" 400 166 "-" "-" "-")")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With several threads the same first bad line must be named as with one, whichever block is
    // parsed first.
    for (const char* threads : {"1", "4"}) {
      test::RunSetup setup;
      setup.env = {std::string("ORVANTIL_THREADS=") + threads};
      auto r = test::run_orvantil_with(".", {c.path, "--log-format=" + c.format}, setup);
      EXPECT_EQ(1, r.status);
      // The load is announced, but no total follows: a single line that does not fit fails the
      // whole run, even when the lines before it were readable.
      EXPECT_EQ(kBanner + "INFO: Lade Datei: " + c.path + "\n" + c.expected + kRelease, r.out);
    }
  }
}

TEST(LogFormatRun, RefusesAFormatBeforeLoadingAnything) {
  TempDir dir;
  // The content is no log line, so a run that did load it would show a load message or another
  // error in the compared output.
  dir.write("access.log", "not read\n");
  // Format a has no time and b has one. Asking for a must report the missing time, and giving no
  // name must report the choice instead of quietly taking the usable b.
  const std::string conf = dir.write("nginx.conf",
                                     "log_format a '$remote_addr $request';\n"
                                     "log_format b '$msec $remote_addr $request';\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {"no time", {"access.log", "--log-format=$remote_addr \"$request\" $status"}, kMissing},
      {"inside -f, before the filters",
       {"access.log", "-f", "--log-format=$remote_addr $request", "--status=200"},
       kMissing},
      {"the named one of a file", {"access.log", "--log-format-file=" + conf + ":a"}, kMissing},
      {"a file with two and no name",
       {"access.log", "--log-format-file=" + conf},
       "ERROR: Die Datei '" + conf +
           "' enthält mehrere log_format (a, b); wählen Sie eines mit --log-format-file=" + conf +
           ":NAME.\n"},
      {"a file that is not there",
       {"access.log", "--log-format-file=" + dir.file("none.conf")},
       "ERROR: Kann Datei '" + dir.file("none.conf") + "' nicht öffnen!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_orvantil(dir.path(), c.args);
    EXPECT_EQ(1, r.status);
    // The error comes right after the banner, without the "Lade Datei" line that a started load
    // prints.
    EXPECT_EQ(kBanner + c.expected + kRelease, r.out);
  }
  // Help and the mode conflict come first, as without a format.
  auto help = run_orvantil(dir.path(), {"access.log", "--log-format=$status", "-h"});
  // The format $status has no time and would be refused by itself, so status 0 shows that -h is
  // handled before the format is checked.
  EXPECT_EQ(0, help.status);
  // The search is case-sensitive: it finds the "Log-Format" of the error text but not the option's
  // own spelling --log-format.
  EXPECT_EQ(std::string::npos, help.out.find("Log-Format"));
}

TEST(LogFormatRun, SelectsNoModeAndIsNoFilter) {
  TempDir dir;
  const std::string line =
      "10.0.0.1 - - [31/Aug/2025:08:00:01 +0000] \"GET /.git/config HTTP/1.1\" 404 153 \"-\" "
      "\"curl/8.5.0\"\n";
  dir.write("access.log", line + line);
  auto r = run_orvantil(dir.path(), {"access.log", "--log-format=combined"});
  EXPECT_EQ(0, r.status);
  // Four patterns for two identical lines: the .git path and the curl agent count once each per
  // line. The plain summary appears because the format option alone starts neither filter nor
  // export.
  EXPECT_EQ(kBanner + loaded_file_text("access.log", 2) + total_text(2) +
                summary_text(2, "access.log", 4) + kRelease,
            r.out);
  auto e = run_orvantil(dir.path(), {"access.log", "-e", "out", "--log-format=combined"});
  EXPECT_EQ(0, e.status);
  EXPECT_NE(std::string::npos, e.out.find("INFO: 2 Logeinträge erfolgreich"));
}

// A server's main, given as its directive, loads what the default parser
// loads; a json log of the same requests exports the same timeline.
TEST(LogFormatRun, MainAndJsonExportWhatTheDefaultParserExports) {
  TempDir dir;
  // Entry by entry the same requests as json_lines below, so a change here needs its twin there.
  // The user "anna maria" and the forwarded addresses have no counterpart in the json, so the
  // equal exports show that they do not reach the CSV. The delimiter x is needed where the text
  // itself contains )" and would end a plain raw string.
  const std::vector<std::string> main_lines = {
      R"(203.0.113.7 - - [05/Mar/2024:14:02:09 +0200] "GET /search?q=a,b HTTP/1.1" 200 5120 "" )"
      R"x("Mozilla/5.0 (X11; Linux x86_64)" "-")x",
      R"(198.51.100.23 - anna maria [05/Mar/2024:09:15:00 -0530] "POST /x?q=\x22a\x22 HTTP/1.1" 0 0 )"
      R"("-" "say \x22hi\x22 \x5C o/" "10.0.0.1, 10.0.0.2")",
      R"(2001:db8::1 - - [31/Dec/2023:23:59:59 +0000] "\x16\x03\x01\x00\xFC" 400 157 "-" "-" "-")",
      R"(192.0.2.1 - - [01/Jan/2024:00:00:00 +0000] "GET /caf\xC3\xA9/../../etc/passwd HTTP/1.1" )"
      R"(404 0 "-" "sqlmap/1.7" "-")",
  };
  const std::vector<std::string> json_lines = {
      R"({"t":"2024-03-05T14:02:09+02:00","a":"203.0.113.7","r":"GET /search?q=a,b HTTP/1.1",)"
      R"x("s":200,"b":5120,"ref":"","ua":"Mozilla/5.0 (X11; Linux x86_64)"})x",
      R"({"t":"2024-03-05T09:15:00-05:30","a":"198.51.100.23","r":"POST /x?q=\"a\" HTTP/1.1",)"
      R"("s":0,"b":0,"ref":"-","ua":"say \"hi\" \\ o/"})",
      "{\"t\":\"2023-12-31T23:59:59+00:00\",\"a\":\"2001:db8::1\",\"r\":\"\\u0016\\u0003\\u0001"
      "\\u0000\xFC\",\"s\":400,\"b\":157,\"ref\":\"-\",\"ua\":\"-\"}",
      "{\"t\":\"2024-01-01T00:00:00+00:00\",\"a\":\"192.0.2.1\",\"r\":\"GET "
      "/caf\xC3\xA9/../../etc/passwd HTTP/1.1\",\"s\":404,\"b\":0,\"ref\":\"-\",\"ua\":\"sqlmap/1.7\"}",
  };
  std::string main_log, json_log;
  for (const auto& l : main_lines) main_log += l + "\n";
  for (const auto& l : json_lines) json_log += l + "\n";
  dir.write("main.log", main_log);
  dir.write("json.log", json_log);
  const std::string conf =
      dir.write("nginx.conf",
                "log_format  main  '$remote_addr - $remote_user [$time_local] \"$request\" '\n"
                "                  '$status $body_bytes_sent \"$http_referer\" '\n"
                "                  '\"$http_user_agent\" \"$http_x_forwarded_for\"';\n" +
                    kJsonDirective);

  auto plain = run_orvantil(dir.path(), {"main.log", "-e", "plain"});
  auto given =
      run_orvantil(dir.path(), {"main.log", "-e", "given", "--log-format-file=" + conf + ":main"});
  auto json =
      run_orvantil(dir.path(), {"json.log", "-e", "json", "--log-format-file=" + conf + ":j"});
  ASSERT_EQ(0, plain.status);
  ASSERT_EQ(0, given.status);
  ASSERT_EQ(0, json.status) << json.out;
  // Blanks out the export name, the one intended difference between the two outputs. The search
  // restarts at the front after each replacement and ends because "X" contains neither name; an
  // empty name would loop forever.
  auto without_names = [](std::string out, const std::string& name) {
    for (std::size_t at; (at = out.find(name)) != std::string::npos;)
      out.replace(at, name.size(), "X");
    return out;
  };
  // The json run is left out here since its log has another file name, which the output shows. Its
  // CSV is compared below, where the name is replaced.
  EXPECT_EQ(without_names(plain.out, "plain"), without_names(given.out, "given"));
  const std::string want = scrubbed(read_file(dir.file("plain.csv")), "main.log");
  EXPECT_EQ(want, scrubbed(read_file(dir.file("given.csv")), "main.log"));
  EXPECT_EQ(want, scrubbed(read_file(dir.file("json.csv")), "json.log"));
  // Equality alone would not show which form the texts take. This pins it: quotes and backslashes
  // stand in the CSV as \x22 and \x5C, also for the json log that had \" and \\.
  EXPECT_NE(std::string::npos, want.find(R"("say \x22hi\x22 \x5C o/")"));
}

// Every line rewritten, each value distinct: the rewritten texts live only
// until their lines are stored, in turns on one thread and per block on
// several, and not one of them may change before.
TEST(LogFormatRun, DistinctRewrittenTextsOnEveryLineLoadAsTheirPlainTwins) {
  TempDir dir;
  std::string main_log, json_log;
  // One record per second from midnight: the last, 7999, falls on 02:13:19. The number also goes
  // into path, query and size, so a text overwritten too early or a swapped record shows up in the
  // CSV.
  for (int i = 0; i < 8000; ++i) {
    char stamp[32], iso[32];
    std::snprintf(stamp, sizeof stamp, "01/Jan/2024:%02d:%02d:%02d +0000", i / 3600, i / 60 % 60,
                  i % 60);
    std::snprintf(iso, sizeof iso, "2024-01-01T%02d:%02d:%02d+00:00", i / 3600, i / 60 % 60,
                  i % 60);
    // Addresses repeat every 250 lines and agents every 7, while the path stays unique. The
    // agent's leading e must not join the literal before it: e is a hex digit, and \x9F would
    // swallow it.
    const std::string n = std::to_string(i), addr = "192.0.2." + std::to_string(i % 250),
                      agent = "e/" + std::to_string(i % 7);
    // As nginx writes it by default, and in json, where only the quote is escaped.
    main_log += addr + " - - [" + stamp + "] \"GET /caf\\xC3\\xA9/archiv/2024/" + n + "?q=\\x22" +
                n + "\\x22 HTTP/1.1\" 200 " + n + " \"-\" \"Gr\\xC3\\xB6\\xC3\\x9F" + agent +
                "\" \"-\"\n";
    json_log += std::string("{\"t\":\"") + iso + "\",\"a\":\"" + addr +
                "\",\"r\":\"GET /caf\xC3\xA9/archiv/2024/" + n + "?q=\\\"" + n +
                "\\\" HTTP/1.1\",\"s\":200,\"b\":" + n +
                ",\"ref\":\"-\",\"ua\":\"Gr\xC3\xB6\xC3\x9F" + agent + "\"}\n";
  }
  dir.write("main.log", main_log);
  dir.write("json.log", json_log);
  // Format u reads the same main.log as the default parser, but takes the request in parts:
  // method, path, arguments and protocol. The URL has to be put together again to match, question
  // mark included.
  const std::string conf = dir.write(
      "nginx.conf", kJsonDirective +
                        "log_format u '$remote_addr - $remote_user [$time_local] "
                        "\"$request_method $uri?$args $server_protocol\" '\n"
                        "    '$status $body_bytes_sent \"$http_referer\" \"$http_user_agent\" "
                        "\"$http_x_forwarded_for\"';\n");
  auto plain = run_orvantil(dir.path(), {"main.log", "-e", "plain"});
  ASSERT_EQ(0, plain.status);
  const std::string want = scrubbed(read_file(dir.file("plain.csv")), "main.log");
  // Checks the reference before it is used: the last record must be there, with its escapes as the
  // log wrote them. Otherwise the loop could compare against a short export.
  ASSERT_NE(std::string::npos, want.find("\"/caf\\xC3\\xA9/archiv/2024/7999?q=\\x227999\\x22\""));
  struct Case {
    const char* log;
    const char* format;
  };
  for (const Case c : {Case{"json.log", ":j"}, Case{"main.log", ":u"}}) {
    for (const char* threads : {"1", "2", "4"}) {
      SCOPED_TRACE(std::string(c.format) + " at " + threads + " threads");
      test::RunSetup setup;
      // A line is about 150 bytes long, so a block of 4096 holds fewer than thirty lines and the
      // log falls into hundreds of blocks.
      setup.env = {std::string("ORVANTIL_THREADS=") + threads, "ORVANTIL_TEST_BLOCK_BYTES=4096"};
      auto r = test::run_orvantil_with(
          dir.path(), {c.log, "-e", "given", "--log-format-file=" + conf + c.format}, setup);
      // Every run writes given.csv again. Stopping at a failed run keeps its comparison from
      // reading the file that an earlier run left behind.
      ASSERT_EQ(0, r.status) << r.out;
      // The comparison covers the order of the records as well: blocks finished out of turn must
      // still be exported in the order of the log.
      EXPECT_EQ(want, scrubbed(read_file(dir.file("given.csv")), c.log));
    }
  }
}

TEST(LogFormatRun, ReadsApachesDashForAnEmptyBody) {
  const std::string path = real_file("apache_logs-70-90");
  // The default parser has to fail on this log, or the success below would say nothing about the
  // given format.
  auto plain = run_orvantil(".", {path});
  EXPECT_EQ(1, plain.status);
  auto r = run_orvantil(".", {path, "-f", "--log-format=combined", "--status=200"});
  EXPECT_EQ(0, r.status);
  // All 21 lines load and 20 have status 200, so the lines with a dash for the size are neither
  // dropped nor end the run.
  EXPECT_EQ(kBanner + loaded_file_text(path, 21) + total_text(21) +
                "\nFILTER-ERGEBNISSE:\nGeladen: 21 Einträge\n"
                "Gefiltert: 20 Einträge entsprechen den Kriterien\n"
                "Verdächtige Muster: 0 automatisch erkannt\n\n"
                "Verwenden Sie -e für CSV-Export oder -i für interaktive Analyse.\n" +
                kRelease,
            r.out);
}

}  // namespace
}  // namespace orvantil
