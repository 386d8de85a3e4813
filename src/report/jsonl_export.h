// The timeline as JSON lines (--jsonl): one object per record that passes
// the filters, with the CSV's columns as keys, for Timesketch's JSONL
// import, which keeps every value (its CSV import drops cells such as
// "null", "NaN" or empty ones).
#pragma once
#include <string>
#include <string_view>

namespace orvantil {

struct ExportKind;

// NAME.jsonl, written with the messages and rules of export_filtered_entries.
const ExportKind& jsonl_export();

// text as the inside of a JSON string: quote, backslash and control bytes
// escaped, valid UTF-8 kept; a byte that is no part of valid UTF-8 becomes
// \udcXX (XX the byte), the lone surrogate by which Python's
// surrogateescape gives it back, so that every byte survives. Used by tests.
void append_json_text(std::string_view text, std::string* out);

}  // namespace orvantil
