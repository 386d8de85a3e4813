// The suspicious-pattern pass: labels every record by a fixed rule table.
#pragma once
#include <cstdint>
#include <string_view>

namespace orvantil {

extern int suspicious_patterns_count;  // rule hits of the pass, not records

// Runs the rule table over records 0 .. total_entries - 1 and counts hits.
void annotate_suspicious_entries();

// Comma-joined labels of a record's label bits, in rule order; empty for 0.
std::string_view annotation_text(std::uint32_t labels);

}  // namespace orvantil
