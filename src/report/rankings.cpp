#include "report/rankings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_util.h"
#include "filter/filter_set.h"
#include "report/interruption.h"
#include "store/entry_store.h"

namespace orvantil {

namespace {

struct Ranked {
  std::uint32_t id;     // pool id of the value
  std::uint32_t count;  // passing records with that value
  std::uint32_t first;  // position among the values in the order first met
};

struct Ranking {
  std::vector<Ranked> top;  // at most TOP_X, highest count first
  int distinct = 0;
};

// Counts every distinct value of the passing records. Equal texts share a
// pool id, so counting by id is counting by exact text. Ties keep the order
// in which the walk first met their values (not the pool order: a value
// may first appear in a record that the filters reject).
template <class IdOf>
Ranking rank_values(std::uint32_t pool_size, IdOf id_of) {
  constexpr std::uint32_t kUnseen = UINT32_MAX;
  std::vector<std::uint32_t> slot(pool_size, kUnseen);  // pool id -> index in values
  std::vector<Ranked> values;
  FilterWalk walk;
  for (int i = 0; i < total_entries && !interrupt_requested; ++i) {
    if (!walk.passes(i)) continue;
    std::uint32_t id = id_of(all_entries[i]);
    if (slot[id] == kUnseen) {
      slot[id] = static_cast<std::uint32_t>(values.size());
      values.push_back({id, 1, static_cast<std::uint32_t>(values.size())});
    } else {
      ++values[slot[id]].count;
    }
  }
  Ranking r;
  r.distinct = static_cast<int>(values.size());
  auto top = values.begin() +
             static_cast<std::ptrdiff_t>(std::min<std::size_t>(TOP_X, values.size()));
  std::partial_sort(values.begin(), top, values.end(), [](const Ranked& a, const Ranked& b) {
    return a.count != b.count ? a.count > b.count : a.first < b.first;
  });
  r.top.assign(values.begin(), top);
  return r;
}

int len(std::string_view s) { return static_cast<int>(s.size()); }

}  // namespace

namespace {

// The two rankings differ only in the field counted and in these texts.
struct RankingTexts {
  const char* title;  // "TOP 20 <title>"
  const char* heading;
  const char* rule;
  int width;           // of the value column
  const char* values;  // "Insgesamt N verschiedene <values> gefunden."
};

void print_ranking(const Ranking& r, const TextPool& pool, const RankingTexts& t) {
  if (report_interrupted()) return;  // a part of the counts would rank wrongly
  std::printf("\nTOP %d %s\n", TOP_X, t.title);
  std::fputs(t.heading, stdout);
  std::fputs(t.rule, stdout);
  int rank = 0;
  std::string escaped;
  for (const Ranked& v : r.top) {
    std::string_view value = escape_control(pool.view(v.id), &escaped);
    std::printf("%-4d | %-*.*s | %d\n", ++rank, t.width, len(value), value.data(),
                static_cast<int>(v.count));
  }
  if (r.distinct > 0) {
    std::printf("\nInsgesamt %d verschiedene %s gefunden.\n", r.distinct, t.values);
  } else {
    std::printf("Keine %s in den gefilterten Daten gefunden.\n", t.values);
  }
}

}  // namespace

void show_top_x_ips() {
  static constexpr RankingTexts kTexts = {
      "IP-ADRESSEN",
      "Rang | IP-Adresse       | Anzahl Anfragen\n",
      "-----|------------------|----------------\n",
      16,
      "IP-Adressen",
  };
  print_ranking(rank_values(ip_texts.size(), [](const LogEntry& e) { return e.ip_id; }), ip_texts,
                kTexts);
}

void show_top_user_agents() {
  static constexpr RankingTexts kTexts = {
      "USER AGENTS",
      "Rang | User Agent                          | Anzahl Anfragen\n",
      // One dash wider than the heading's middle stretch, as users know it.
      "-----|--------------------------------------|----------------\n",
      34,
      "User Agents",
  };
  print_ranking(
      rank_values(user_agent_texts.size(), [](const LogEntry& e) { return e.user_agent_id; }),
      user_agent_texts, kTexts);
}

}  // namespace orvantil
