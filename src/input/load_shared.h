// What the serial and the parallel loader share: the rules they both keep
// and every message about a file, so that both print the same bytes.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "input/line_parser.h"
#include "input/progress.h"
#include "input/skipped_lines.h"
#include "store/entry_store.h"

namespace orvantil {

// How far a gzip stream is decoded past a line that does not parse, to learn
// whether the line is part of damage that zlib has yet to notice.
constexpr std::size_t DAMAGE_REACH = std::size_t{4} << 20;

struct GzipStream;

// What becomes of a line that does not parse.
enum class BadLine {
  fatal,      // the run ends with its message; nothing after it is loaded
  damage,     // part of a gzip stream's damage: skipped, the load goes on
  torn_tail,  // a plain stream's last line without a break: dropped with a warning
};

// The one rule for a line that does not parse, for both loaders. Plain input
// is never read past it (an endless stream must get its error): it is fatal,
// unless it has no break, so the stream ended inside it (a line still being
// written, or cut by a rotation). Damaged gzip data can decode to garbage
// before the decoder notices: there the line is damage when the stream ends
// by a fault less than DAMAGE_REACH bytes after it, which fault_within_reach()
// answers (it may decode that far, so it is asked only for gzip).
template <class FaultWithinReach>
BadLine judge_bad_line(bool gzip, bool has_break, FaultWithinReach&& fault_within_reach) {
  if (!gzip) return has_break ? BadLine::fatal : BadLine::torn_tail;
  return fault_within_reach() ? BadLine::damage : BadLine::fatal;
}

// What the process store does before a line is stored (or judged, when it
// does not parse): it grows as it would record by record, and right after a
// run of records is handed on, their texts may go too. False when the store
// cannot grow: the run is to end with the out-of-memory message.
bool make_room_for_line();

// Up to cap bytes of a file's stream, decoded when gz is given: 0 at its
// end, -1 on a fault. Plain bytes are counted into bytes (the decoder
// counts the compressed ones it takes). Straight from the descriptor, as
// the decoder reads too: a reader thread may still wait in a read when a
// fatal line ends the process, and the exit must find no stdio stream in use.
// as_arrived (from arrives_as_sent) hands on a plain stream's bytes as
// they come.
long read_stream(std::FILE* file, GzipStream* gz, std::atomic<std::uint64_t>& bytes, char* dst,
                 std::size_t cap, bool as_arrived);

// Prints before, the name with its control bytes escaped, then after.
void print_named(const char* before, std::string_view name, const char* after);

// The line that opens a file's load.
void print_loading(const char* path, bool gzip);
// The lines that say a file cannot be opened and why (err is the errno of
// the open); counted for unopened_file_count.
void print_open_failure(const char* path, int err);

// The lines after a file's load: its count, the lines passed over by
// --skip-invalid, then a torn last line (plain input) and the fault that
// ended it, if any.
void print_file_end(const char* path, bool gzip, int records, bool torn_tail, bool damaged,
                    const SkippedLines& skipped = SkippedLines{});

// How the load of one file ended, for the messages printed after it.
struct FileLoadEnd {
  int records = 0;
  bool torn_tail = false;  // a plain file's last line, without a break, did not parse
  bool damaged = false;    // the stream ended by a fault (a read error, gzip damage)
  bool fatal = false;      // a line that does not parse ends the run ...
  LineError error = LineError::none;
  std::string shown;           // ... with this line in its message
  bool growth_failed = false;  // the process store could not grow; its messages are out
  // The last line handed to the parser did not parse: the store has grown
  // for it as for a record, so a merge of the file grows for it too.
  bool ends_with_bad_line = false;
  SkippedLines skipped;  // lines passed over by --skip-invalid
};

// Loads an opened file (which it closes) on the calling thread alone, with
// the messages of load_regular_file or load_gz_file.
void load_opened_serially(const char* path, std::FILE* file, bool gzip);

// Loads an opened file (which it closes) on the calling thread alone into
// store, printing nothing: a fatal line is noted in the result, with the
// records before it stored.
// progress is advanced as the file is read.
FileLoadEnd load_opened_into(const char* path, std::FILE* file, bool gzip, EntryStore& store,
                             FileProgress& progress);

// An entry of a directory scan, in listing order.
struct ScanEntry {
  enum class Kind { plain, gzip, dot, error_log, not_a_file } kind;
  std::string name;         // as listed
  std::string path;         // directory and name
  std::uint64_t bytes = 0;  // size when listed (0 when it could not be examined)
};

// How the open of a file found by a scan ended.
struct ScanOpen {
  enum class Result {
    opened,
    not_a_file,     // no longer a regular file (a FIFO planted since the listing, say)
    no_descriptor,  // the process or the system had no descriptor left (EMFILE, ENFILE)
    failed,         // the file's own fault: gone, unreadable
  };
  Result result = Result::failed;
  std::FILE* file = nullptr;  // when opened; the caller closes it
  int error = 0;              // errno of a failed open
};

// Opens a scanned file without blocking on what it may have become since
// the listing, and only if it is a regular file; what is opened reads in
// blocking mode. Throws std::bad_alloc when memory runs out.
ScanOpen open_scanned(const char* path);

// Loads a scanned file on the calling thread alone as a one-thread scan
// does, from the outcome of its open: the file's messages, a FIFO's
// warning or the open failure. False for an entry that does not count
// among the scan's files (it was not a regular file).
bool load_scanned_serially(const ScanEntry& entry, ScanOpen opened);

// The entries of directory path in listing order, with what each is; false
// when the directory cannot be opened.
bool list_directory(const char* path, std::vector<ScanEntry>* entries);

// The messages of an entry that is passed over (every kind but plain and gzip).
void print_passed_over(const ScanEntry& entry);
// The one for an entry that is not a regular file, by its listed name.
void print_not_a_file(std::string_view name);

}  // namespace orvantil
