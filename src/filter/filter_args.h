// Command-line filter arguments ("--status=200,!404") into the filter set.
#pragma once
#include <string_view>

namespace orvantil {

// 1 when the argument named a known category, whatever became of its items;
// 0 otherwise. Reports every refused item or argument on stdout.
int parse_filter_argument(const char* argument);

// Splits a value list at commas and hands each non-empty item, its leading
// blanks and "!" removed, to the handler of keyword ("status", "ip", ...).
void parse_filter_values(std::string_view values, std::string_view keyword);

// Item handlers: each appends one filter (or sets the annotated filter) or
// prints one message and changes nothing. item is never empty.
void add_parsed_status_filter(std::string_view item, int mode);
void add_parsed_ip_filter(std::string_view item, int mode);
void add_parsed_method_filter(std::string_view item, int mode);
void add_parsed_useragent_filter(std::string_view item, int mode);
void add_parsed_url_filter(std::string_view item, int mode);
void add_parsed_timerange_filter(std::string_view item, int mode);
void add_parsed_annotated_filter(std::string_view item, int mode);
void add_parsed_annotation_filter(std::string_view item, int mode);

}  // namespace orvantil
