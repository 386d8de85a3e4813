#include "input/parallel_loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "base/text_util.h"
#include "base/workers.h"
#include "input/gzunpack.h"
#include "input/line_parser.h"
#include "input/line_reader.h"
#include "input/progress.h"
#include "store/entry_store.h"
#include "store/store_merge.h"

namespace orvantil {

namespace {

// The unit of parsing. Small, because every block in flight holds its
// bytes and their parse; large enough that a task outweighs handing it on.
// ORVANTIL_TEST_BLOCK_BYTES sets it for the tests, so that a few lines
// make many blocks.
std::size_t block_bytes() {
  static const std::size_t bytes = [] {
    if (const char* text = std::getenv("ORVANTIL_TEST_BLOCK_BYTES")) {
      char* end = nullptr;
      const long n = std::strtol(text, &end, 10);
      if (*end == '\0' && n >= 1) return static_cast<std::size_t>(n);
    }
    return std::size_t{1} << 17;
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
  char parsed_at[TIMESTAMP_WIDTH];
  bool parsed = false;  // under the stream's mutex

  // The first line that did not parse, and what came before it.
  bool bad = false;
  bool bad_unterminated = false;
  LineError bad_error = LineError::none;
  std::string bad_shown;      // as its message shows it
  std::uint64_t bad_end = 0;  // stream offset just past it
  std::size_t records_before = 0, overflow_before = 0;
  std::size_t texts_before[MERGED_FIELDS] = {};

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
  void cut_at_bad_line() {
    records.resize(records_before);
    piece.overflow.resize(overflow_before);
    for (int f = 0; f < MERGED_FIELDS; ++f) {
      piece.texts[f].texts.resize(texts_before[f]);
      piece.texts[f].hashes.resize(texts_before[f]);
    }
    piece.runs.assign(1, std::span<const LogEntry>(records));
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
  std::size_t in_flight_limit = 4;
  std::size_t batch_limit = 1;  // blocks merged at once at most
  TaskGroup parses;
  // The one place where a file's progress is known: bytes consumed of the
  // file (gzip: compressed), records merged.
  FileProgress progress;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::unique_ptr<Block>> blocks;  // read and not yet merged, in order
  std::vector<std::unique_ptr<Block>> spare;
  // Byte buffers come back as soon as a block's texts are merged; its
  // records a batch later, once they are moved into the store.
  std::vector<std::pair<char*, std::size_t>> spare_bytes;
  std::size_t in_flight = 0;                 // byte buffers read into, not yet given back
  std::uint64_t decoded = 0;                 // bytes of the stream read so far
  std::uint64_t first_bad_end = UINT64_MAX;  // least bad_end any parse found
  bool ended = false;                        // the stream ended ...
  bool damaged = false;                      // ... by a fault
  bool reader_done = false;
  bool stop = false;
  std::exception_ptr error;

  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    for (auto& bytes : spare_bytes) std::free(bytes.first);
    gzCloseStream(gz);
    if (file) std::fclose(file);
  }

  long read(char* dst, std::size_t cap) { return read_stream(file, gz, progress.bytes, dst, cap); }

  // Reading on cannot change the outcome: after a bad line a plain stream
  // is not read further, a gzip stream only until DAMAGE_REACH past it.
  bool beyond_reach() const {
    return first_bad_end != UINT64_MAX && (!gzip || decoded >= first_bad_end + DAMAGE_REACH);
  }
  // While a gzip stream must be decoded on to judge a bad line, the blocks
  // in flight may pass their limit: the coordinator waits for that verdict.
  bool may_read() const {
    return in_flight < in_flight_limit || (gzip && first_bad_end != UINT64_MAX);
  }
};

// Blocks in flight hold their bytes and their parse until merged; more of
// them make bigger batches, whose merges cost less per block. The memory is
// held to about a fiftieth of a plain file's size, at two to six blocks per
// thread (a batch a third of that): the generated 1M peaks at 69 MB (0.34 of
// its size; at three blocks per thread 71.5 MB) and 5M lines load in 0.55 s
// instead of 0.65 (at two per thread) in 0.27 of their size.
void size_in_flight(Stream& s) {
  const auto threads = static_cast<std::size_t>(thread_count());
  std::size_t blocks = 2 * threads;
  struct stat st;
  if (!s.gzip && fstat(fileno(s.file), &st) == 0 && S_ISREG(st.st_mode)) {
    const std::size_t share = static_cast<std::size_t>(st.st_size) / (50 * block_bytes());
    blocks = std::clamp(share, 2 * threads, 6 * threads);
  }
  s.in_flight_limit = blocks;
  s.batch_limit = std::max(threads, blocks / 3);
}

std::shared_ptr<Stream> open_stream(const char* path, bool gzip, std::FILE* file) {
  auto s = std::make_shared<Stream>();
  s->path = path;
  s->source = std::string(path).substr(0, SOURCE_WIDTH - 1);
  s->gzip = gzip;
  s->file = file;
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
    if (slots_.capacity() > 2 * n) slots_ = {};
    slots_.assign(n, TextSlot{EMPTY_SLOT, 0});
    last_ = EMPTY_SLOT;
  }

  std::uint32_t intern(std::string_view text) {
    // Methods, referrers and user agents repeat line after line: 1.6 % fewer
    // of the load's instructions (callgrind, 200,000 generated lines).
    if (last_ != EMPTY_SLOT && out_->texts[last_] == text) return last_;
    const std::uint64_t h = hash_text(text);
    const auto tag = static_cast<std::uint32_t>(h);
    std::size_t mask = slots_.size() - 1;
    std::size_t i = tag & mask;
    for (TextSlot s; (s = slots_[i]).id != EMPTY_SLOT; i = (i + 1) & mask) {
      if (s.tag == tag && out_->texts[s.id] == text) return last_ = s.id;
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

// Parses every line of a block into its records and piece. In a plain
// stream the first bad line ends the block (it is fatal, or the torn last
// line); in a gzip stream bad lines are passed over, as the damage may
// explain them, and the first is noted with what came before it.
void parse_block(const Stream& s, Block& b) {
  auto& local = thread_scratch<std::array<BlockTexts, MERGED_FIELDS>>();
  LoadPiece& piece = b.piece;
  piece.clear();
  b.records.clear();
  b.bad = false;
  // A block that grew for one long line holds one line, not many.
  const std::size_t expected = std::min(b.size, block_bytes()) / 128 + 16;
  for (int f = 0; f < MERGED_FIELDS; ++f) local[f].reset(&piece.texts[f], expected);
  get_current_timestamp(b.parsed_at, sizeof b.parsed_at);
  piece.origins.push_back({s.source, b.parsed_at});

  const char* p = b.bytes;
  const char* const end = b.bytes + b.size;
  while (p < end) {
    const auto* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* next = nl ? nl + 1 : end;
    const std::string_view line(p, static_cast<std::size_t>(next - p));
    p = next;
    ParsedLine f;
    const LineError error = parse_line_fields(line, &f);
    if (error != LineError::none) {
      if (!b.bad) {
        b.bad = true;
        b.bad_unterminated = nl == nullptr;
        b.bad_error = error;
        b.bad_shown = copy_for_report(line);
        b.bad_end = b.start + static_cast<std::uint64_t>(next - b.bytes);
        b.records_before = b.records.size();
        b.overflow_before = piece.overflow.size();
        for (int k = 0; k < MERGED_FIELDS; ++k) b.texts_before[k] = piece.texts[k].texts.size();
      }
      if (!s.gzip) break;
      continue;
    }
    LogEntry e;
    e.ip_id = local[MERGED_IP].intern(f.ip_address);
    e.method_id = local[MERGED_METHOD].intern(f.method);
    e.url_id = local[MERGED_URL].intern(f.url_path);
    e.referrer_id = local[MERGED_REFERRER].intern(f.referrer);
    e.user_agent_id = local[MERGED_USER_AGENT].intern(f.user_agent);
    e.origin_id = 0;
    e.bytes_sent = f.bytes_sent;
    e.packed_stamp =
        pack_stamp_into(Stamp{f.time, f.status_code, f.utc_offset_minutes}, piece.overflow);
    e.labels = 0;
    b.records.push_back(e);
  }
  for (PieceTexts& t : piece.texts) t.group();
  piece.runs.assign(1, std::span<const LogEntry>(b.records));
}

void parse_task(const std::shared_ptr<Stream>& sp, Block* b) {
  Stream& s = *sp;
  bool wanted;
  {
    std::lock_guard lock(s.mutex);
    wanted = !s.stop;
  }
  if (wanted) {
    try {
      parse_block(s, *b);
    } catch (...) {
      std::lock_guard lock(s.mutex);
      if (!s.error) s.error = std::current_exception();
    }
  }
  {
    std::lock_guard lock(s.mutex);
    b->parsed = true;
    // A plain stream's last line without a break is torn, not fatal.
    if (b->bad && (s.gzip || !b->bad_unterminated) && b->bad_end < s.first_bad_end) {
      s.first_bad_end = b->bad_end;
    }
  }
  s.changed.notify_all();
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
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&] { return s.stop || s.beyond_reach() || s.may_read(); });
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
        while (b->size < fill) {
          const long got = s.read(b->bytes + b->size, fill - b->size);
          if (got <= 0) {
            ended = true;
            damaged = got < 0;
            break;
          }
          b->size += static_cast<std::size_t>(got);
          std::lock_guard lock(s.mutex);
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

      std::lock_guard lock(s.mutex);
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
        ++s.in_flight;
        s.parses.run([sp, raw] { parse_task(sp, raw); });
      }
      s.changed.notify_all();
    }
  } catch (...) {
    std::lock_guard lock(s.mutex);
    if (!s.error) s.error = std::current_exception();
  }
  {
    std::lock_guard lock(s.mutex);
    s.reader_done = true;
  }
  s.changed.notify_all();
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

// Waits for ready() on the stream, lending the core to the pool meanwhile.
template <class Ready>
void wait_helping(Stream& s, std::unique_lock<std::mutex>& lock, Ready ready) {
  wait_lending(lock, s.changed, ready, [&] { return draw_progress(s.progress); });
}

// The gzip damage rule for the first bad line of a stream, which ends at
// bad_end: the line is part of the damage when the stream's fault shows less
// than DAMAGE_REACH bytes after it.
bool is_damage(Stream& s, std::uint64_t bad_end) {
  std::unique_lock lock(s.mutex);
  wait_helping(s, lock, [&] {
    return s.reader_done || s.stop || s.error || s.decoded >= bad_end + DAMAGE_REACH;
  });
  return s.ended && s.damaged && s.decoded - bad_end < DAMAGE_REACH;
}

// Stops the reader and lets the parses end; nothing of the stream is used
// after this but its outcome.
void finish(Stream& s) {
  {
    std::lock_guard lock(s.mutex);
    s.stop = true;
  }
  s.changed.notify_all();
  s.parses.wait();
}

// The coordinator: merges the stream's blocks in order, in batches of what
// is parsed, until the stream ends, a line is fatal or the load is stopped.
FileLoadEnd merge_stream(const std::shared_ptr<Stream>& sp, StoreMerger& merger) {
  Stream& s = *sp;
  FileLoadEnd end;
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
        std::unique_lock lock(s.mutex);
        wait_helping(s, lock, [&] {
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
        if (!b.bad) continue;
        if (!s.gzip && b.bad_unterminated) {
          end.torn_tail = true;
          continue;
        }
        if (s.gzip && (bad_lines_are_damage || is_damage(s, b.bad_end))) {
          bad_lines_are_damage = true;  // every later one lies nearer the fault
          continue;
        }
        b.cut_at_bad_line();
        end.fatal = true;
        end.error = b.bad_error;
        end.shown = std::move(b.bad_shown);
        used = i + 1;
        break;
      }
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
      {
        std::lock_guard lock(s.mutex);
        s.in_flight -= batch.size();
        for (auto& b : batch) {
          s.spare_bytes.emplace_back(b->bytes, b->capacity);
          b->bytes = nullptr;
          b->size = b->capacity = 0;
        }
        for (auto& b : moving) s.spare.push_back(std::move(b));
      }
      moving = std::move(batch);
      batch.clear();
      s.changed.notify_all();
      if (end.fatal || end.growth_failed) break;
    }
  } catch (...) {
    finish(s);
    throw;
  }
  merger.finish();
  finish(s);
  std::lock_guard lock(s.mutex);
  end.damaged = s.damaged;
  return end;
}

// What the serial load would do at the end of a stream's load.
void conclude(const char* path, bool gzip, const FileLoadEnd& end) {
  progress_file_end();
  if (end.growth_failed) cleanup_and_exit();
  if (end.fatal) report_line_error(end.error, end.shown);
  print_file_end(path, gzip, end.records, end.torn_tail, end.damaged);
}

// One file of a directory scan, loaded into a store of its own.
struct Job {
  const ScanEntry* entry = nullptr;
  bool gzip = false;
  bool run_here = false;  // no thread could be started for it
  bool done = false;      // under the scan's mutex
  bool opened = false;
  bool not_a_file = false;  // not a regular file when opened
  bool serially = false;    // no reader could be started: the main thread loads it
  // Cut into blocks (a big share of the scan), or read on its own thread.
  bool by_blocks = false;
  std::shared_ptr<Stream> stream;  // under the scan's mutex
  EntryStore store;
  LoadPiece piece;
  FileLoadEnd end;
  FileProgress progress;  // of a file read on its own thread
  std::exception_ptr error;
};

struct Scan {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  std::size_t streams_each = 4;  // in-flight limit of each file
  std::size_t loading = 0;       // files started on a thread and not yet done
};

void run_job(Job& job, Scan& scan) {
  try {
    const char* path = job.entry->path.c_str();
    const ScanOpen opened = open_scanned(path);
    job.not_a_file = opened.result == ScanOpen::Result::not_a_file;
    if (std::FILE* f = opened.file) {
      job.opened = true;
      if (!job.by_blocks) {
        job.end = load_opened_into(path, f, job.gzip, job.store, job.progress);
        piece_of_store(job.store, &job.piece);
        std::lock_guard lock(scan.mutex);
        job.done = true;
        if (!job.run_here) --scan.loading;
        scan.changed.notify_all();
        return;
      }
      std::shared_ptr<Stream> s = open_stream(path, job.gzip, f);
      s->in_flight_limit = scan.streams_each;
      s->batch_limit = static_cast<std::size_t>(thread_count());
      if (job.gzip && !s->gz) {
        job.end.damaged = true;
      } else if (!start_reader(s)) {
        job.serially = true;
      } else {
        {
          std::lock_guard lock(scan.mutex);
          job.stream = s;
          std::lock_guard stream_lock(s->mutex);
          if (scan.stopped) s->stop = true;
        }
        {
          StoreMerger merger(job.store, MergeInto::file_store);
          job.end = merge_stream(s, merger);
        }
        piece_of_store(job.store, &job.piece);
      }
      std::lock_guard lock(scan.mutex);
      job.stream.reset();
    }
  } catch (...) {
    job.error = std::current_exception();
  }
  // Under the lock: once the main thread sees the job done, the scan may go.
  std::lock_guard lock(scan.mutex);
  job.done = true;
  if (!job.run_here) --scan.loading;
  scan.changed.notify_all();
}

// While it waits, the progress line follows the file waited for. Returns
// early, and true, when also_ready() holds first (under the scan's mutex).
template <class AlsoReady>
bool wait_for(Job& job, Scan& scan, AlsoReady also_ready) {
  std::unique_lock lock(scan.mutex);
  wait_lending(
      lock, scan.changed, [&] { return job.done || also_ready(); },
      [&] { return draw_progress(job.stream ? job.stream->progress : job.progress); });
  return !job.done;
}
void wait_for(Job& job, Scan& scan) {
  wait_for(job, scan, [] { return false; });
}

}  // namespace

bool load_file_in_parallel(const char* path, bool gzip) {
  std::FILE* f = open_file(path, "rb");
  if (!f) {
    print_open_failure(path);
    return false;
  }
  std::shared_ptr<Stream> s = open_stream(path, gzip, f);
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

int load_scan_in_parallel(const std::vector<ScanEntry>& entries) {
  std::vector<std::unique_ptr<Job>> jobs;
  for (const ScanEntry& e : entries) {
    if (e.kind != ScanEntry::Kind::plain && e.kind != ScanEntry::Kind::gzip) continue;
    auto job = std::make_unique<Job>();
    job->entry = &e;
    job->gzip = e.kind == ScanEntry::Kind::gzip;
    jobs.push_back(std::move(job));
  }
  Scan scan;
  // As many files loading at once as threads; each has its store until it is
  // merged.
  const std::size_t window = static_cast<std::size_t>(thread_count());
  // A file loads on a thread of its own with the serial loader, the least
  // work, unless it would then take longer than the whole scan's share of a
  // thread: such a file is cut into blocks like a single file. 20 rotated
  // files: 0.22 -> 0.12 s.
  std::vector<std::uint64_t> sizes;
  std::uint64_t total = 0;
  for (const auto& job : jobs) {
    struct stat st;
    const std::uint64_t bytes =
        stat(job->entry->path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    sizes.push_back(job->gzip ? 8 * bytes : bytes);  // logs shrink about eightfold in gzip
    total += sizes.back();
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) jobs[i]->by_blocks = sizes[i] > total / window;
  scan.streams_each = std::max<std::size_t>(
      4, 3 * window / std::min(window, std::max<std::size_t>(jobs.size(), 1)));
  std::size_t started = 0;
  auto start_up_to = [&](std::size_t limit) {
    for (; started < jobs.size() && started < limit; ++started) {
      Job* job = jobs[started].get();
      {
        std::lock_guard lock(scan.mutex);
        ++scan.loading;
      }
      if (!start_thread([job, &scan] { run_job(*job, scan); })) {
        job->run_here = true;
        std::lock_guard lock(scan.mutex);
        --scan.loading;
      }
    }
  };
  // Before the run ends or unwinds, every file's threads stop.
  auto stop_all = [&] {
    {
      std::lock_guard lock(scan.mutex);
      scan.stopped = true;
      for (std::size_t i = 0; i < started; ++i) {
        if (const auto& s = jobs[i]->stream) {
          std::lock_guard stream_lock(s->mutex);
          s->stop = true;
          s->changed.notify_all();
        }
      }
    }
    for (std::size_t i = 0; i < started; ++i) {
      if (!jobs[i]->run_here) wait_for(*jobs[i], scan);
    }
  };

  int files = 0;
  std::size_t next = 0;
  Job* moving = nullptr;  // merged, its records perhaps still moving into the store
  auto release_moved = [&] {
    if (!moving) return;
    moving->piece.clear();
    moving->store.release();
    moving = nullptr;
  };
  try {
    std::optional<StoreMerger> merger(std::in_place, entry_store, MergeInto::process_store);
    for (const ScanEntry& e : entries) {
      if (e.kind != ScanEntry::Kind::plain && e.kind != ScanEntry::Kind::gzip) {
        print_passed_over(e);
        continue;
      }
      ++files;
      Job& job = *jobs[next++];
      start_up_to(next - 1 + window);
      progress_file_begin(e.path.c_str(), nullptr);
      if (job.run_here) {
        run_job(job, scan);
      } else {
        // A file that is loaded frees its thread for a file after the
        // window at once, before its turn to be merged; at most twice the
        // window's files are started and not yet merged. 20 rotated files:
        // 158 -> 150, 151 -> 140 and 154 -> 146 ms (medians of 11).
        while (wait_for(job, scan, [&] {
          return started < jobs.size() && scan.loading < window && started < next - 1 + 2 * window;
        })) {
          start_up_to(started + 1);
        }
      }
      progress_file_end();
      const char* path = e.path.c_str();
      if (job.error) std::rethrow_exception(job.error);
      if (job.serially) {
        // Its reader could not start; the file is opened anew.
        job.stream.reset();
        merger.reset();  // its tables would miss what the serial load adds
        release_moved();
        if (!load_scanned_serially(e, open_scanned(path))) --files;
        merger.emplace(entry_store, MergeInto::process_store);
        continue;
      }
      if (job.not_a_file) {
        print_not_a_file(e.name);
        --files;
        continue;
      }
      if (!job.opened) {
        print_open_failure(path);
        continue;
      }
      print_loading(path, job.gzip);
      LoadPiece* piece = &job.piece;
      if (!merger->merge(std::span<LoadPiece* const>(&piece, 1))) job.end.growth_failed = true;
      // The file before is all in the store now; this one's records move
      // while the next file is merged.
      release_moved();
      moving = &job;
      if (job.end.growth_failed || job.end.fatal) {
        merger->finish();
        stop_all();
      }
      conclude(path, job.gzip, job.end);
    }
  } catch (...) {
    stop_all();
    throw;
  }
  stop_all();
  progress_file_end();
  return files;
}

}  // namespace orvantil
