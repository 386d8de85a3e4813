// Merging the pieces of a parallel load into a store. Each piece (a
// line-aligned chunk of a file, or a whole file's store) is parsed on its
// own with ids of its own; merging pieces in load order gives every record
// and text the index and id a serial load of the same lines gives.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "store/entry_store.h"

namespace orvantil {

// The texts merged through hash partitions, by their index here. The file
// and the parse time are few per piece and come in through its origins.
enum MergedField : int {
  MERGED_IP,
  MERGED_METHOD,
  MERGED_URL,
  MERGED_REFERRER,
  MERGED_USER_AGENT,
  MERGED_FIELDS
};

// The merge dedups each partition of the texts on its own, in parallel.
constexpr int MERGE_PARTITION_BITS = 6;
constexpr int MERGE_PARTITIONS = 1 << MERGE_PARTITION_BITS;
inline int merge_partition(std::uint64_t hash) {
  return static_cast<int>(hash >> (64 - MERGE_PARTITION_BITS));
}

// The distinct texts of one field in a piece, in order of first use: a
// record's id for the field is an index into texts.
struct PieceTexts {
  std::vector<std::string_view> texts;
  std::vector<std::uint64_t> hashes;  // hash_text of each
  // Ids by partition, ascending within one: those of partition p are
  // grouped[group_start[p]] .. grouped[group_start[p + 1] - 1].
  std::vector<std::uint32_t> grouped;
  std::array<std::uint32_t, MERGE_PARTITIONS + 1> group_start{};

  // Fills grouped and group_start from hashes.
  void group();
  void clear();
};

// A piece of a load. Its records hold ids into its texts (the method's and
// the referrer's through its wide_ids where they do not fit), and an index
// into its overflow for a stamp that packed_stamp cannot hold; its origins
// are runs from a record of the piece on. Only the first texts[f].texts.size() ids of each
// field may be used, so a piece cut short drops the texts it no longer needs.
struct LoadPiece {
  struct Origin {
    std::string_view source;     // cut to the source field's width
    std::string_view parsed_at;  // formatted parse time
    std::size_t first = 0;       // the piece's record the run begins at
  };
  PieceTexts texts[MERGED_FIELDS];
  std::vector<std::span<const LogEntry>> runs;  // the records, in order
  std::vector<Stamp> overflow;
  std::vector<WideIds> wide_ids;
  std::vector<Origin> origins;
  // A line after the last record did not parse. The store grows before
  // every line handed to the parser, so it grows for this one too.
  bool ends_with_bad_line = false;

  std::size_t records() const;
  void clear();
};

// What a merger fills.
enum class MergeInto {
  // The process store: its growth prints the lines a serial load prints,
  // and the merge runs on the worker pool.
  process_store,
  // The store of one file among many: silent.
  file_store,
};

// Merges pieces into one store, batch after batch, for one load. Its
// partition tables take the place of the pools' own index while it lives;
// a pool indexes its texts again when something interns into it later.
class StoreMerger {
 public:
  StoreMerger(EntryStore& target, MergeInto kind);
  ~StoreMerger();
  StoreMerger(const StoreMerger&) = delete;
  StoreMerger& operator=(const StoreMerger&) = delete;

  // Appends the records of pieces, in order. The pieces' texts must stay
  // valid until it returns, their records until the next merge() or
  // finish(): they are moved into the store meanwhile. False when the
  // process store could not grow (its messages printed; the run is to
  // end); throws std::bad_alloc, after which the target's records, merged
  // texts and origins are as they were and the merger is to be given up.
  bool merge(std::span<LoadPiece* const> pieces);
  // Returns when every merged record is in the store.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// All of store as one piece, for merging a whole file's store into the
// process store. The piece views into store, which must not change until
// the piece is merged.
void piece_of_store(const EntryStore& store, LoadPiece* piece);

}  // namespace orvantil
