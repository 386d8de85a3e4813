// Console tables of the records that pass the filter set.
#pragma once
#include <string_view>

#include "store/entry_store.h"

namespace orvantil {

// Rows passing the filters in store order; limit 0 lists all, otherwise it
// is a preview of at most limit rows.
void show_filtered_entries(int limit);

// Rows passing the filters that carry at least one annotation label.
void show_annotated_entries();

// The two listings differ only in how the annotation column is aligned.
enum class ListingStyle { filtered, annotated };

// One row of a listing, with the record's annotation text given.
void print_listing_row(const LogEntry& e, std::string_view annotation, ListingStyle style);

}  // namespace orvantil
