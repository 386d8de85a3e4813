#include "annotate/annotator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/diagnostics.h"
#include "base/mutex.h"
#include "base/text_util.h"
#include "base/thread_annotations.h"
#include "base/workers.h"
#include "store/entry_store.h"

namespace orvantil {

int suspicious_patterns_count = 0;

namespace {

// Records are labelled in pieces of this many on the worker pool.
constexpr std::size_t kPiece = std::size_t{1} << 14;
// Texts are judged in smaller pieces: a text costs a pattern scan, a record
// three lookups, and the last run of a streamed load (its new texts few
// pieces of 16,384) was judged on one or two threads while the rest waited.
constexpr std::size_t kTextPiece = std::size_t{1} << 11;

enum class Field { url, user_agent, method, status };
enum class Test {
  longer_than,         // whole text longer than limit bytes
  contains,            // one of the patterns occurs, letters A-Z without regard to case
  more_percent_signs,  // whole text holds more than limit '%'
  equals,              // the text is exactly one of the patterns, case-sensitive
  always,              // decided by the status condition alone
};
enum class Status { any, is_403, is_429, is_401_or_403, client_error };

// One row per label, in rule order; row i sets bit i. The method rule that
// yields either "Malformed Request" or "Rare Method" is two rows: their
// patterns exclude each other, so a record still gets at most one of them.
struct Rule {
  std::string_view label;
  Field field;
  Test test;
  std::string_view patterns;  // alternatives separated by '|'
  int limit;
  Status status;
};

constexpr Rule kRules[LABEL_COUNT] = {
    {"Long Payload", Field::url, Test::longer_than, "", 256, Status::any},
    {"Git Access", Field::url, Test::contains, ".git/|/.git", 0, Status::any},
    {"Config Access", Field::url, Test::contains, ".env|.config|config.php", 0, Status::any},
    {"WP Attack", Field::url, Test::contains, "wp-admin|wp-login|wp-config", 0, Status::any},
    {"DB Tool Access", Field::url, Test::contains, "phpmyadmin|adminer", 0, Status::any},
    {"Admin Access", Field::url, Test::contains, "/admin|/manager|/console", 0, Status::any},
    {"Path Traversal", Field::url, Test::contains, "../|..\\|%2e%2e%2f|%2e%2e%5c", 0, Status::any},
    {"SQL Injection", Field::url, Test::contains,
     "select%20|union%20|insert%20|delete%20|drop%20|' or |' and |1=1", 0, Status::any},
    {"XSS Attempt", Field::url, Test::contains,
     "<script|%3cscript|javascript:|onerror=|onload=|alert(", 0, Status::any},
    {"Sensitive File", Field::url, Test::contains, ".bak|.old|.backup|.sql|.log|.key|.pem", 0,
     Status::any},
    {"Scanner/Bot", Field::user_agent, Test::contains,
     "nmap|sqlmap|nikto|dirb|gobuster|whatweb|masscan|python-requests|curl/|wget/", 0, Status::any},
    {"Heavy Encoding", Field::url, Test::more_percent_signs, "", 10, Status::any},
    {"Malformed Request", Field::method, Test::equals, "ATYPICAL", 0, Status::any},
    {"Rare Method", Field::method, Test::equals, "PROPFIND|MKCOL|COPY|MOVE|LOCK", 0, Status::any},
    {"Blocked Access", Field::url, Test::contains, "admin|.git|.env", 0, Status::is_403},
    {"Rate Limited", Field::status, Test::always, "", 0, Status::is_429},
    {"Failed Auth", Field::url, Test::contains, "login|signin|auth", 0, Status::is_401_or_403},
    {"Shell Access", Field::url, Test::contains, ".php?|shell|backdoor|cmd=|exec=|system=", 0,
     Status::any},
    {"API Error", Field::url, Test::contains, "/api/", 0, Status::client_error},
};

bool status_holds(Status s, int code) {
  switch (s) {
    case Status::any: return true;
    case Status::is_403: return code == 403;
    case Status::is_429: return code == 429;
    case Status::is_401_or_403: return code == 401 || code == 403;
    case Status::client_error: return code >= 400 && code <= 499;
  }
  return false;
}

template <class F>
void for_each_pattern(std::string_view patterns, F&& f) {
  while (!patterns.empty()) {
    std::size_t bar = patterns.find('|');
    f(patterns.substr(0, bar));
    if (bar == std::string_view::npos) break;
    patterns.remove_prefix(bar + 1);
  }
}

// The contains-patterns of one field, bucketed by their folded first byte,
// so one pass over the field tests every pattern of every rule at once. A
// table of the folded byte pairs that begin a pattern lets the pass skip
// almost every position without looking at a bucket.
class PatternIndex {
 public:
  explicit PatternIndex(Field field) {
    for (int i = 0; i < 256; ++i)
      fold_[i] = static_cast<unsigned char>(fold_ascii(static_cast<char>(i)));
    for (int i = 0; i < LABEL_COUNT; ++i) {
      const Rule& r = kRules[i];
      if (r.field != field || r.test != Test::contains) continue;
      for_each_pattern(r.patterns, [&](std::string_view p) {
        std::string folded(p);
        for (char& c : folded) c = fold_ascii(c);
        const auto first = static_cast<unsigned char>(folded[0]);
        if (folded.size() > 1) opens_[first << 8 | static_cast<unsigned char>(folded[1])] = true;
        else single_ = true;
        buckets_[first].push_back({std::move(folded), 1u << i});
      });
    }
  }

  // Bits of the rules with a pattern that occurs in text.
  std::uint32_t hits(std::string_view text) const {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::uint32_t found = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned first = fold_[t[i]];
      if (!single_ && (i + 1 == n || !opens_[first << 8 | fold_[t[i + 1]]])) continue;
      for (const Pattern& p : buckets_[first]) {
        if ((found & p.bit) || p.text.size() > n - i) continue;
        std::size_t k = 1;
        while (k < p.text.size() && fold_[t[i + k]] == static_cast<unsigned char>(p.text[k])) ++k;
        if (k == p.text.size()) found |= p.bit;
      }
    }
    return found;
  }

 private:
  struct Pattern {
    std::string text;  // lower-case
    std::uint32_t bit;
  };
  std::array<unsigned char, 256> fold_;
  std::array<bool, 1 << 16> opens_{};
  bool single_ = false;  // a one-byte pattern defeats the pair table
  std::array<std::vector<Pattern>, 256> buckets_;
};

// Bits of the rules on field whose test holds for text, status aside.
std::uint32_t field_facts(Field field, std::string_view text, const PatternIndex* index) {
  std::uint32_t contained = index ? index->hits(text) : 0;
  int percent_signs = -1;
  std::uint32_t facts = 0;
  for (int i = 0; i < LABEL_COUNT; ++i) {
    const Rule& r = kRules[i];
    if (r.field != field) continue;
    bool holds = false;
    switch (r.test) {
      case Test::longer_than: holds = text.size() > static_cast<std::size_t>(r.limit); break;
      case Test::contains: holds = contained & (1u << i); break;
      case Test::more_percent_signs:
        if (percent_signs < 0) {
          percent_signs = static_cast<int>(std::count(text.begin(), text.end(), '%'));
        }
        holds = percent_signs > r.limit;
        break;
      case Test::equals:
        for_each_pattern(r.patterns, [&](std::string_view p) { holds = holds || text == p; });
        break;
      case Test::always: holds = true; break;
    }
    if (holds) facts |= 1u << i;
  }
  return facts;
}

// Rules whose status condition holds for code.
std::uint32_t status_gate(int code) {
  std::uint32_t gate = 0;
  for (int i = 0; i < LABEL_COUNT; ++i) {
    if (status_holds(kRules[i].status, code)) gate |= 1u << i;
  }
  return gate;
}

// Field facts of each distinct text of one pool from id facts->size() on:
// equal texts share an id, and real logs repeat their texts a lot. A pool
// only grows while it lives, so facts already found stay true.
void add_facts_of_pool(Field field, const TextPool& pool, const PatternIndex* index,
                       std::vector<std::uint32_t>* facts) {
  const std::size_t from = facts->size();
  facts->resize(pool.size());
  const std::size_t count = facts->size() - from;
  parallel_for((count + kTextPiece - 1) / kTextPiece, [&](std::size_t k) {
    const std::size_t end = from + std::min(count, (k + 1) * kTextPiece);
    for (std::size_t id = from + k * kTextPiece; id < end; ++id) {
      (*facts)[id] = field_facts(field, pool.view(static_cast<std::uint32_t>(id)), index);
    }
  });
}

// What the rule table found of the texts of the store so far.
struct PoolFacts {
  std::vector<std::uint32_t> url, user_agent, method;
  std::uint64_t releases = 0;  // of the store they were found in
};

// Labels records first .. end - 1 by the facts, brought up to the pools first.
void annotate_with(PoolFacts& facts, int first, int end) {
  static const PatternIndex url_index(Field::url);
  static const PatternIndex user_agent_index(Field::user_agent);
  add_facts_of_pool(Field::url, url_texts, &url_index, &facts.url);
  add_facts_of_pool(Field::user_agent, user_agent_texts, &user_agent_index, &facts.user_agent);
  add_facts_of_pool(Field::method, method_texts, nullptr, &facts.method);
  const std::uint32_t status_only = field_facts(Field::status, {}, nullptr);

  constexpr int kGateTable = 1000;
  static const auto gates = [] {
    std::array<std::uint32_t, kGateTable> table;
    for (int code = 0; code < kGateTable; ++code) table[code] = status_gate(code);
    return table;
  }();

  const auto records = static_cast<std::size_t>(end - first);
  all_entries.make_labels(static_cast<std::size_t>(first), static_cast<std::size_t>(end));
  std::vector<int> hits((records + kPiece - 1) / kPiece, 0);
  parallel_for(hits.size(), [&](std::size_t k) {
    const int piece_end = first + static_cast<int>(std::min(records, (k + 1) * kPiece));
    int found = 0;
    for (int i = first + static_cast<int>(k * kPiece); i < piece_end; ++i) {
      const LogEntry& e = all_entries[i];
      const int status = e.status_code();
      std::uint32_t gate = (status >= 0 && status < kGateTable) ? gates[status]
                                                                : status_gate(status);
      std::uint32_t fired = (facts.url[e.url_id] | facts.user_agent[e.user_agent_id] |
                             facts.method[e.method_id()] | status_only) &
                            gate;
      all_entries.labels_to_set(i) |= fired;
      found += std::popcount(fired);
    }
    hits[k] = found;
  });
  for (int n : hits) suspicious_patterns_count += n;
}

}  // namespace

void annotate_suspicious_entries() {
  debug_printf("DEBUG: Prüfe %d Einträge auf verdächtige Muster...\n", total_entries);
  PoolFacts facts;
  annotate_with(facts, 0, total_entries);
  debug_printf("DEBUG: Analyse abgeschlossen. %d verdächtige Muster erkannt.\n",
               suspicious_patterns_count);
}

void annotate_records(int first, int end) {
  static PoolFacts facts;
  if (facts.releases != entry_store.releases) facts = PoolFacts{{}, {}, {}, entry_store.releases};
  annotate_with(facts, first, end);
}

void report_annotation(int records) {
  debug_printf("DEBUG: Prüfe %d Einträge auf verdächtige Muster...\n", records);
  debug_printf("DEBUG: Analyse abgeschlossen. %d verdächtige Muster erkannt.\n",
               suspicious_patterns_count);
}

void annotate_entry(int index, int label) {
  if (index < 0 || index >= total_entries || label < 0 || label >= LABEL_COUNT) return;
  all_entries.make_labels(static_cast<std::size_t>(index), static_cast<std::size_t>(index) + 1);
  all_entries.labels_to_set(index) |= 1u << label;
}

std::string_view label_name(int label) {
  if (label < 0 || label >= LABEL_COUNT) return {};
  return kRules[label].label;
}

std::string_view annotation_text(std::uint32_t labels) {
  if (labels == 0) return {};
  // Few distinct label sets occur in a run; each text is built once and
  // lives in its map node, which never moves. The export asks from several
  // threads.
  static Mutex mutex;
  static std::unordered_map<std::uint32_t, std::string> texts GUARDED_BY(mutex);
  MutexLock lock(mutex);
  auto [it, added] = texts.try_emplace(labels);
  if (added) {
    for (int i = 0; i < LABEL_COUNT; ++i) {
      if (!(labels & (1u << i))) continue;
      if (!it->second.empty()) it->second += ',';
      it->second += kRules[i].label;
    }
  }
  return it->second;
}

}  // namespace orvantil
