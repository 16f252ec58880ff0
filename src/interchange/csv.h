// CSV: records written as rows under this program's header, a cell quoted
// where it needs to be; rows read under this program's, Google's or
// Outlook's column names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contact.h"
#include "list.h"

// Room for the longest header or row, and 16 bytes that runs of plain bytes
// may be written past its end.
inline constexpr std::size_t CsvRowMostBytes = RecordTextBytes * 3 + 48;
// Writes the header row with its CRLF at `at`, which has room for
// CsvRowMostBytes; returns its end.
char* put_csv_header(char* at);
// Writes the row of `record` at `at`, which has room for CsvRowMostBytes;
// returns its end.
char* put_csv_row(const address& record, char* at);

// The contact of each row of `input` under its header, given to `sink` row
// by row; `ignored` gets the header's names that match no field. An error
// when the input is malformed or its header names no column this program
// knows, nor one of e-mail addresses, and then those given so far are to be
// dropped.
std::optional<Failure> read_csv(std::string_view input, ContactSink& sink, std::vector<std::string>& ignored);
