// Command-line filter arguments ("--status=200,!404") into the filter set.
#pragma once
#include <string_view>

namespace orvantil {

// Nothing here can end the run; every refusal is one message on stdout and
// the run goes on. "DEBUG: " lines for accepted items appear only after -v.
// Items are copied into the filter set; no view is kept.

// Reads one "--NAME=VALUES" argument into the filter set. Returns 1 when
// NAME contains a category keyword, whatever became of the items; 0 for an
// argument that does not begin with "--" (silently), has no "=" or names
// no category (each with a WARNING).
int parse_filter_argument(const char* argument);

// Splits a value list at commas and hands each non-empty item, its leading
// blanks and "!" removed, to the handler of keyword ("status", "ip", ...);
// an unknown keyword does nothing. Prints only through the handlers.
void parse_filter_values(std::string_view values, std::string_view keyword);

// Item handlers: each appends one filter (or sets the annotated filter), or
// changes nothing and prints one WARNING or ERROR line. item is never empty.
void add_parsed_status_filter(std::string_view item, int mode);
void add_parsed_ip_filter(std::string_view item, int mode);
void add_parsed_method_filter(std::string_view item, int mode);
void add_parsed_useragent_filter(std::string_view item, int mode);
void add_parsed_url_filter(std::string_view item, int mode);
void add_parsed_timerange_filter(std::string_view item, int mode);
void add_parsed_annotated_filter(std::string_view item, int mode);
void add_parsed_annotation_filter(std::string_view item, int mode);

}  // namespace orvantil
