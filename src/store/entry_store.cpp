#include "store/entry_store.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace orvantil {

TextPool ip_texts, method_texts, url_texts, referrer_texts, user_agent_texts, source_texts,
    parsed_at_texts;
EntryStore all_entries;
int max_entries = 0;
int total_entries = 0;
int flag_verbose = 0;

namespace {
EndHandler end_handler = nullptr;
}

void set_end_handler(EndHandler handler) { end_handler = handler; }

void end_process(int status) {
  std::fflush(stdout);
  if (end_handler) end_handler(status);
  std::exit(status);
}

bool EntryStore::reserve(std::size_t n) {
  try {
    while ((chunks_.size() << kShift) < n) {
      chunks_.emplace_back(new LogEntry[std::size_t{1} << kShift]);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void EntryStore::release() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  exists_ = false;
}

namespace {
void release_texts() {
  for (TextPool* pool : {&ip_texts, &method_texts, &url_texts, &referrer_texts, &user_agent_texts,
                         &source_texts, &parsed_at_texts}) {
    pool->clear();
  }
}
}  // namespace

void debug_printf(const char* fmt, ...) {
  if (!flag_verbose) return;
  va_list args;
  va_start(args, fmt);
  std::vprintf(fmt, args);
  va_end(args);
}

void allocate_initial_memory() {
  if (!all_entries.reserve(INITIAL_CAPACITY)) {
    std::printf("ERROR: Konnte %d Einträge nicht allozieren, ..\n", INITIAL_CAPACITY);
    std::printf("ERROR: %lu Bytes\n", INITIAL_CAPACITY * RECORD_BYTES);
    end_process(1);
  }
  all_entries.create();
  max_entries = INITIAL_CAPACITY;
  total_entries = 0;
}

void mem_expand_dynamically() {
  if (total_entries < max_entries) return;
  int old_capacity = max_entries;
  const double factor = 1.1;
  max_entries = static_cast<int>(old_capacity * factor);
  debug_printf("DEBUG: Dynamische Speichererweiterung von %d auf %d Einträge um Faktor %f\n",
               old_capacity, max_entries, factor);
  unsigned long bytes = static_cast<unsigned long>(max_entries) * RECORD_BYTES;
  if (!all_entries.reserve(static_cast<std::size_t>(max_entries))) {
    std::printf("ERROR: Speicher konnte nicht auf %d Einträge erweitert werden, ..\n", max_entries);
    std::printf("ERROR: Benötigter Speicher: %lu Bytes\n", bytes);
    cleanup_and_exit();
  }
  debug_printf("DEBUG: Speicher erfolgreich erweitert auf %lu Bytes\n", bytes);
}

void cleanup_memory() {
  if (all_entries.exists()) {
    // Printed at every end, verbose or not: users read the figure as the
    // run's closing line.
    std::printf("\nDEBUG: %lu Bytes Speicher werden freigegeben\n",
                static_cast<unsigned long>(max_entries) * RECORD_BYTES);
    all_entries.release();
    release_texts();
  }
  max_entries = 0;
  total_entries = 0;
}

void cleanup_and_exit() {
  debug_printf("DEBUG: Programmende. Speicher wird freigegeben und mit NULL überschrieben.\n");
  cleanup_memory();
  end_process(1);
}

}  // namespace orvantil
