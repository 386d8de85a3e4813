#include "store/store_merge.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/workers.h"

namespace orvantil {

namespace {

TextPool EntryStore::*const kPools[MERGED_FIELDS] = {
    &EntryStore::ip_texts, &EntryStore::method_texts, &EntryStore::url_texts,
    &EntryStore::referrer_texts, &EntryStore::user_agent_texts};
// The fields with an id of their own in a record; the method and the
// referrer share one word.
constexpr int kOwnIdFields[] = {MERGED_IP, MERGED_URL, MERGED_USER_AGENT};
std::uint32_t LogEntry::*const kOwnIds[] = {&LogEntry::ip_id, &LogEntry::url_id,
                                            &LogEntry::user_agent_id};

// A slot of a partition table holds a text's id in the store, or with
// kPending set the index of a text first seen in the batch being merged.
constexpr std::uint32_t kEmpty = EMPTY_SLOT;
constexpr std::uint32_t kPending = 0x80000000u;
// A cell of a batch's map (one per piece text) holds the text's id in the
// store, kFirst for a first sighting whose id is still to come, or with kRef
// set the cell of the first sighting in an earlier piece of the batch.
constexpr std::uint32_t kFirst = UINT32_MAX;
constexpr std::uint32_t kRef = 0x80000000u;
constexpr std::size_t kMaxCells = kRef - 1;
// A piece's texts are numbered in runs of this many ids, side by side: a
// whole file's store is one piece, and its URLs took one thread 1 ms.
constexpr int kRunShift = 12;
// A batch's sighting and numbering take a thread for every this many texts.
// Each helper is a thread woken and put to sleep again: at 2,048 the loads
// took 2-5 % more CPU in the same time (generated 1M and 5M, its gzip copy,
// realistic 1M; 15 threads).
constexpr std::size_t kTextsPerThread = 4096;

using Slot = TextSlot;

struct Pending {
  std::string_view text;
  std::uint32_t cell;
  std::uint32_t slot;
};

// One partition of one field: an open-addressing table at most 75 % full.
struct Partition {
  std::vector<Slot> slots;
  std::uint32_t used = 0;
  std::vector<Pending> pending;

  void grow() {
    double_slots(slots, [&](const Slot& s, std::size_t i) {
      if (s.id & kPending) pending[s.id & ~kPending].slot = static_cast<std::uint32_t>(i);
    });
  }

  // Index of the slot for a text not yet in the table.
  std::size_t insert_at(std::uint32_t tag) {
    if ((std::size_t{used} + 1) * 4 > slots.size() * 3) grow();
    const std::size_t mask = slots.size() - 1;
    std::size_t i = tag & mask;
    while (slots[i].id != kEmpty) i = (i + 1) & mask;
    ++used;
    return i;
  }
};

}  // namespace

void PieceTexts::group() {
  group_start.fill(0);
  for (std::uint64_t h : hashes) ++group_start[merge_partition(h) + 1];
  for (int p = 0; p < MERGE_PARTITIONS; ++p) group_start[p + 1] += group_start[p];
  std::array<std::uint32_t, MERGE_PARTITIONS> next;
  std::copy(group_start.begin(), group_start.end() - 1, next.begin());
  grouped.resize(hashes.size());
  for (std::size_t id = 0; id < hashes.size(); ++id) {
    grouped[next[merge_partition(hashes[id])]++] = static_cast<std::uint32_t>(id);
  }
}

void PieceTexts::clear() {
  texts.clear();
  hashes.clear();
  grouped.clear();
  group_start.fill(0);
}

std::size_t LoadPiece::records() const {
  std::size_t n = 0;
  for (const auto& run : runs) n += run.size();
  return n;
}

void LoadPiece::clear() {
  for (PieceTexts& t : texts) t.clear();
  runs.clear();
  overflow.clear();
  wide_ids.clear();
  origins.clear();
  ends_with_bad_line = false;
}

struct StoreMerger::State {
  EntryStore& target;
  bool announce;
  Partition partitions[MERGED_FIELDS][MERGE_PARTITIONS];

  // Of a batch, per field: the map, the first cell of each piece, and per
  // (partition, piece) the first sightings and their bytes; per piece:
  // where its records, times and origins go. Two, used in turn: a batch's
  // records are remapped while the next batch is sighted.
  struct Batch {
    std::vector<std::uint32_t> map[MERGED_FIELDS];
    std::vector<std::uint32_t> cell_base[MERGED_FIELDS];
    // Runs of ids, numbered each on its own: piece b's first run is
    // run_base[f][b]; per (partition, run) the first sightings and their
    // bytes, per run the first id and byte offset.
    std::vector<std::uint32_t> run_base[MERGED_FIELDS];
    std::vector<std::uint32_t> runs[MERGED_FIELDS];
    std::vector<std::uint32_t> firsts[MERGED_FIELDS];
    std::vector<std::size_t> first_bytes[MERGED_FIELDS];
    std::vector<std::uint32_t> id_base[MERGED_FIELDS];
    std::vector<std::size_t> byte_base[MERGED_FIELDS];
    std::vector<std::size_t> record_base, overflow_base;
    // A record whose ids in the store do not fit its word, until the store's
    // wide ids take them in record order.
    struct Wide {
      std::size_t record;
      WideIds ids;
    };
    struct Remap {
      std::size_t piece;
      std::span<const LogEntry> run;
      std::size_t to;
      const std::vector<WideIds>* piece_wide;
      std::vector<Wide> wide;
    };
    std::vector<Remap> jobs;
  };
  Batch batches[2];
  Batch* cur = &batches[0];
  Batch* settle_from = nullptr;  // the batch before, whose first sightings wait
  TaskGroup remapping;           // the records of the batch before

  explicit State(EntryStore& t, MergeInto kind)
      : target(t), announce(kind == MergeInto::process_store) {}

  // The store let go of its texts: so does every table that names them.
  void forget_texts() {
    for (auto& field : partitions) {
      for (Partition& part : field) part = Partition{};
    }
    settle_from = nullptr;
  }

  // Texts the store holds already (a second load into it) are found too.
  void index_store() {
    for (int f = 0; f < MERGED_FIELDS; ++f) {
      const TextPool& pool = target.*kPools[f];
      for (std::uint32_t id = 0; id < pool.size(); ++id) {
        const std::uint64_t h = hash_text(pool.view(id));
        Partition& part = partitions[f][merge_partition(h)];
        const auto tag = static_cast<std::uint32_t>(h);
        part.slots[part.insert_at(tag)] = Slot{id, tag};
      }
    }
  }

  // Dedups partition p of every field over the batch, in piece order and in
  // id order within a piece: the order a serial load sees the texts in.
  void sight(int p, std::span<LoadPiece* const> pieces) {
    const std::size_t nb = pieces.size();
    for (int f = 0; f < MERGED_FIELDS; ++f) {
      Partition& part = partitions[f][p];
      const TextPool& pool = target.*kPools[f];
      std::uint32_t* cells = cur->map[f].data();
      for (std::size_t b = 0; b < nb; ++b) {
        const PieceTexts& t = pieces[b]->texts[f];
        const std::size_t limit = t.texts.size();
        const std::uint32_t base = cur->cell_base[f][b];
        const std::size_t nr = cur->runs[f].size();
        std::uint32_t* count = cur->firsts[f].data() + p * nr + cur->run_base[f][b];
        std::size_t* bytes = cur->first_bytes[f].data() + p * nr + cur->run_base[f][b];
        for (std::uint32_t k = t.group_start[p]; k < t.group_start[p + 1]; ++k) {
          const std::uint32_t id = t.grouped[k];
          if (id >= limit) break;
          const std::uint64_t h = t.hashes[id];
          const std::string_view text = t.texts[id];
          const auto tag = static_cast<std::uint32_t>(h);
          std::uint32_t found = kEmpty;
          if (!part.slots.empty()) {
            const std::size_t mask = part.slots.size() - 1;
            for (std::size_t i = tag & mask; part.slots[i].id != kEmpty; i = (i + 1) & mask) {
              const Slot s = part.slots[i];
              if (s.tag != tag) continue;
              if (s.id & kPending) {
                const Pending& first = part.pending[s.id & ~kPending];
                if (same_text(first.text, text)) {
                  found = kRef | first.cell;
                  break;
                }
              } else if (same_text(pool.view(s.id), text)) {
                found = s.id;
                break;
              }
            }
          }
          if (found == kEmpty) {
            const std::size_t i = part.insert_at(tag);
            part.slots[i] = Slot{kPending | static_cast<std::uint32_t>(part.pending.size()), tag};
            part.pending.push_back(Pending{text, base + id, static_cast<std::uint32_t>(i)});
            found = kFirst;
            ++count[id >> kRunShift];
            bytes[id >> kRunShift] += text.size();
          }
          cells[base + id] = found;
        }
      }
    }
  }

  // Gives the first sightings of one field in run r their ids, in id order,
  // and writes their bytes into the pool.
  void number(int f, std::size_t r, std::span<LoadPiece* const> pieces) {
    const std::uint32_t b = cur->runs[f][r];
    const PieceTexts& t = pieces[b]->texts[f];
    TextPool& pool = target.*kPools[f];
    std::uint32_t* cells = cur->map[f].data() + cur->cell_base[f][b];
    std::uint32_t next = cur->id_base[f][r];
    std::size_t at = cur->byte_base[f][r];
    const std::size_t first = (r - cur->run_base[f][b]) << kRunShift;
    const std::size_t end = std::min(t.texts.size(), first + (std::size_t{1} << kRunShift));
    for (std::size_t id = first; id < end; ++id) {
      if (cells[id] != kFirst) continue;
      pool.place(next, at, t.texts[id]);
      at += t.texts[id].size();
      cells[id] = next++;
    }
  }

  // The first sightings of partition p in the batch before are now stored
  // texts, with their ids.
  void settle(int p) {
    if (!settle_from) return;
    for (int f = 0; f < MERGED_FIELDS; ++f) {
      Partition& part = partitions[f][p];
      for (const Pending& first : part.pending) {
        part.slots[first.slot].id = settle_from->map[f][first.cell];
      }
      part.pending.clear();
    }
  }

  void remap(const Batch& batch, Batch::Remap& job) {
    const std::size_t b = job.piece;
    const std::uint32_t* cells[MERGED_FIELDS];
    for (int f = 0; f < MERGED_FIELDS; ++f) cells[f] = batch.map[f].data() + batch.cell_base[f][b];
    const auto id_of = [&](int f, std::uint32_t local_id) {
      const std::uint32_t v = cells[f][local_id];
      return v & kRef ? batch.map[f][v & ~kRef] : v;
    };
    std::size_t to = job.to;
    for (const LogEntry& local : job.run) {
      LogEntry e = local;
      for (int k = 0; k < 3; ++k) e.*kOwnIds[k] = id_of(kOwnIdFields[k], local.*kOwnIds[k]);
      const WideIds small = unpack_small_ids(local.small_ids, *job.piece_wide);
      const WideIds ids{id_of(MERGED_METHOD, small.method_id),
                        id_of(MERGED_REFERRER, small.referrer_id)};
      if (ids_fit_small(ids.method_id, ids.referrer_id)) [[likely]] {
        e.small_ids = small_ids_word(ids.method_id, ids.referrer_id);
      } else {
        e.small_ids = WIDE_IDS;
        job.wide.push_back({to, ids});
      }
      if (e.packed_stamp & STAMP_OVERFLOW) {
        e.packed_stamp = STAMP_OVERFLOW |
                         (batch.overflow_base[b] + (e.packed_stamp & ~STAMP_OVERFLOW));
      }
      target.records[static_cast<int>(to++)] = e;
    }
  }

  // After the records of the batch before are in place: their wide ids go
  // to the store in record order, as a serial load adds them.
  void settle_wide_ids() {
    if (!settle_from) return;
    for (Batch::Remap& job : settle_from->jobs) {
      for (const Batch::Wide& w : job.wide) {
        target.records[static_cast<int>(w.record)].small_ids =
            pack_small_ids(w.ids.method_id, w.ids.referrer_id, target.wide_ids);
      }
      job.wide.clear();
    }
  }

  // Lays out the batch after sight(): ids and bytes of the first
  // sightings, room for the records, the origins and the odd times. False
  // when the process store could not grow.
  bool lay_out(std::span<LoadPiece* const> pieces) {
    const std::size_t nb = pieces.size();
    std::size_t records = 0;
    std::size_t room = 0;  // what the serial load grows the store to hold
    for (const LoadPiece* piece : pieces) {
      records += piece->records();
      room = std::max(room, records + (piece->ends_with_bad_line ? 1 : 0));
    }
    const std::size_t start = static_cast<std::size_t>(target.total_entries);
    if (start + room > static_cast<std::size_t>(INT32_MAX)) throw std::bad_alloc();
    if (announce) {
      if (!expand_to_hold(static_cast<int>(start + room))) return false;
    } else if (!target.records.reserve(start + records)) {
      throw std::bad_alloc();
    }
    std::size_t overflow = target.stamp_overflow.size();
    for (const LoadPiece* piece : pieces) overflow += piece->overflow.size();
    target.stamp_overflow.reserve(overflow);
    cur->record_base.resize(nb);
    cur->overflow_base.resize(nb);
    // A failure leaves the texts, times and origins as they were, so that
    // the load may go on by other means.
    std::uint32_t sizes[MERGED_FIELDS];
    for (int f = 0; f < MERGED_FIELDS; ++f) sizes[f] = (target.*kPools[f]).size();
    const std::size_t overflow_before = target.stamp_overflow.size();
    const std::size_t origins_before = target.origins.size();
    try {
      for (int f = 0; f < MERGED_FIELDS; ++f) {
        TextPool& pool = target.*kPools[f];
        std::uint32_t count = 0;
        std::size_t bytes = 0;
        const std::size_t nr = cur->runs[f].size();
        cur->id_base[f].resize(nr);
        cur->byte_base[f].resize(nr);
        for (std::size_t r = 0; r < nr; ++r) {
          cur->id_base[f][r] = pool.size() + count;
          cur->byte_base[f][r] = pool.bytes() + bytes;
          for (int p = 0; p < MERGE_PARTITIONS; ++p) {
            count += cur->firsts[f][p * nr + r];
            bytes += cur->first_bytes[f][p * nr + r];
          }
        }
        pool.extend(count, bytes);
      }
      lay_out_pieces(pieces, start);
    } catch (...) {
      for (int f = 0; f < MERGED_FIELDS; ++f) (target.*kPools[f]).shrink_to(sizes[f]);
      target.stamp_overflow.resize(overflow_before);
      target.origins.resize(origins_before);
      throw;
    }
    return true;
  }

  // Where each piece's records, odd times and origins go.
  void lay_out_pieces(std::span<LoadPiece* const> pieces, std::size_t start) {
    const std::size_t nb = pieces.size();
    std::size_t at = start;
    for (std::size_t b = 0; b < nb; ++b) {
      const LoadPiece& piece = *pieces[b];
      cur->record_base[b] = at;
      at += piece.records();
      cur->overflow_base[b] = target.stamp_overflow.size();
      target.stamp_overflow.insert(target.stamp_overflow.end(), piece.overflow.begin(),
                                   piece.overflow.end());
      // A piece without records (a block of bad lines in damage) has no
      // origin in a serial load either.
      if (piece.records() == 0) continue;
      for (const LoadPiece::Origin& o : piece.origins) {
        target.note_origin(static_cast<int>(cur->record_base[b] + o.first),
                           target.source_texts.intern(o.source),
                           target.parsed_at_texts.intern(o.parsed_at));
      }
    }
  }
};

StoreMerger::StoreMerger(EntryStore& target, MergeInto kind)
    : s_(std::make_unique<State>(target, kind)) {
  s_->index_store();
}

StoreMerger::~StoreMerger() {
  try {
    finish();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the load is being given up
  }
}

bool StoreMerger::merge(std::span<LoadPiece* const> pieces) {
  State& s = *s_;
  const std::size_t nb = pieces.size();
  if (nb == 0) return true;
  // Between batches no id of the texts is held once the records before are
  // in place and handed on: a store that streams its records lets its
  // texts go there when they pass their budget.
  if (s.announce && s.target.texts_over_budget()) {
    s.remapping.wait();
    s.settle_wide_ids();
    hand_on_records(true);
    s.target.release_texts();
    s.forget_texts();
  }
  State::Batch& batch = *s.cur;
  for (int f = 0; f < MERGED_FIELDS; ++f) {
    batch.cell_base[f].resize(nb);
    std::size_t cells = 0;
    for (std::size_t b = 0; b < nb; ++b) {
      batch.cell_base[f][b] = static_cast<std::uint32_t>(cells);
      cells += pieces[b]->texts[f].texts.size();
      if (cells > kMaxCells) throw std::bad_alloc();
    }
    batch.map[f].assign(cells, kFirst);
    batch.run_base[f].resize(nb);
    batch.runs[f].clear();
    for (std::size_t b = 0; b < nb; ++b) {
      batch.run_base[f][b] = static_cast<std::uint32_t>(batch.runs[f].size());
      const std::size_t n = pieces[b]->texts[f].texts.size();
      const std::size_t piece_runs =
          std::max<std::size_t>(1, (n + (std::size_t{1} << kRunShift) - 1) >> kRunShift);
      batch.runs[f].insert(batch.runs[f].end(), piece_runs, static_cast<std::uint32_t>(b));
    }
    batch.firsts[f].assign(MERGE_PARTITIONS * batch.runs[f].size(), 0);
    batch.first_bytes[f].assign(MERGE_PARTITIONS * batch.runs[f].size(), 0);
  }

  // Each partition first takes in the ids of the batch before, then dedups;
  // on a thread for every so many texts, as a gzip stream's batch of a
  // block or two woke every worker for a few hundred microseconds of work.
  std::size_t texts = 0;
  for (const auto& cells : batch.map) texts += cells.size();
  parallel_for(
      MERGE_PARTITIONS,
      [&](std::size_t p) {
        s.settle(static_cast<int>(p));
        s.sight(static_cast<int>(p), pieces);
      },
      1 + texts / kTextsPerThread);
  // The records of the batch before are in place before the store grows.
  s.remapping.wait();
  s.settle_wide_ids();
  if (!s.lay_out(pieces)) return false;
  std::size_t runs = 0;
  for (const auto& field_runs : batch.runs) runs += field_runs.size();
  parallel_for(
      runs,
      [&](std::size_t i) {
        int f = 0;
        while (i >= batch.runs[f].size()) i -= batch.runs[f++].size();
        s.number(f, i, pieces);
      },
      1 + texts / kTextsPerThread);
  s.settle_from = &batch;
  s.target.total_entries = static_cast<int>(batch.record_base[nb - 1] + pieces[nb - 1]->records());
  // The records move while the next batch is sighted: 5M lines 572 ->
  // 551 ms, the realistic 1M 210 -> 202 ms (medians of 7).
  batch.jobs.clear();
  for (std::size_t b = 0; b < nb; ++b) {
    std::size_t to = batch.record_base[b];
    for (const auto& run : pieces[b]->runs) {
      batch.jobs.push_back({b, run, to, &pieces[b]->wide_ids, {}});
      to += run.size();
    }
  }
  // One task that spreads the runs over the pool: queueing a task per run
  // took the coordinator 0.1 ms per batch, 15 of the realistic 1M's 129 ms
  // of load (now 6 of 126).
  s.remapping.run(
      [&s, &batch] {
        parallel_for(batch.jobs.size(),
                     [&s, &batch](std::size_t i) { s.remap(batch, batch.jobs[i]); });
      },
      true);
  s.cur = s.cur == &s.batches[0] ? &s.batches[1] : &s.batches[0];
  return true;
}

void StoreMerger::finish() {
  s_->remapping.wait();
  s_->settle_wide_ids();
}

void piece_of_store(const EntryStore& store, LoadPiece* piece) {
  piece->clear();
  for (int f = 0; f < MERGED_FIELDS; ++f) {
    const TextPool& pool = store.*kPools[f];
    PieceTexts& t = piece->texts[f];
    t.texts.resize(pool.size());
    t.hashes.resize(pool.size());
    for (std::uint32_t id = 0; id < pool.size(); ++id) {
      t.texts[id] = pool.view(id);
      t.hashes[id] = hash_text(t.texts[id]);
    }
    t.group();
  }
  store.records.for_each_run(0, static_cast<std::size_t>(store.total_entries),
                             [&](std::span<const LogEntry> run) { piece->runs.push_back(run); });
  piece->overflow = store.stamp_overflow;
  piece->wide_ids = store.wide_ids;
  for (const Origin& o : store.origins) {
    piece->origins.push_back({store.source_texts.view(o.source_id),
                              store.parsed_at_texts.view(o.parsed_at_id),
                              static_cast<std::size_t>(o.first)});
  }
}

}  // namespace orvantil
