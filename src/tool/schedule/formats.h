// The event table written and read as a schedule text, CSV with a header row, the JSON of
// `cp290 events --json` (read here; written by the tool's own writer, commands/event_json.h),
// and the `.X10` event file. Each is a formatter of the one table; a record that words cannot
// say goes as its raw fields in every format, so nothing is lost.
#pragma once

#include "tool/schedule/resolve.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::schedule {

enum class Format : std::uint8_t { TEXT, CSV, JSON, X10 };

// By the file's name: .X10 (any case), .csv, .json, anything else text.
Format FORMAT_OF_NAME(std::string_view name);
// By the option's word: text, csv, json; none for another.
std::optional<Format> FORMAT_OF_WORD(std::string_view word);

// The schedule text of a table's defined slots, every line with its slot.
std::string TEXT_OF_TABLE(const EventTable& table);
// The resolved schedule, each line as the interface will hold it; sun-relative and
// date-dependent lines say what they came from in a comment.
std::string TEXT_OF_RESOLUTION(const Resolution& resolution, const When& when);

// slot,mode,days,time,units,function,level,raw
std::string CSV_OF_TABLE(const EventTable& table);
// Readers: true and the table, or false with `errors` (line and column where the format has
// them). `name` only names the input in messages.
bool TABLE_OF_CSV(std::string_view text, EventTable& table, std::vector<Error>& errors);
// An array of `cp290 events --json` objects; an object with "raw" (its eight fields) is that
// record, whatever its other keys say.
bool TABLE_OF_JSON(std::string_view text, EventTable& table, std::vector<Error>& errors);
// The whole file must be the 128 records: a short file or bytes past them are refused.
bool TABLE_OF_X10(std::span<const std::uint8_t> bytes, EventTable& table,
                  std::vector<Error>& errors);

} // namespace halvo::schedule
