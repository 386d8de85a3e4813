// The suspicious-pattern pass: labels every record by a fixed rule table.
#pragma once
#include <cstdint>
#include <string_view>

namespace orvantil {

extern int suspicious_patterns_count;  // rule hits of the pass, not records

// Number of labels; label i is bit i of a record's labels (RecordChunks::labels),
// in rule order.
constexpr int LABEL_COUNT = 19;

// Runs the rule table over records 0 .. total_entries - 1 and counts hits.
// Labels already present are kept; the counter is not reset.
void annotate_suspicious_entries();

// The same labels and counts for records first .. end - 1 only, silently:
// a load that hands its records on annotates them run by run, in load
// order. What it learns of the texts is kept while the store lives.
void annotate_records(int first, int end);
// The pass's -v lines for records annotated run by run, in all.
void report_annotation(int records);

// Adds label (0 .. LABEL_COUNT - 1) to record index; an index outside the
// store or an unknown label is ignored. Used by tests.
void annotate_entry(int index, int label);

// Text of label i ("Long Payload", ...); empty for an unknown label. Used by
// tests.
std::string_view label_name(int label);

// Comma-joined labels of a record's label bits, in rule order; empty for 0.
// The view stays valid for the whole run. Safe from any thread.
std::string_view annotation_text(std::uint32_t labels);

}  // namespace orvantil
