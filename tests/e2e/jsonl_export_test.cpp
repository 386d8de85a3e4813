// --jsonl end to end: the timeline as JSON lines, checked byte for byte on a
// small log and, through Python's json module, value for value against the
// CSV of the same records, real logs included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "report/jsonl_export.h"
#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::kBanner;
using test::kRelease;
using test::loaded_file_text;
using test::read_file;
using test::run_orvantil;
using test::TempDir;
using test::total_text;

// Replaces the parse time by PARSED so that runs at different seconds compare equal. The pattern
// takes the key together with a full date and time, so a stamp of another shape stays in the text
// and fails the comparison.
std::string scrubbed(const std::string& jsonl) {
  static const std::regex stamp(R"("parsing_timestamp":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")");
  return std::regex_replace(jsonl, stamp, R"("parsing_timestamp":"PARSED")");
}

// n counts the exported records, not the loaded ones: the filtered case below loads 2 and passes
// 1.
std::string exported(const std::string& file, int n) {
  return "\nINFO: Schreibe Datei " + file + "...\nINFO: " + std::to_string(n) +
         " Logeinträge erfolgreich als Timesketch-kompatible JSONL-Datei nach '" + file +
         "' exportiert.\n";
}

// The doubled backslashes put the four characters \x16 into the log, not the byte 0x16. The second
// record also has an empty referrer, an empty agent and an offset of -0530.
const std::string kLog =
    "0.0.0.0 - - [31/Aug/2025:00:11:42 +0000] \"GET /.git/config HTTP/1.1\" 400 255 \"-\" "
    "\"curl/8.5.0\" \"-\"\n"
    "192.0.2.1 - - [05/Mar/2024:09:15:00 -0530] \"\\x16\\x03\\x01\" 0 0 \"\" \"\" \"-\"\n";

// The offset -0530 gains a colon, status and size are bare numbers, and the backslash of the log's
// \x16 is doubled, since JSON has to escape it. Keys are compared as text, so their order counts
// too.
const std::string kJsonl =
    R"({"datetime":"2025-08-31T00:11:42+00:00","message":"null","timestamp_desc":"NGINX Audit Log",)"
    R"("ip_address":"0.0.0.0","method":"GET","url_path":"/.git/config","status_code":400,)"
    R"("bytes_sent":255,"referrer":"-","user_agent":"curl/8.5.0","parsing_timestamp":"PARSED",)"
    R"("tag":["Git Access","Scanner/Bot"]})"
    "\n"
    R"({"datetime":"2024-03-05T09:15:00-05:30","message":"null","timestamp_desc":"NGINX Audit Log",)"
    R"("ip_address":"192.0.2.1","method":"ATYPICAL","url_path":"\\x16\\x03\\x01","status_code":0,)"
    R"("bytes_sent":0,"referrer":"","user_agent":"","parsing_timestamp":"PARSED","tag":["Malformed Request"]})"
    "\n";

TEST(JsonlExport, WritesOneObjectPerRecordWithTheCsvColumns) {
  TempDir dir;
  // The name of the log is expected back as the message in kJsonl, and it has to stay the string
  // "null" there, not JSON's null. Another file name would need another kJsonl.
  dir.write("null", kLog);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_text, file, between;
    int records;
  };
  // One of two records passes the filter, yet three patterns are reported. That equals the tags of
  // both records in kJsonl: two on the first, one on the second.
  const std::string report =
      "\nFILTER-ERGEBNISSE:\nGeladen: 2 Einträge\nGefiltert: 1 Einträge entsprechen den "
      "Kriterien\nVerdächtige Muster: 3 automatisch erkannt\n\nVerwenden Sie -e für CSV-Export "
      "oder -i für interaktive Analyse.\n";
  // The name arrives in three ways: after -e, typed at the prompt, and through --export=. The flag
  // stands before as well as after the export option, so its position must not matter.
  const Case cases[] = {
      {"-e NAME", {"null", "-e", "t", "--jsonl"}, "", "t.jsonl", "", 2},
      {"--jsonl first, name typed",
       {"null", "--jsonl", "-e"},
       "typed\n",
       "typed.jsonl",
       "Dateiname für Timesketch-Export eingeben (ohne .csv): ",
       2},
      {"filtered",
       {"null", "-f", "--status=400", "--jsonl", "--export=f"},
       "",
       "f.jsonl",
       report,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_orvantil(dir.path(), c.args, c.stdin_text);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(kBanner + loaded_file_text("null", 2) + total_text(2) + c.between +
                  exported(c.file, c.records) + kRelease,
              r.out);
    // Status 400 belongs to the first record. No raw string in kJsonl holds a real line break, so
    // the first '\n' ends the first object and the prefix up to it is the filtered file.
    const std::string want = c.records == 2 ? kJsonl : kJsonl.substr(0, kJsonl.find('\n') + 1);
    EXPECT_EQ(want, scrubbed(read_file(dir.file(c.file))));
  }
  // The first case exported under the name t. With --jsonl the JSON file takes the place of the
  // CSV instead of being written next to it.
  EXPECT_FALSE(std::ifstream(dir.file("t.csv")).good());
}

TEST(JsonlExport, BelongsToAnExport) {
  TempDir dir;
  dir.write("access.log", kLog);
  const std::string error = "ERROR: --jsonl gilt nur zusammen mit -e oder --export=NAME.\n";
  // No mode, filter mode and interactive mode, none with an export. The error follows the banner
  // directly, so the run ends before a load is announced.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"access.log", "--jsonl"},
        std::vector<std::string>{"access.log", "-f", "--jsonl", "--status=400"},
        std::vector<std::string>{"access.log", "-i", "--jsonl"}}) {
    auto r = run_orvantil(dir.path(), args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(kBanner + error + kRelease, r.out);
  }
}

TEST(JsonlExport, KeepsEveryByteAndEscapesWhatIsNoUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain /index.html?a=b", "plain /index.html?a=b"},
      {"quote \" backslash \\ slash /", "quote \\\" backslash \\\\ slash /"},
      {std::string("nul \0 tab \t lf \n del \x7f", 22), "nul \\u0000 tab \\t lf \\n del \\u007f"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      // A lone byte, a cut sequence, an overlong form, an encoded surrogate.
      {"\xfc \xc3 \xc0\xaf \xed\xa0\x80", "\\udcfc \\udcc3 \\udcc0\\udcaf \\udced\\udca0\\udc80"},
  };
  for (const auto& [text, json] : cases) {
    std::string out;
    append_json_text(text, &out);
    EXPECT_EQ(json, out);
  }
}

// Every value of every record read back by Python from the JSON lines equals
// the CSV's cell of the same export, bytes that are no UTF-8 included.
TEST(JsonlExport, PythonReadsBackEveryValueOfTheCsv) {
  // Without python3 the test fails instead of being skipped, so a machine lacking it cannot pass
  // unnoticed.
  ASSERT_EQ(0, std::system("python3 -c pass >/dev/null 2>&1")) << "python3 is needed to test";
  TempDir dir;
  // The added records hold words that a reader might turn into missing values (null, NaN, #N/A), a
  // control character, and a valid two-byte character next to the lone byte 0xfc.
  dir.write("null",
            kLog +
                "198.51.100.7 - - [01/Jan/2024:00:00:00 +0000] \"GET /null HTTP/1.1\" 200 1 "
                "\"null\" \"NaN\" \"-\"\n"
                "198.51.100.8 - - [01/Jan/2024:00:00:00 +0000] \"GET /caf\xc3\xa9/\xfc "
                "HTTP/1.1\" 200 1 \"#N/A\" \"N/A \x01\" \"-\"\n");
  const std::string script = dir.write("compare.py", R"(import csv, json, sys
def text(cell):
    return cell.encode('utf-8', 'surrogateescape').decode('utf-8', 'surrogateescape')
csv_rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8', errors='surrogateescape')))
header, rows = csv_rows[0], csv_rows[1:]
objects = [json.loads(line) for line in open(sys.argv[2], encoding='utf-8', errors='strict')]
assert len(rows) == len(objects) > 0, (len(rows), len(objects))
values = 0
for row, obj in zip(rows, objects):
    assert list(obj) == header, list(obj)
    for key, cell in zip(header, row):
        got = obj[key]
        if key == 'tag':
            want = json.loads(cell)
        elif key == 'parsing_timestamp':
            # The two runs may parse in different seconds.
            assert len(got) == 19 and got[4] == '-' and got[13] == ':', got
            want = got
        elif key in ('status_code', 'bytes_sent'):
            assert type(got) is int, (key, got)
            want = int(cell)
        else:
            want = text(cell)
        assert got == want, (key, got, want)
        values += 1
print(values)
)");
  const std::string real = test::source_path("tests/data/real");
  const std::vector<std::vector<std::string>> runs = {{"null"}, {real, "--skip-invalid"}};
  int i = 0;
  for (const auto& run : runs) {
    SCOPED_TRACE(run[0]);
    // A number per run keeps the files of the two inputs apart in the shared directory.
    const std::string name = "run" + std::to_string(i++);
    std::vector<std::string> csv_args = run, json_args = run;
    csv_args.insert(csv_args.end(), {"-e", name});
    json_args.insert(json_args.end(), {"-e", name, "--jsonl"});
    ASSERT_EQ(0, run_orvantil(dir.path(), csv_args).status);
    ASSERT_EQ(0, run_orvantil(dir.path(), json_args).status);
    // A failed Python assert ends the script with a status other than 0. Its traceback goes into
    // the .out file, which the expectation below prints.
    const std::string command = "cd '" + dir.path() + "' && python3 compare.py " + name + ".csv " +
                                name + ".jsonl > " + name + ".out 2>&1";
    EXPECT_EQ(0, std::system(command.c_str())) << read_file(dir.file(name + ".out"));
  }
}

}  // namespace
}  // namespace orvantil
