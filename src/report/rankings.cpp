#include "report/rankings.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_util.h"
#include "base/workers.h"
#include "filter/filter_set.h"
#include "report/interruption.h"
#include "store/entry_store.h"

namespace orvantil {

namespace {

struct Ranked {
  std::uint32_t id;     // pool id of the value
  std::uint32_t count;  // passing records with that value
  std::uint32_t first;  // index of the first of them
};

// Highest count first; ties in the order the walk first met their values
// (not the pool order: a value may first appear in a record that the
// filters reject).
bool ranks_before(const Ranked& a, const Ranked& b) {
  return a.count != b.count ? a.count > b.count : a.first < b.first;
}

struct Ranking {
  std::vector<Ranked> top;  // at most TOP_X, best first
  int distinct = 0;
};

// Takes v into top (best first, at most TOP_X) if it ranks there.
void offer(std::vector<Ranked>* top, const Ranked& v) {
  if (top->size() == TOP_X && !ranks_before(v, top->back())) return;
  if (top->size() == TOP_X) top->pop_back();
  top->insert(std::upper_bound(top->begin(), top->end(), v, ranks_before), v);
}

// What one thread counted of the pieces it took: by pool id, the passing
// records and the first of them (set where the count is not 0).
struct Tally {
  std::vector<std::uint32_t> count;
  std::unique_ptr<std::uint32_t[]> first;
};

// Pieces counted between two looks at Ctrl-C, which only the calling thread
// takes: 1Mi records.
constexpr int kRoundPieces = 256;
// Bytes all tallies may take together: a pool of a million addresses is
// counted on at most 8 threads, one of several million on one.
constexpr std::size_t kTallyBudget = std::size_t{64} << 20;
constexpr std::uint32_t kIdsPerPart = 1 << 16;  // of the pool, per task of the merge

// Counts every distinct value of the passing records on the pool. Equal
// texts share a pool id, so counting by id is counting by exact text. Each
// thread at work counts into a tally of its own; the tallies are summed per
// id, the earliest first record kept, which gives the ties the order of a
// walk in store order.
template <class IdOf>
Ranking rank_values(std::uint32_t pool_size, IdOf id_of) {
  const FilterWalk walk;
  const std::size_t threads = std::clamp<std::size_t>(
      kTallyBudget / (2 * sizeof(std::uint32_t) * std::max<std::uint32_t>(pool_size, 1)), 1,
      static_cast<std::size_t>(thread_count()));
  IdleObjects<Tally> idle;
  const int piece = walk_piece_records();
  for (int from = 0; from < total_entries; from += kRoundPieces * piece) {
    if (interrupt_requested) return {};  // the caller says so; a part would rank wrongly
    const int to = std::min(total_entries, from + kRoundPieces * piece);
    const int pieces = (to - from + piece - 1) / piece;
    parallel_for(
        static_cast<std::size_t>(pieces),
        [&](std::size_t k) {
          std::unique_ptr<Tally> t = idle.take();
          if (t->count.size() != pool_size) {
            t->count.assign(pool_size, 0);
            t->first = std::make_unique_for_overwrite<std::uint32_t[]>(pool_size);
          }
          const int first = from + static_cast<int>(k) * piece;
          const int end = std::min(to, first + piece);
          for (int word = first; word < end; word += 64) {
            for (std::uint64_t bits = walk.passing_bits(word, low_bits(end - word)); bits != 0;
                 bits &= bits - 1) {
              const auto i = static_cast<std::uint32_t>(word + std::countr_zero(bits));
              const std::uint32_t id = id_of(all_entries[static_cast<int>(i)]);
              // A tally may take a piece after a later one.
              if (t->count[id]++ == 0 || i < t->first[id]) t->first[id] = i;
            }
          }
          idle.give(std::move(t));
        },
        threads);
  }
  if (interrupt_requested) return {};
  const std::vector<std::unique_ptr<Tally>> tallies = idle.take_all();
  if (tallies.empty()) return {};
  // Each part of the pool yields its own best and its count of values.
  const std::size_t parts = (pool_size + kIdsPerPart - 1) / kIdsPerPart;
  std::vector<Ranking> ranked(parts);
  parallel_for(parts, [&](std::size_t p) {
    Ranking& r = ranked[p];
    const std::uint32_t begin = static_cast<std::uint32_t>(p) * kIdsPerPart;
    const std::uint32_t end = std::min(pool_size, begin + kIdsPerPart);
    for (std::uint32_t id = begin; id < end; ++id) {
      Ranked v{id, 0, UINT32_MAX};
      for (const auto& t : tallies) {
        if (t->count[id] == 0) continue;
        v.count += t->count[id];
        v.first = std::min(v.first, t->first[id]);
      }
      if (v.count == 0) continue;
      ++r.distinct;
      offer(&r.top, v);
    }
  });
  Ranking r;
  for (const Ranking& part : ranked) {
    r.distinct += part.distinct;
    for (const Ranked& v : part.top) offer(&r.top, v);
  }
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
