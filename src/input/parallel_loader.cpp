#include "input/parallel_loader.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "base/diagnostics.h"
#include "base/mutex.h"
#include "base/text_util.h"
#include "base/thread_annotations.h"
#include "base/workers.h"
#include "input/gzunpack.h"
#include "input/line_parser.h"
#include "input/line_reader.h"
#include "input/load_shared.h"
#include "input/log_format.h"
#include "input/progress.h"
#include "input/skipped_lines.h"
#include "store/entry_store.h"
#include "store/store_merge.h"

namespace orvantil {

namespace {

// The unit of parsing. Large, so that a task outweighs handing it on: at
// 128 KiB a block parsed in about 60 us and the threads spent more time
// waking and sleeping than parsing. What blocks in flight hold is bounded
// by size_in_flight. ORVANTIL_TEST_BLOCK_BYTES sets it for the tests, so that a few lines
// make many blocks.
std::size_t block_bytes() {
  static const std::size_t bytes = [] {
    const long n = test_setting("ORVANTIL_TEST_BLOCK_BYTES");
    return n ? static_cast<std::size_t>(n) : std::size_t{1} << 20;
  }();
  return bytes;
}

// Line-aligned bytes of a stream and, once parsed, their records.
struct Block {
  std::uint64_t start = 0;  // stream offset of bytes[0]
  char* bytes = nullptr;    // malloc'd: a long line grows it by realloc
  std::size_t size = 0, capacity = 0;

  std::vector<LogEntry> records;  // ids local to piece
  LoadPiece piece;
  // What a format rewrote of its lines: emptied with its bytes.
  RewriteRoom rewrites;
  // Instead, for a stream stored serially: the lines' fields, hashed.
  std::vector<ParsedLine> lines_parsed;
  char parsed_at[TIMESTAMP_WIDTH];
  bool parsed = false;  // under the stream's mutex

  bool ends_with_bad_line = false;  // its last line handed to the parser did not parse
  // The first line that did not parse, and what came before it.
  bool bad = false;
  bool bad_unterminated = false;
  LineError bad_error = LineError::none;
  std::string bad_shown;      // as its message shows it
  std::uint64_t bad_end = 0;  // stream offset just past it
  std::size_t records_before = 0, overflow_before = 0;
  std::size_t texts_before[MERGED_FIELDS] = {};
  // With --skip-invalid: the bad lines passed over, numbered in the block.
  SkippedLines skipped;
  long lines = 0;

  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { std::free(bytes); }

  void make_room(std::size_t want) {
    if (capacity >= want) return;
    char* bigger = static_cast<char*>(std::realloc(bytes, want));
    if (!bigger) throw std::bad_alloc();
    bytes = bigger;
    capacity = want;
  }

  // Keeps only what came before the first bad line.
  void cut_at_bad_line(bool stored_serially) {
    ends_with_bad_line = true;
    if (stored_serially) {
      lines_parsed.resize(records_before);
      return;
    }
    records.resize(records_before);
    piece.overflow.resize(overflow_before);
    for (int f = 0; f < MERGED_FIELDS; ++f) {
      piece.texts[f].texts.resize(texts_before[f]);
      piece.texts[f].hashes.resize(texts_before[f]);
    }
    piece.runs.assign(1, std::span<const LogEntry>(records));
    piece.ends_with_bad_line = true;
  }

  // What judge_bad_line says of the first bad line.
  template <class FaultWithinReach>
  BadLine judged(bool gzip, FaultWithinReach&& fault_within_reach) const {
    return judge_bad_line(gzip, !bad_unterminated, fault_within_reach);
  }
};

// One file's stream, shared by its reader thread, its parse tasks and its
// coordinator; every field below the mutex is guarded by it.
struct Stream {
  std::string path;
  std::string source;  // path cut to the record's width
  bool gzip = false;
  std::FILE* file = nullptr;
  GzipStream* gz = nullptr;
  bool as_arrived = false;          // a pipe or the like: a complete line goes on at once
  bool stored_serially = false;     // see serial_store_pays
  std::size_t in_flight_limit = 4;  // bytes of buffers read into and not given back
  std::size_t batch_limit = 1;      // blocks merged at once at most
  TaskGroup parses;
  // The one place where a file's progress is known: bytes consumed of the
  // file (gzip: compressed), records merged.
  FileProgress progress;

  Mutex mutex;
  // One for each thread that waits, woken only when what it waits for may
  // have come: every parsed block woke both before, and a load of the
  // generated 1M slept and woke some 1,000 times per thread.
  CondVar reader_wake;  // room for a block, a bad line's reach, or stop
  CondVar merger_wake;  // the head block parsed, an error, the reader's end, or stop
  // Read and not yet merged, in order.
  std::deque<std::unique_ptr<Block>> blocks GUARDED_BY(mutex);
  std::vector<std::unique_ptr<Block>> spare GUARDED_BY(mutex);
  // Byte buffers come back as soon as a block's texts are merged; its
  // records a batch later, once they are moved into the store.
  std::vector<std::pair<char*, std::size_t>> spare_bytes GUARDED_BY(mutex);
  // Bytes of the buffers read into, not yet given back.
  std::size_t in_flight GUARDED_BY(mutex) = 0;
  std::uint64_t decoded GUARDED_BY(mutex) = 0;  // bytes of the stream read so far
  // Least bad_end any parse found.
  std::uint64_t first_bad_end GUARDED_BY(mutex) = UINT64_MAX;
  bool ended GUARDED_BY(mutex) = false;    // the stream ended ...
  bool damaged GUARDED_BY(mutex) = false;  // ... by a fault
  bool reader_done GUARDED_BY(mutex) = false;
  // What decoded must reach before the coordinator judges a bad line.
  std::uint64_t damage_wait GUARDED_BY(mutex) = UINT64_MAX;
  bool stop GUARDED_BY(mutex) = false;
  std::exception_ptr error GUARDED_BY(mutex);

  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // The last owner's: nothing else holds the stream.
  ~Stream() NO_THREAD_SAFETY_ANALYSIS {
    for (auto& bytes : spare_bytes) std::free(bytes.first);
    gzCloseStream(gz);
    if (file) std::fclose(file);
  }

  long read(char* dst, std::size_t cap) {
    return read_stream(file, gz, progress.bytes, dst, cap, as_arrived);
  }

  // Reading on cannot change the outcome: after a bad line a plain stream
  // is not read further, a gzip stream only until DAMAGE_REACH past it.
  bool beyond_reach() const REQUIRES(mutex) {
    return first_bad_end != UINT64_MAX && (!gzip || decoded >= first_bad_end + DAMAGE_REACH);
  }
  // While a gzip stream must be decoded on to judge a bad line, the blocks
  // in flight may pass their limit: the coordinator waits for that verdict.
  bool may_read() const REQUIRES(mutex) {
    return in_flight < in_flight_limit || (gzip && first_bad_end != UINT64_MAX);
  }
};

// Blocks in flight hold their bytes and their parse until merged; more of
// them keep every thread busy while a batch is merged. The budget is a
// block per thread, at least eight, and up to two per thread while that is
// less than a fiftieth of a plain file: with blocks of 1 MiB the generated
// 1M loads in 0.06 s at 15 threads (peak 78 MB), 5M in 0.24 s; at half the
// blocks per thread the generated 1M took 0.08 s, at twice 99 MB.
void size_in_flight(Stream& s) {
  const auto threads = static_cast<std::size_t>(thread_count());
  std::size_t share = 0;
  struct stat st;
  if (!s.gzip && fstat(fileno(s.file), &st) == 0 && S_ISREG(st.st_mode)) {
    share = static_cast<std::size_t>(st.st_size) / (50 * block_bytes());
  }
  std::size_t blocks = std::max({threads, std::size_t{8}, std::min(share, 2 * threads)});
  // A stream stored serially keeps its few threads busy with fewer: at two
  // threads the generated 1M loads in the same time with 4 to 8 blocks.
  if (s.stored_serially) blocks = 3 * threads;
  s.in_flight_limit = blocks * block_bytes();
  s.batch_limit = std::max(threads, blocks / 3);
}

std::shared_ptr<Stream> open_stream(const char* path, bool gzip, std::FILE* file) {
  auto s = std::make_shared<Stream>();
  s->path = path;
  s->source = std::string(path).substr(0, SOURCE_WIDTH - 1);
  s->gzip = gzip;
  s->file = file;
  s->as_arrived = arrives_as_sent(fileno(file));
  if (gzip) s->gz = gzOpenStream(file, &s->progress.bytes);
  return s;
}

// The texts of one field in a block, deduplicated as they come.
class BlockTexts {
 public:
  // Sized for as many texts as the block before had, within twice the
  // lines expected: a field of a few distinct values takes a small table.
  void reset(PieceTexts* out, std::size_t expected) {
    const std::size_t before = std::exchange(added_, 0);
    out_ = out;
    std::size_t n = 64;
    while (n < 2 * expected && n * 3 < 4 * (before + before / 4)) n *= 2;
    if (slots_.capacity() > 2 * n) slots_ = std::vector<TextSlot>();
    slots_.assign(n, TextSlot{EMPTY_SLOT, 0});
    // The merge lets go of a piece's texts, so they start from nothing: room
    // for about as many as the block before had, at once. Grown by doubling
    // under the one heap's lock they put the parsing threads to sleep: the
    // generated 1M's load switched 2,900 instead of 2,400 times.
    const std::size_t room = std::min(before + before / 4 + 16, 2 * expected);
    out->texts.reserve(room);
    out->hashes.reserve(room);
    last_ = EMPTY_SLOT;
  }

  // Methods, referrers and user agents repeat line after line: 1.6 % fewer
  // of the load's instructions (callgrind, 200,000 generated lines).
  std::uint32_t intern_repeating(std::string_view text) {
    if (last_ != EMPTY_SLOT && same_text(out_->texts[last_], text)) return last_;
    return intern(text);
  }
  // Addresses and URLs seldom do, and are looked up at once: 2.3 % fewer of
  // the load's instructions (200,000 generated lines, 4 threads) and 3 %
  // less CPU (the generated 1M, 15 threads).
  std::uint32_t intern(std::string_view text) {
    const std::uint64_t h = hash_text(text);
    const auto tag = static_cast<std::uint32_t>(h);
    std::size_t mask = slots_.size() - 1;
    std::size_t i = tag & mask;
    for (TextSlot s; (s = slots_[i]).id != EMPTY_SLOT; i = (i + 1) & mask) {
      if (s.tag == tag && same_text(out_->texts[s.id], text)) return last_ = s.id;
    }
    const auto id = static_cast<std::uint32_t>(out_->texts.size());
    ++added_;
    out_->texts.push_back(text);
    out_->hashes.push_back(h);
    slots_[i] = TextSlot{id, tag};
    if ((std::size_t{id} + 1) * 4 > slots_.size() * 3) double_slots(slots_);
    return last_ = id;
  }

 private:
  PieceTexts* out_ = nullptr;
  std::size_t added_ = 0;  // texts of the block being parsed
  std::vector<TextSlot> slots_;
  std::uint32_t last_ = EMPTY_SLOT;
};

// Cuts a block into lines and parses each into slot(local): keep(fields) takes a
// line that parses, drop() gives back the slot of one that does not. In a
// plain stream the first bad line ends the block (it is fatal, or the torn
// last line); in a gzip stream bad lines are passed over, as the damage may
// explain them, and the first is noted, with what came before it
// (note_kept() notes what keep took), for the coordinator's judge_bad_line.
template <class Slot, class Keep, class Drop, class NoteKept>
void parse_lines(const Stream& s, Block& b, Slot&& slot, Keep&& keep, Drop&& drop,
                 NoteKept&& note_kept) {
  const char* p = b.bytes;
  const char* const end = b.bytes + b.size;
  const bool skipping = skip_invalid();
  b.bad = false;
  b.ends_with_bad_line = false;
  b.skipped = {};
  b.lines = 0;
  while (p < end) {
    const auto* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* next = nl ? nl + 1 : end;
    const std::string_view line(p, static_cast<std::size_t>(next - p));
    p = next;
    ++b.lines;
    ParsedLine local;
    ParsedLine& f = slot(local);
    const LineError error = parse_line_fields(line, &f);
    if (error != LineError::none) drop();
    // A torn last line stays what it is, --skip-invalid or not.
    if (error != LineError::none && skipping && (s.gzip || nl)) {
      b.skipped.note(b.lines);
      b.ends_with_bad_line = false;
      continue;
    }
    b.ends_with_bad_line = error != LineError::none;
    if (error != LineError::none) {
      if (!b.bad) {
        b.bad = true;
        b.bad_unterminated = nl == nullptr;
        b.bad_error = error;
        b.bad_shown = copy_for_report(line);
        b.bad_end = b.start + static_cast<std::uint64_t>(next - b.bytes);
        note_kept();
      }
      if (!s.gzip) break;
      continue;
    }
    keep(f);
  }
}

// Parses a block into its records and piece, or for a stream stored
// serially into its lines' fields.
void parse_block(const Stream& s, Block& b) {
  RewriteInto rewrite_into(b.rewrites);
  if (s.stored_serially) {
    b.lines_parsed.clear();
    // Room once for the lines a block holds: growing by doubling left every
    // block's smaller arrays behind, and fresh pages cost a fault each.
    b.lines_parsed.reserve(std::min(b.size, block_bytes()) / 160 + 16);
    // Parsed in place: a copy of every line's fields took a tenth of a
    // two-thread load's parsing thread.
    parse_lines(
        s, b, [&](ParsedLine&) -> ParsedLine& { return b.lines_parsed.emplace_back(); },
        [&](ParsedLine& f) { hash_fields(&f); }, [&] { b.lines_parsed.pop_back(); },
        [&] { b.records_before = b.lines_parsed.size(); });
    return;
  }
  auto& local = thread_scratch<std::array<BlockTexts, MERGED_FIELDS>>();
  LoadPiece& piece = b.piece;
  piece.clear();
  b.records.clear();
  // A block that grew for one long line holds one line, not many.
  const std::size_t expected = std::min(b.size, block_bytes()) / 128 + 16;
  for (int f = 0; f < MERGED_FIELDS; ++f) local[f].reset(&piece.texts[f], expected);
  get_current_timestamp(b.parsed_at, sizeof b.parsed_at);
  piece.origins.push_back({s.source, b.parsed_at});
  parse_lines(
      s, b, [](ParsedLine& scratch) -> ParsedLine& { return scratch; },
      [&](const ParsedLine& f) {
        LogEntry e;
        e.ip_id = local[MERGED_IP].intern(f.ip_address);
        const std::uint32_t method_id = local[MERGED_METHOD].intern_repeating(f.method);
        e.url_id = local[MERGED_URL].intern(f.url_path);
        const std::uint32_t referrer_id = local[MERGED_REFERRER].intern_repeating(f.referrer);
        e.small_ids = pack_small_ids(method_id, referrer_id, piece.wide_ids);
        e.user_agent_id = local[MERGED_USER_AGENT].intern_repeating(f.user_agent);
        e.bytes_sent = f.bytes_sent;
        e.packed_stamp =
            pack_stamp_into(Stamp{f.time, f.status_code, f.utc_offset_minutes}, piece.overflow);
        b.records.push_back(e);
      },
      [] {},
      [&] {
        b.records_before = b.records.size();
        b.overflow_before = piece.overflow.size();
        for (int k = 0; k < MERGED_FIELDS; ++k) b.texts_before[k] = piece.texts[k].texts.size();
      });
  piece.ends_with_bad_line = b.ends_with_bad_line;
  for (PieceTexts& t : piece.texts) t.group();
  piece.runs.assign(1, std::span<const LogEntry>(b.records));
}

void parse_task(const std::shared_ptr<Stream>& sp, Block* b) {
  Stream& s = *sp;
  bool wanted;
  {
    MutexLock lock(s.mutex);
    wanted = !s.stop;
  }
  if (wanted) {
    try {
      parse_block(s, *b);
    } catch (...) {
      MutexLock lock(s.mutex);
      if (!s.error) s.error = std::current_exception();
    }
  }
  bool head, reach = false;
  {
    MutexLock lock(s.mutex);
    b->parsed = true;
    head = s.error || s.blocks.front().get() == b;
    // Reading on serves only to judge a line that may be fatal.
    if (b->bad && b->judged(s.gzip, [] { return false; }) == BadLine::fatal &&
        b->bad_end < s.first_bad_end) {
      s.first_bad_end = b->bad_end;
      reach = true;
    }
  }
  if (head) s.merger_wake.notify_one();
  if (reach) s.reader_wake.notify_one();
}

// True when a gzip block is to be read as whole regions of the decoder
// after the line carried into it: they are decoded in place, not into the
// decoder's buffer and copied from there, and the generated 1M's gzip loads
// in 0.28 instead of 0.29 s (medians of 11, three runs). Blocks of a size
// that is not a number of regions (the tests') are read as they come.
bool whole_regions(const Stream& s) { return s.gzip && block_bytes() % GZIP_REGION_BYTES == 0; }
// A block's buffer has room for a carried line of up to this many bytes
// without a new allocation.
constexpr std::size_t kCarryRoom = 8192;

// The reader thread: cuts the stream into blocks that end at a line break
// (the last may end with the stream) and hands each to the pool. A tail
// that a fault cut off is dropped, as LineReader drops it.
void read_blocks(const std::shared_ptr<Stream>& sp) {
  Stream& s = *sp;
  std::string carry;  // the unfinished line of the block before
  std::uint64_t at = 0;
  try {
    for (bool ended = false; !ended;) {
      std::unique_ptr<Block> b;
      {
        UniqueLock lock(s.mutex);
        s.reader_wake.wait(
            lock, [&]() REQUIRES(s.mutex) { return s.stop || s.beyond_reach() || s.may_read(); });
        if (s.stop || s.beyond_reach()) break;
        if (!s.spare.empty()) {
          b = std::move(s.spare.back());
          s.spare.pop_back();
        }
        if (!b) b = std::make_unique<Block>();
        if (!b->bytes && !s.spare_bytes.empty()) {
          std::tie(b->bytes, b->capacity) = s.spare_bytes.back();
          s.spare_bytes.pop_back();
        }
      }
      const bool in_place = whole_regions(s);
      b->make_room(in_place ? block_bytes() + std::max(carry.size(), kCarryRoom)
                            : std::max(block_bytes(), carry.size() + 1));
      // Filled to a whole number of regions after the carried line.
      std::size_t fill = in_place ? block_bytes() + carry.size() : b->capacity;
      b->parsed = false;
      b->start = at;
      std::memcpy(b->bytes, carry.data(), carry.size());
      b->size = carry.size();
      carry.clear();

      bool damaged = false, abandoned = false;
      std::size_t scanned = b->size;  // bytes known to hold no line break
      const char* last_break = nullptr;
      for (;;) {
        bool short_read = false;
        while (b->size < fill && !short_read) {
          const long got = s.read(b->bytes + b->size, fill - b->size);
          if (got <= 0) {
            ended = true;
            damaged = got < 0;
            break;
          }
          short_read = s.as_arrived && static_cast<std::size_t>(got) < fill - b->size;
          b->size += static_cast<std::size_t>(got);
          MutexLock lock(s.mutex);
          s.decoded += static_cast<std::uint64_t>(got);
          // A line longer than the reach must not be read to its end.
          if (s.stop || s.beyond_reach()) {
            abandoned = true;
            break;
          }
        }
        if (abandoned) break;
        last_break = static_cast<const char*>(memrchr(b->bytes + scanned, '\n', b->size - scanned));
        if (ended || last_break) break;
        scanned = b->size;
        if (short_read) continue;  // the line is still arriving
        // By half, as LineReader grows for a long line.
        b->make_room(b->capacity + std::max<std::size_t>(b->capacity / 2, 16));
        fill = b->capacity;
      }
      if (abandoned) break;
      std::size_t keep = last_break ? static_cast<std::size_t>(last_break - b->bytes) + 1 : 0;
      if (ended && !damaged) keep = b->size;
      if (!ended) carry.assign(b->bytes + keep, b->size - keep);
      b->size = keep;
      at = b->start + keep;

      MutexLock lock(s.mutex);
      if (ended) {
        s.ended = true;
        s.damaged = damaged;
      }
      if (s.stop) break;
      if (b->size == 0) {
        s.spare.push_back(std::move(b));
      } else {
        Block* raw = b.get();
        s.blocks.push_back(std::move(b));
        s.in_flight += raw->capacity;
        s.parses.run([sp, raw] { parse_task(sp, raw); });
      }
      if (s.decoded >= s.damage_wait) s.merger_wake.notify_one();
    }
  } catch (...) {
    MutexLock lock(s.mutex);
    if (!s.error) s.error = std::current_exception();
  }
  {
    MutexLock lock(s.mutex);
    s.reader_done = true;
  }
  s.merger_wake.notify_one();
}

// Closes a stream's file once its reader is done with it. The reader thread
// may hold the stream a moment after its last block is merged, and with it
// the descriptor the next file's open may need (under a low open-file
// limit the next open would fail for it).
void close_after_reader(Stream& s) {
  {
    UniqueLock lock(s.mutex);
    s.merger_wake.wait(lock, [&]() REQUIRES(s.mutex) { return s.reader_done; });
  }
  gzCloseStream(s.gz);
  s.gz = nullptr;
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
}

bool start_reader(const std::shared_ptr<Stream>& s) {
  return start_thread([s] { read_blocks(s); });
}

// What a loader's wait does between its checks: the thread that began the
// file keeps its progress line drawn, waking for it while one may be drawn.
bool draw_progress(const FileProgress& counters) {
  progress_update(counters);
  return progress_wanted();
}

// The coordinator's wait for ready() on the stream, lending its core to the
// pool meanwhile.
template <class Ready>
void wait_helping(Stream& s, UniqueLock& lock, Ready ready) {
  wait_lending(lock, s.merger_wake, ready, [&] { return draw_progress(s.progress); });
}

// The gzip damage rule for the first bad line of a stream, which ends at
// bad_end: the line is part of the damage when the stream's fault shows less
// than DAMAGE_REACH bytes after it.
bool is_damage(Stream& s, std::uint64_t bad_end) {
  UniqueLock lock(s.mutex);
  s.damage_wait = bad_end + DAMAGE_REACH;
  wait_helping(s, lock, [&]() REQUIRES(s.mutex) {
    return s.reader_done || s.stop || s.error || s.decoded >= bad_end + DAMAGE_REACH;
  });
  s.damage_wait = UINT64_MAX;
  return s.ended && s.damaged && s.decoded - bad_end < DAMAGE_REACH;
}

// Stops the reader and lets the parses end; nothing of the stream is used
// after this but its outcome.
void finish(Stream& s) {
  {
    MutexLock lock(s.mutex);
    s.stop = true;
  }
  s.reader_wake.notify_one();
  s.merger_wake.notify_one();
  s.parses.wait();
}

// How far ahead of the line being stored a later line's pool slots are
// fetched from memory (fetching the texts' offsets and bytes too, in steps,
// bought nothing).
constexpr std::size_t kSlotsAhead = 4;

// A block of a stream stored serially: its lines go into the process store
// as the serial loader puts them there, record by record.
void store_lines(Stream& s, const std::vector<ParsedLine>& lines, FileLoadEnd& end) {
  EntryStore& store = entry_store;
  const std::size_t n = lines.size();
  SourceId source(s.path);
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kSlotsAhead < n) prefetch_slots(lines[k + kSlotsAhead], store);
    if (!make_room_for_line()) {
      end.growth_failed = true;
      return;
    }
    store_parsed_line(lines[k], store, store.total_entries, source);
    ++store.total_entries;
    ++end.records;
  }
  s.progress.records.store(static_cast<std::uint64_t>(end.records), std::memory_order_relaxed);
}

// Most threads at which a file is stored serially (serial_store_pays).
constexpr int kSerialStoreThreads = 2;

// The coordinator: merges the stream's blocks in order, in batches of what
// is parsed, until the stream ends, a line is fatal or the load is stopped.
FileLoadEnd merge_stream(const std::shared_ptr<Stream>& sp, StoreMerger& merger) {
  Stream& s = *sp;
  FileLoadEnd end;
  long lines_before = 0;  // of the blocks merged so far
  bool bad_lines_are_damage = false;
  const std::size_t batch_limit = s.batch_limit;
  std::vector<std::unique_ptr<Block>> batch;
  // The batch merged before: its records may still be moving into the store.
  std::vector<std::unique_ptr<Block>> moving;
  struct Finish {
    StoreMerger& merger;
    ~Finish() {
      try {
        merger.finish();
      } catch (...) {  // NOLINT(bugprone-empty-catch): the load is being given up
      }
    }
  } finish_moves{merger};
  std::vector<LoadPiece*> pieces;
  try {
    for (;;) {
      batch.clear();
      {
        UniqueLock lock(s.mutex);
        wait_helping(s, lock, [&]() REQUIRES(s.mutex) {
          return s.error || s.stop || (!s.blocks.empty() && s.blocks.front()->parsed) ||
                 (s.blocks.empty() && s.reader_done);
        });
        if (s.error) std::rethrow_exception(s.error);
        if (s.stop || s.blocks.empty()) break;
        while (!s.blocks.empty() && s.blocks.front()->parsed && batch.size() < batch_limit) {
          batch.push_back(std::move(s.blocks.front()));
          s.blocks.pop_front();
        }
      }
      std::size_t used = batch.size();
      for (std::size_t i = 0; i < batch.size(); ++i) {
        Block& b = *batch[i];
        end.ends_with_bad_line = b.ends_with_bad_line;
        if (!b.bad) continue;
        const BadLine verdict =
            b.judged(s.gzip, [&] { return bad_lines_are_damage || is_damage(s, b.bad_end); });
        if (verdict == BadLine::torn_tail) {
          end.torn_tail = true;
          continue;
        }
        if (verdict == BadLine::damage) {
          bad_lines_are_damage = true;  // every later one lies nearer the fault
          continue;
        }
        b.cut_at_bad_line(s.stored_serially);
        end.ends_with_bad_line = true;
        end.fatal = true;
        end.error = b.bad_error;
        end.shown = std::move(b.bad_shown);
        used = i + 1;
        break;
      }
      for (std::size_t i = 0; i < used; ++i) {
        end.skipped.add(batch[i]->skipped, lines_before);
        lines_before += batch[i]->lines;
      }
      if (s.stored_serially) {
        for (std::size_t i = 0; i < used && !end.growth_failed; ++i) {
          store_lines(s, batch[i]->lines_parsed, end);
        }
      } else {
        pieces.clear();
        for (std::size_t i = 0; i < used; ++i) pieces.push_back(&batch[i]->piece);
        if (!merger.merge(pieces)) {
          end.growth_failed = true;
        } else {
          for (std::size_t i = 0; i < used; ++i)
            end.records += static_cast<int>(batch[i]->records.size());
          s.progress.records.store(static_cast<std::uint64_t>(end.records),
                                   std::memory_order_relaxed);
        }
      }
      for (auto& b : batch) {
        for (PieceTexts& t : b->piece.texts) t = {};
      }
      {
        MutexLock lock(s.mutex);
        // Once the reader is done, what comes back goes: the store grows on
        // by the last batches meanwhile.
        const bool reading = !s.ended && !s.reader_done;
        for (auto& b : batch) {
          s.in_flight -= b->capacity;
          if (reading) {
            s.spare_bytes.emplace_back(b->bytes, b->capacity);
          } else {
            std::free(b->bytes);
          }
          b->bytes = nullptr;
          b->size = b->capacity = 0;
          b->rewrites.empty();
        }
        for (auto& b : moving) {
          if (reading) s.spare.push_back(std::move(b));
        }
      }
      moving = std::move(batch);
      batch.clear();
      s.reader_wake.notify_one();
      if (end.fatal || end.growth_failed) break;
    }
  } catch (...) {
    finish(s);
    throw;
  }
  merger.finish();
  finish(s);
  // The serial load grows the store before a last line that does not parse too.
  if (s.stored_serially && end.ends_with_bad_line && !end.growth_failed && !make_room_for_line()) {
    end.growth_failed = true;
  }
  MutexLock lock(s.mutex);
  end.damaged = s.damaged;
  return end;
}

// Whether a file's blocks are only parsed on the pool and then stored by the
// coordinator line by line, as the serial loader stores them, instead of
// interned in each block and merged. On few threads the merge's second
// lookup of every text costs more than the one thread storing saves.
bool serial_store_pays() { return thread_count() <= kSerialStoreThreads; }

// What the serial load would do at the end of a stream's load.
void conclude(const char* path, bool gzip, const FileLoadEnd& end) {
  progress_file_end();
  if (end.growth_failed) cleanup_and_exit();
  // Every line before a fatal one is a record: the first bad line of a file is fatal.
  if (end.fatal) report_line_error(end.error, end.shown, path, end.records + 1);
  print_file_end(path, gzip, end.records, end.torn_tail, end.damaged, end.skipped);
}

// --- a directory's files ---

// What a file costs beside its bytes (opening, examining and closing it,
// starting and ending its load), in bytes parsed in the same time: 10,000
// one-line files load in about as long as 80 MB of lines.
constexpr std::uint64_t kFileCostBytes = 8192;
// The most work one task loads into one store: enough that a batch of
// small files outweighs its task, its store and its merge.
constexpr std::uint64_t kMaxBatchWeight = std::uint64_t{8} << 20;
// Batches hold at most this many bytes of lines, or a fifth of the scan's
// spread over two per thread, whichever is more: the stores in flight beside
// the process store's then take a fraction of it on a big scan. Smaller
// batches cost more in merges than they save: 300 files of 190 KB at 12
// threads took 0.14 s in batches of 256 KiB and 0.07 at 4 MiB (one thread:
// 0.08 s), for a peak of 27 MB against 24 (one thread: 19 MB).
constexpr std::uint64_t kMinBatchBytes = std::uint64_t{4} << 20;

// The bytes of lines a listed file holds, as far as its size tells: logs
// shrink about eightfold in gzip.
std::uint64_t line_bytes(const ScanEntry& e) {
  return e.kind == ScanEntry::Kind::gzip ? 8 * e.bytes : e.bytes;
}

// One file of the scan and, once loaded, how its load went.
struct ScanFile {
  const ScanEntry* entry = nullptr;
  bool gzip = false;
  std::uint64_t bytes = 0;   // of its lines (a gzip file's estimated)
  std::uint64_t weight = 0;  // of its load: its bytes and the cost of a file
  std::size_t unit = 0;
  ScanOpen::Result opened = ScanOpen::Result::failed;
  int open_error = 0;  // errno of a failed open
  FileLoadEnd end;
};

// Consecutive files of the scan loaded together. A batch of small files is
// loaded by one pool task into one store, which is merged into the process
// store as one piece at the batch's turn. A big file (more than a
// thread's share of the scan) is opened at its turn, cut into blocks and
// merged as they are parsed, like a single file.
struct ScanUnit {
  std::size_t first = 0, count = 0;  // files first .. first + count - 1
  bool by_blocks = false;
  // The task's until done, then the main thread's.
  std::size_t reached = 0;  // files whose outcome is known, from the first
  EntryStore store;
  LoadPiece piece;
  FileProgress progress;
  std::exception_ptr error;
  bool done = false;  // under the scan's mutex
};

// Descriptors the scan may hold at once: what the process's limit leaves
// beside those open now, less one for what the run opens meanwhile (the
// zone file that the first parse time reads, say).
std::size_t descriptor_budget() {
  // ORVANTIL_TEST_DESCRIPTORS claims more for the tests, so that the
  // system refuses opens and the load must cope.
  if (const long n = test_setting("ORVANTIL_TEST_DESCRIPTORS")) return static_cast<std::size_t>(n);
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  std::size_t held = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(fds)) held += e->d_name[0] != '.';
    closedir(fds);
    --held;  // the listing's own
  } else {
    return 1;  // no descriptor left, or no /proc to count them: one at a time
  }
  const auto cur = static_cast<std::size_t>(limit.rlim_cur);
  return cur > held + 2 ? cur - held - 1 : 1;
}

// A file whose last line handed to the parser did not parse grew the store
// for that line too, as a serial load grows it before every line.
int bad_line_room(const FileLoadEnd& end) { return end.ends_with_bad_line ? 1 : 0; }

// The load of a directory's files. It owns what is open, what is in
// flight and what is merged, with these invariants at any thread count:
// - descriptors: tasks hold a file open each at most, and no more tasks run
//   than descriptors_ allows. An open refused for want of a descriptor
//   (EMFILE, ENFILE) lowers the limit and is tried again at the file's
//   turn, once a descriptor of ours has come free; only when none of ours
//   is open does it stand as the file's failure, as at one thread.
// - memory: at most two units per thread are started and not merged, and a
//   unit's store is freed once its records are in the process store. When
//   a task, the store's growth or a merge finds no room, the process store
//   is as it was: the serial loader takes over from that file on, with
//   nothing else in flight (the unit's files before it, whose messages are
//   out, are read once more without them), so the run needs little more
//   than one thread needs: the threads' stacks and what the heap kept.
// - order: every message, record and id comes as a one-thread load gives it.
class ScanLoad {
 public:
  explicit ScanLoad(const std::vector<ScanEntry>& entries);
  ~ScanLoad();
  ScanLoad(const ScanLoad&) = delete;
  ScanLoad& operator=(const ScanLoad&) = delete;

  // Loads the files and prints every entry's messages in listing order;
  // returns the number of files that count.
  int run();

 private:
  void plan();
  // Starts units on the pool while the limits allow.
  void start_more();
  bool may_start() const REQUIRES(mutex_);
  bool serial() EXCLUDES(mutex_);
  void run_unit(ScanUnit& u);
  void load_file(ScanUnit& u, ScanFile& f, ScanOpen opened);
  ScanOpen open_at_turn(const char* path);
  void begin_turn(std::size_t unit);
  bool file_turn(std::size_t i);
  bool conclude_file(ScanFile& f);
  bool big_file_turn(ScanUnit& u, ScanFile& f);
  bool has_room(const ScanFile& f);
  void end_turn(std::size_t unit);
  void fall_back(std::size_t unit, std::size_t upto);
  void release_moved();
  void go_serial();
  void stop_tasks();
  // Before a fatal end: no task runs and every merged record is in place.
  void stop_all();

  const std::vector<ScanEntry>& entries_;
  std::vector<ScanFile> files_;
  std::vector<std::unique_ptr<ScanUnit>> units_;
  std::size_t window_;
  TaskGroup tasks_;
  std::optional<StoreMerger> merger_;
  ScanUnit* moving_ = nullptr;  // merged, its records perhaps still moving into the store
  int announced_ = 0;           // records the store has grown for in this turn

  Mutex mutex_;
  CondVar changed_;
  // The unit whose files are printed and merged now.
  std::size_t turn_ GUARDED_BY(mutex_) = 0;
  // Every file from here on by the serial loader.
  bool serial_ GUARDED_BY(mutex_) = false;
  std::size_t descriptors_ GUARDED_BY(mutex_);  // most tasks at once, one file open each
  // Units started (big files: counted, opened at their turn).
  std::size_t started_ GUARDED_BY(mutex_) = 0;
  std::size_t running_ GUARDED_BY(mutex_) = 0;  // tasks queued or running
  bool stopping_ GUARDED_BY(mutex_) = false;
};

ScanLoad::ScanLoad(const std::vector<ScanEntry>& entries)
    : entries_(entries),
      window_(static_cast<std::size_t>(thread_count())),
      descriptors_(descriptor_budget()) {
  plan();
}

ScanLoad::~ScanLoad() {
  merger_.reset();
  stop_tasks();
}

// A big file is cut into blocks, as its share of the work would leave
// threads idle. The others go in batches of up to half a thread's share,
// so that a slow batch cannot hold up the rest for long, and of no more
// lines than keep the batches in flight within a fifth of the scan's: on
// 2,000 files of 0.9 MB the peak is 1.16 times one thread's at 15 threads
// (batches of 8 MiB; 1.10 at 4 MiB, 1.20 at 16 MiB, which load in 0.82,
// 0.62 and 0.50 s).
void ScanLoad::plan() {
  std::uint64_t total = 0, total_bytes = 0;
  for (const ScanEntry& e : entries_) {
    if (e.kind != ScanEntry::Kind::plain && e.kind != ScanEntry::Kind::gzip) continue;
    ScanFile f;
    f.entry = &e;
    f.gzip = e.kind == ScanEntry::Kind::gzip;
    f.bytes = line_bytes(e);
    f.weight = f.bytes + kFileCostBytes;
    total += f.weight;
    total_bytes += f.bytes;
    files_.push_back(std::move(f));
  }
  const std::uint64_t share = total / window_;
  const std::uint64_t batch = std::clamp<std::uint64_t>(share / 2, 1, kMaxBatchWeight);
  const std::uint64_t batch_bytes = std::max(total_bytes / 5 / (2 * window_), kMinBatchBytes);
  std::uint64_t in_batch = 0, bytes_in_batch = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const bool big = files_[i].weight > share;
    if (big || units_.empty() || units_.back()->by_blocks || in_batch >= batch ||
        bytes_in_batch >= batch_bytes) {
      units_.push_back(std::make_unique<ScanUnit>());
      units_.back()->first = i;
      units_.back()->by_blocks = big;
      in_batch = bytes_in_batch = 0;
    }
    ++units_.back()->count;
    in_batch += files_[i].weight;
    bytes_in_batch += files_[i].bytes;
    files_[i].unit = units_.size() - 1;
  }
}

bool ScanLoad::may_start() const {
  if (serial_ || stopping_ || started_ == units_.size()) return false;
  if (started_ >= turn_ + 2 * window_) return false;
  return units_[started_]->by_blocks || running_ < std::min(window_, descriptors_);
}

void ScanLoad::start_more() {
  for (;;) {
    ScanUnit* u;
    {
      MutexLock lock(mutex_);
      if (!may_start()) return;
      u = units_[started_++].get();
      if (u->by_blocks) continue;
      ++running_;
    }
    try {
      tasks_.run([this, u] { run_unit(*u); });
    } catch (...) {
      MutexLock lock(mutex_);
      --running_;
      --started_;
      throw;
    }
  }
}

void ScanLoad::load_file(ScanUnit& u, ScanFile& f, ScanOpen opened) {
  f.opened = opened.result;
  f.open_error = opened.error;
  if (opened.result != ScanOpen::Result::opened) return;
  f.end = load_opened_into(f.entry->path.c_str(), opened.file, f.gzip, u.store, u.progress);
}

// A pool task: the unit's files one after the other into its store, up to
// the first whose open finds no descriptor (its turn tries again) or that
// holds a fatal line (nothing after it is loaded).
void ScanLoad::run_unit(ScanUnit& u) {
  try {
    for (std::size_t k = 0; k < u.count; ++k) {
      {
        MutexLock lock(mutex_);
        if (stopping_) break;
      }
      ScanFile& f = files_[u.first + k];
      const ScanOpen opened = open_scanned(f.entry->path.c_str());
      if (opened.result == ScanOpen::Result::no_descriptor) {
        MutexLock lock(mutex_);
        descriptors_ = std::max<std::size_t>(1, running_ - 1);
        break;
      }
      load_file(u, f, opened);
      u.reached = k + 1;
      if (f.end.fatal) break;
    }
  } catch (...) {
    u.error = std::current_exception();
  }
  {
    MutexLock lock(mutex_);
    u.done = true;
    --running_;
    changed_.notify_all();
  }
  // The next unit starts at once, not when the main thread next looks.
  try {
    start_more();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the main thread starts it at its next turn
  }
}

// The main thread's open of a file at its turn: a refusal for want of a
// descriptor waits for one of ours to close and tries again.
ScanOpen ScanLoad::open_at_turn(const char* path) {
  for (;;) {
    ScanOpen opened = open_scanned(path);
    if (opened.result != ScanOpen::Result::no_descriptor) return opened;
    UniqueLock lock(mutex_);
    descriptors_ = std::max<std::size_t>(1, running_);
    if (running_ == 0) return opened;  // the limit of the machine, as at one thread
    const std::size_t open = running_;
    changed_.wait(lock, [&]() REQUIRES(mutex_) { return running_ < open; });
  }
}

void ScanLoad::release_moved() {
  if (!moving_) return;
  for (auto& u : units_) {
    if (u.get() == moving_) u.reset();
  }
  moving_ = nullptr;
}

void ScanLoad::stop_tasks() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  tasks_.wait();
  MutexLock lock(mutex_);
  stopping_ = false;
}

void ScanLoad::stop_all() {
  if (merger_) merger_->finish();
  stop_tasks();
}

// From here on the serial loader takes every file at its turn with nothing
// else in flight: what the tasks loaded ahead is dropped, and the merger,
// whose tables would miss what the serial loader adds, goes.
void ScanLoad::go_serial() {
  std::size_t turn;
  {
    MutexLock lock(mutex_);
    serial_ = true;
    turn = turn_;
  }
  stop_tasks();
  merger_.reset();
  release_moved();
  for (std::size_t i = turn; i < units_.size(); ++i) units_[i].reset();
}

bool ScanLoad::serial() {
  MutexLock lock(mutex_);
  return serial_;
}

void ScanLoad::begin_turn(std::size_t unit) {
  bool serial;
  {
    MutexLock lock(mutex_);
    turn_ = unit;
    serial = serial_;
  }
  announced_ = 0;
  if (serial) return;
  start_more();
  ScanUnit& u = *units_[unit];
  if (u.by_blocks) return;
  progress_file_begin(files_[u.first].entry->path.c_str(), nullptr);
  // A unit that is loaded leaves room to start another while this one is
  // waited for.
  for (;;) {
    {
      UniqueLock lock(mutex_);
      wait_lending(
          lock, changed_, [&]() REQUIRES(mutex_) { return u.done || may_start(); },
          [&] { return draw_progress(u.progress); });
      if (u.done) break;
    }
    start_more();
  }
  progress_file_end();
  if (!u.error) return;
  const std::exception_ptr error = u.error;
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    go_serial();
  }
}

// The messages of a file that its unit has loaded, the store grown for its
// records as a serial load grows it line by line.
bool ScanLoad::conclude_file(ScanFile& f) {
  const char* path = f.entry->path.c_str();
  switch (f.opened) {
    case ScanOpen::Result::not_a_file: print_not_a_file(f.entry->name); return false;
    case ScanOpen::Result::no_descriptor:
    case ScanOpen::Result::failed: print_open_failure(path, f.open_error); return true;
    case ScanOpen::Result::opened: break;
  }
  print_loading(path, f.gzip);
  announced_ += f.end.records;
  const int room = total_entries + announced_ + bad_line_room(f.end);
  if (room > max_entries) {
    // Growth may move the table of record chunks that the last merge still writes through.
    merger_->finish();
    if (!expand_to_hold(room)) f.end.growth_failed = true;
  }
  if (f.end.fatal || f.end.growth_failed) stop_all();
  conclude(path, f.gzip, f.end);
  return true;
}

bool ScanLoad::big_file_turn(ScanUnit& u, ScanFile& f) {
  const char* path = f.entry->path.c_str();
  ScanOpen opened = open_at_turn(path);
  if (opened.result != ScanOpen::Result::opened) {
    f.opened = opened.result;
    f.open_error = opened.error;
    return conclude_file(f);
  }
  std::shared_ptr<Stream> s = open_stream(path, f.gzip, opened.file);
  size_in_flight(*s);
  if (f.gzip && !s->gz) {
    print_loading(path, f.gzip);
    print_file_end(path, f.gzip, 0, false, true);
    return true;
  }
  if (!start_reader(s)) {
    // This thread reads it, into the unit's store.
    s->file = nullptr;
    s.reset();
    u.by_blocks = false;
    load_file(u, f, opened);
    return conclude_file(f);
  }
  print_loading(path, f.gzip);
  progress_file_begin(path, opened.file);
  const FileLoadEnd end = merge_stream(s, *merger_);
  release_moved();
  if (end.fatal || end.growth_failed) {
    stop_all();
  } else {
    close_after_reader(*s);
  }
  conclude(path, f.gzip, end);
  return true;
}

// A file at its turn; true when it counts among the scan's files.
bool ScanLoad::file_turn(std::size_t i) {
  ScanFile& f = files_[i];
  if (serial()) return load_scanned_serially(*f.entry, open_at_turn(f.entry->path.c_str()));
  ScanUnit& u = *units_[f.unit];
  if (u.by_blocks) return big_file_turn(u, f);
  const std::size_t k = i - u.first;
  if (k >= u.reached) {
    // Its task found no descriptor for it; this thread loads the rest.
    load_file(u, f, open_at_turn(f.entry->path.c_str()));
    u.reached = k + 1;
  }
  if (f.opened == ScanOpen::Result::opened && !has_room(f)) {
    fall_back(f.unit, i);
    return load_scanned_serially(*f.entry, open_at_turn(f.entry->path.c_str()));
  }
  return conclude_file(f);
}

// Whether the process store can grow for the file's records before its
// messages are out; a store that cannot stays as it was.
bool ScanLoad::has_room(const ScanFile& f) {
  const int need = total_entries + announced_ + f.end.records + bad_line_room(f.end);
  if (need <= max_entries) return true;
  // Growth may move the table of record chunks that the last merge still writes through.
  merger_->finish();
  return reserve_to_hold(need);
}

// The unit's records go into the process store; its store is freed once
// they are in place, while the next unit is merged.
void ScanLoad::end_turn(std::size_t unit) {
  if (serial()) return;
  ScanUnit& u = *units_[unit];
  if (!u.by_blocks && u.store.total_entries > 0) {
    bool merged;
    try {
      piece_of_store(u.store, &u.piece);
      LoadPiece* piece = &u.piece;
      // The store has grown for these records already; the merge adds none.
      merged = merger_->merge(std::span<LoadPiece* const>(&piece, 1));
    } catch (const std::bad_alloc&) {
      fall_back(unit, u.first + u.count);
      return;
    }
    if (!merged) {
      stop_all();
      cleanup_and_exit();
    }
  } else {
    merger_->finish();  // what the unit before holds is moved only once this returns
  }
  release_moved();
  moving_ = &u;
}

// Memory ran short at the turn of the unit's file upto, the process store
// being as it was: the serial loader goes on with nothing else in flight,
// and the unit's files before upto, whose messages are out, are read into
// the store once more as it reads them, without their messages.
void ScanLoad::fall_back(std::size_t unit, std::size_t upto) {
  const std::size_t first = units_[unit]->first;
  go_serial();
  FileProgress progress;
  for (std::size_t i = first; i < upto; ++i) {
    const ScanFile& f = files_[i];
    if (f.opened != ScanOpen::Result::opened) continue;
    const ScanOpen opened = open_scanned(f.entry->path.c_str());
    if (opened.result != ScanOpen::Result::opened) continue;
    load_opened_into(f.entry->path.c_str(), opened.file, f.gzip, entry_store, progress);
  }
}

int ScanLoad::run() {
  merger_.emplace(entry_store, MergeInto::process_store);
  int counted = 0;
  std::size_t i = 0;
  for (const ScanEntry& e : entries_) {
    if (e.kind != ScanEntry::Kind::plain && e.kind != ScanEntry::Kind::gzip) {
      print_passed_over(e);
      continue;
    }
    const std::size_t unit = files_[i].unit;
    if (i == 0 || files_[i - 1].unit != unit) begin_turn(unit);
    if (file_turn(i)) ++counted;
    if (i + 1 == files_.size() || files_[i + 1].unit != unit) end_turn(unit);
    ++i;
  }
  if (merger_) merger_->finish();
  release_moved();
  return counted;
}

}  // namespace

bool load_file_in_parallel(const char* path, bool gzip) {
  std::FILE* f = open_file(path, "rb");
  if (!f) {
    print_open_failure(path, errno);
    return false;
  }
  std::shared_ptr<Stream> s = open_stream(path, gzip, f);
  s->stored_serially = serial_store_pays();
  size_in_flight(*s);
  if (gzip && !s->gz) {
    print_loading(path, gzip);
    print_file_end(path, gzip, 0, false, true);
    return true;
  }
  if (!start_reader(s)) {
    s->file = nullptr;
    s.reset();
    load_opened_serially(path, f, gzip);
    return true;
  }
  print_loading(path, gzip);
  progress_file_begin(path, f);
  FileLoadEnd end;
  {
    StoreMerger merger(entry_store, MergeInto::process_store);
    end = merge_stream(s, merger);
  }
  conclude(path, gzip, end);
  return true;
}

bool scan_worth_threads(const std::vector<ScanEntry>& entries) {
  std::uint64_t weight = 0;
  for (const ScanEntry& e : entries) {
    if (e.kind != ScanEntry::Kind::plain && e.kind != ScanEntry::Kind::gzip) continue;
    weight += line_bytes(e) + kFileCostBytes;
  }
  return weight >= static_cast<std::uint64_t>(thread_count()) * block_bytes();
}

int load_scan_in_parallel(const std::vector<ScanEntry>& entries) {
  ScanLoad load(entries);
  return load.run();
}

}  // namespace orvantil
