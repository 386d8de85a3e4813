/*
 * Checks which labels the annotator puts on log records and how a label set reads as text. The
 * fixture tests build raw log lines, load them into the global store, then either run the whole
 * annotation pass or set single labels, and read the result back from all_entries through
 * annotation_text. The remaining tests call annotation_text and label_name directly on bit masks
 * and numbers, with no records loaded. Label n is bit n of a mask, and texts list labels by rising
 * bit.
 */
#include "annotate/annotator.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "store/entry_store.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::capture_stdout;

// The tests on this fixture share process-wide state: the store, the hit counter and the verbose
// flag. Tests that only turn masks into text use plain TEST instead.
class AnnotatorTest : public test::StateTest {};

// request is the whole quoted request text ("GET /x HTTP/1.1").
std::string log_line(const std::string& request, int status, const std::string& agent) {
  // Only the request, status and agent vary; address, time, size and referrer stay fixed, so a
  // difference in labels between two cases comes from those three.
  return "192.0.2.1 - - [31/Aug/2025:00:11:42 +0000] \"" + request + "\" " +
         std::to_string(status) + " 12 \"-\" \"" + agent + "\" \"-\"";
}

// Cases that bypass this helper vary the method or leave it out altogether.
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1"; }

// labels is the exact expected text: names joined by commas without blanks, in bit order, empty
// when no rule fires.
struct Case {
  std::string request;
  int status;
  std::string agent;
  std::string labels;
};

// Relies on no label name containing a comma: "Long Payload,Heavy Encoding" has one comma and so
// counts as 2.
int label_count(const std::string& text) {
  if (text.empty()) return 0;
  int n = 1;
  for (char c : text) n += c == ',';
  return n;
}

TEST_F(AnnotatorTest, RuleTableAtItsBoundaries) {
  // With the leading slash this makes a 256-byte target, the longest without Long Payload; one
  // more byte sets it.
  const std::string a255(255, 'a');
  // Pushes a pattern more than 600 bytes into the target, so these cases expect Long Payload as
  // well.
  const std::string pad600(600, 'a');
  const std::vector<Case> cases = {
      {get("/" + a255), 200, "ua", ""},  // 256 bytes
      {get("/" + a255 + "b"), 200, "ua", "Long Payload"},
      {get("/x" + std::string(10, '%')), 200, "ua", ""},
      {get("/x" + std::string(11, '%')), 200, "ua", "Heavy Encoding"},
      {get("/" + pad600 + std::string(11, '%')), 200, "ua", "Long Payload,Heavy Encoding"},
      // Patterns are found however far into the target they stand.
      {get("/" + pad600 + "/.git"), 200, "ua", "Long Payload,Git Access"},
      {get("/" + pad600 + "cmd=id"), 200, "ua", "Long Payload,Shell Access"},
      {get("/.GIT/config"), 200, "ua", "Git Access"},
      {get("/app/.env"), 200, "ua", "Config Access"},
      {get("/phpMyAdmin/"), 200, "ua", "DB Tool Access"},
      {get("/%2E%2E%2Fetc/passwd"), 200, "ua", "Path Traversal"},
      {get("/..\\windows"), 200, "ua", "Path Traversal"},
      {get("/q?x=UNION%20SELECT%201"), 200, "ua", "SQL Injection"},
      {get("/?q=<SCRIPT>alert(1)"), 200, "ua", "XSS Attempt"},
      {get("/dump.sql"), 200, "ua", "Sensitive File"},
      {get("/"), 200, "curl/8.5.0", "Scanner/Bot"},
      {get("/"), 200, "curl", ""},
      {get("/"), 200, "Mozilla/5.0 (compatible; Nmap Scripting Engine)", "Scanner/Bot"},
      // A request without a method word is stored as ATYPICAL with the whole
      // request as its target, blanks included.
      {"x' or '1'='1", 400, "ua", "SQL Injection,Malformed Request"},
      {"PROPFIND / HTTP/1.1", 207, "ua", "Rare Method"},
      {"propfind / HTTP/1.1", 207, "ua", ""},
      {"LOCK / HTTP/1.1", 200, "ua", "Rare Method"},
      {get("/admin/users"), 403, "ua", "Admin Access,Blocked Access"},
      {get("/admin/users"), 200, "ua", "Admin Access"},
      {get("/wp-admin/"), 403, "ua", "WP Attack,Blocked Access"},
      {get("/"), 429, "ua", "Rate Limited"},
      {get("/auth/token"), 401, "ua", "Failed Auth"},
      {get("/auth/token"), 200, "ua", ""},
      {get("/api/items"), 404, "ua", "API Error"},
      {get("/api/items"), 400, "ua", "API Error"},
      {get("/api/items"), 499, "ua", "API Error"},
      {get("/api/items"), 500, "ua", ""},
      {get("/api/items"), 399, "ua", ""},
      {get("/index.html"), 200, "Mozilla/5.0", ""},
      // Every label that fires is kept, in rule order, however long the text.
      {get("/" + a255 + "/.git/.env/wp-admin/adminer/admin"), 200, "ua",
       "Long Payload,Git Access,Config Access,WP Attack,DB Tool Access,Admin Access"},
      {get("/wp-login.php?x=../.env"), 403, "nikto",
       "Config Access,WP Attack,Path Traversal,Scanner/Bot,Blocked Access,Failed Auth,"
       "Shell Access"},
  };
  std::vector<std::string> lines;
  int hits = 0;
  for (const Case& c : cases) {
    lines.push_back(log_line(c.request, c.status, c.agent));
    // The hit counter grows by labels, not records: the last case alone adds 7.
    hits += label_count(c.labels);
  }
  test::load_lines_for_test(lines);
  EXPECT_EQ("", capture_stdout(annotate_suspicious_entries));

  // Case i is matched with record i, so every line, even one without a method, must load as
  // exactly one record in order.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::uint32_t labels = all_entries.labels(static_cast<int>(i));
    EXPECT_EQ(cases[i].labels, annotation_text(labels)) << "case " << i << ": " << cases[i].request;
  }
  EXPECT_EQ(hits, suspicious_patterns_count);
}

TEST_F(AnnotatorTest, VerboseLinesCountHitsNotRecords) {
  test::load_lines_for_test(
      {log_line(get("/.git/config"), 403, "curl/8.1"), log_line(get("/"), 200, "ua")});
  flag_verbose = 1;
  EXPECT_EQ(
      "DEBUG: Prüfe 2 Einträge auf verdächtige Muster...\n"
      "DEBUG: Analyse abgeschlossen. 3 verdächtige Muster erkannt.\n",
      capture_stdout(annotate_suspicious_entries));
  // The first record gives all 3 hits, from its path, agent and status; the second gives none.
  EXPECT_EQ("Git Access,Scanner/Bot,Blocked Access", annotation_text(all_entries.labels(0)));
}

TEST_F(AnnotatorTest, AnnotateEntryIgnoresIndexesOutsideTheStore) {
  test::load_lines_for_test({log_line(get("/"), 200, "ua")});
  // With one record loaded, -1 and 1 lie just outside the store, and LABEL_COUNT is one past the
  // last label. None of the three calls may set a bit.
  annotate_entry(-1, 0);
  annotate_entry(1, 0);
  annotate_entry(0, LABEL_COUNT);
  EXPECT_EQ(0u, all_entries.labels(0));
  // Set in reverse on purpose: label 18 goes in before label 1, yet the text still starts with
  // label 1, Git Access.
  annotate_entry(0, 18);
  annotate_entry(0, 1);
  EXPECT_EQ("Git Access,API Error", annotation_text(all_entries.labels(0)));
}

// Listings and the export hold a record's view while they build others: a
// view taken first must outlive the texts of thousands of label sets after it.
TEST(AnnotationText, ViewsStayValidWhileOtherTextsAreBuilt) {
  std::string_view first = annotation_text((1u << 1) | (1u << 18));
  // The shift keeps bits 0 and 1 clear and reaches no higher than bit 13, so none of these 4095
  // distinct sets equals the first one.
  for (std::uint32_t labels = 1; labels < 4096; ++labels) annotation_text(labels << 2);
  EXPECT_EQ("Git Access,API Error", first);
}

TEST(AnnotationText, OneLabelReadsAsItsNameAndUnknownLabelsAsNothing) {
  // A name's position is its label number. Reordering the labels changes the expected texts here
  // and in the tests above.
  const char* const names[] = {
      "Long Payload", "Git Access",     "Config Access",     "WP Attack",   "DB Tool Access",
      "Admin Access", "Path Traversal", "SQL Injection",     "XSS Attempt", "Sensitive File",
      "Scanner/Bot",  "Heavy Encoding", "Malformed Request", "Rare Method", "Blocked Access",
      "Rate Limited", "Failed Auth",    "Shell Access",      "API Error",
  };
  // An assertion that ends the test, since the loop below would read past names if LABEL_COUNT
  // were larger.
  ASSERT_EQ(static_cast<std::size_t>(LABEL_COUNT), std::size(names));
  for (int label = 0; label < LABEL_COUNT; ++label) {
    EXPECT_EQ(names[label], label_name(label)) << label;
    EXPECT_EQ(names[label], annotation_text(1u << label)) << label;
  }
  EXPECT_EQ("", label_name(-1));
  EXPECT_EQ("", label_name(LABEL_COUNT));
  EXPECT_EQ("", annotation_text(0));
}

}  // namespace
}  // namespace orvantil
