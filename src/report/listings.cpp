#include "report/listings.h"

#include <cstdio>
#include <string>

#include "annotate/annotator.h"
#include "base/text_util.h"
#include "filter/filter_set.h"
#include "report/interruption.h"

namespace orvantil {

namespace {

constexpr const char* kHeader =
    "IP-Adresse       | Methode | URL                    | Status | Bytes | User Agent        "
    "                   | Zeit             | Annotation\n";
// The time column's rule differs between the two listings; both are kept
// as users know them.
constexpr const char* kFilteredRule =
    "-----------------|---------|------------------------|--------|-------|-------------------"
    "-------------------|---------------------|--------------------\n";
constexpr const char* kAnnotatedRule =
    "-----------------|---------|------------------------|--------|-------|-------------------"
    "-------------------|------------------|--------------------\n";

int len(std::string_view s) { return static_cast<int>(s.size()); }

}  // namespace

void print_listing_row(const LogEntry& e, std::string_view annotation, ListingStyle style) {
  // Log texts reach the terminal with their control bytes escaped; the
  // buffers are touched only for a text that holds one.
  std::string ip_buf, method_buf, url_buf, agent_buf;
  std::string_view ip = escape_control(e.ip_address(), &ip_buf),
                   method = escape_control(e.method(), &method_buf),
                   url = escape_control(e.url_path(), &url_buf),
                   agent = escape_control(e.user_agent(), &agent_buf);
  const DateTime t = e.time();
  // Widths are minimums: long values are printed whole and push the row right.
  std::printf("%-16.*s | %-7.*s | %-22.*s | %-6d | %-5d | %-36.*s | %02d.%02d.%d %02d:%02d:%02d | ",
              len(ip), ip.data(), len(method), method.data(), len(url), url.data(), e.status_code(),
              e.bytes_sent, len(agent), agent.data(), t.day, t.month, t.year, t.hour, t.minute,
              t.second);
  if (style == ListingStyle::filtered) {
    std::printf("%31.*s\n", len(annotation), annotation.data());
  } else {
    std::printf("%-18.*s\n", len(annotation), annotation.data());
  }
}

void show_filtered_entries(int limit) {
  std::fputs("\nLOGDATEN:\n", stdout);
  std::fputs(kHeader, stdout);
  std::fputs(kFilteredRule, stdout);
  int shown = 0;
  FilterWalk walk;
  for (int i = 0; i < total_entries && !interrupt_requested; ++i) {
    if (!walk.passes(i)) continue;
    const LogEntry& e = all_entries[i];
    print_listing_row(e, annotation_text(e.labels), ListingStyle::filtered);
    ++shown;
    if (limit != 0 && shown >= limit) break;
  }
  if (report_interrupted()) return;
  if (limit != 0) {
    std::printf("\nInsgesamt %d Einträge in der Vorschau.\n", shown);
  } else {
    std::printf("\nInsgesamt %d Einträge gefunden.\n", shown);
  }
  if (shown == 0) std::fputs("Keine Einträge gefunden, die dem Filter entsprechen.\n", stdout);
}

void show_annotated_entries() {
  std::fputs("\nLOGEINTRÄGE MIT ANNOTATION\n", stdout);
  std::fputs(kHeader, stdout);
  std::fputs(kAnnotatedRule, stdout);
  int shown = 0;
  FilterWalk walk;
  for (int i = 0; i < total_entries && !interrupt_requested; ++i) {
    const LogEntry& e = all_entries[i];
    if (!e.is_annotated() || !walk.passes(i)) continue;
    print_listing_row(e, annotation_text(e.labels), ListingStyle::annotated);
    ++shown;
  }
  if (report_interrupted()) return;
  if (shown > 0) {
    std::printf("\nInsgesamt %d annotierte Einträge angezeigt.\n", shown);
  } else {
    std::fputs("Keine annotierten Einträge gefunden, die dem Filter entsprechen.\n", stdout);
  }
}

}  // namespace orvantil
