// Console tables of the records that pass the filter set.
#pragma once
#include <string_view>

#include "store/entry_store.h"

namespace orvantil {

// The listings print on stdout and cannot end the run; they change nothing.

// Prints the heading, the rows of the records that pass the filters in
// store order and a count line ("Einträge gefunden", or "in der Vorschau"
// for a preview), then a notice when no row was printed. limit 0 lists all;
// otherwise at most limit rows.
void show_filtered_entries(int limit);

// Prints the heading and the rows of the passing records that carry at least
// one annotation label, then their count, or a notice when there is none.
void show_annotated_entries();

// The two listings differ only in how the annotation column is aligned.
enum class ListingStyle { filtered, annotated };

// Prints one row of a listing and its line break, with the record's
// annotation text given; the columns are minimum widths, so a long value is
// printed whole and shifts the rest of the row.
void print_listing_row(const LogEntry& e, std::string_view annotation, ListingStyle style);

}  // namespace orvantil
