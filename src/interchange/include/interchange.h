// Addresses in and out: a data file's records written as vCard or CSV, and
// contacts in those formats added to a data file. Needs no console.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address_book.h"
#include "card.h"
#include "file_ops.h"
#include "list.h"

enum class Interchange { VCard, Csv };

// The format called `name` on the command line: "vcard" or "csv".
std::optional<Interchange> interchange_named(std::string_view name);

// Writes the records from `first` along Next to `to` in the format, each
// card with its UID (from `lookup` where it gives one). False when a write
// failed.
bool export_records(Interchange format, const address* first, std::FILE* to, const UidLookup* lookup = nullptr);

// Writes the records of the data file `path`, in its order, to `to`. Returns
// the exit status; the lines for standard error are appended to `messages`.
// `lookup`, when given, names the UIDs it knows.
int export_file(Interchange format, const std::string& path, std::FILE* to, std::string& messages, FileOps& ops,
                const UidLookup* lookup = nullptr);

// Writes, as CSV under one header, the records of the data files `paths`,
// one of whose fields holds `text` (UTF-8), without regard to case or
// accents; each row after its file's name and ':' when there are two files
// or more. A file that cannot be read is reported and the next one read.
// Returns the exit status as grep's: 0 when any was found, 1 when none, 2
// when a file could not be read or the output not written; the lines for
// standard error are appended to `messages`.
int find_in_files(std::string_view text, const std::vector<std::string>& paths, std::FILE* to, std::string& messages,
                  FileOps& ops);
// Adds the contacts in `input` to the data file `path`, made when missing,
// each where Add would have put it, and saves the file (read_book,
// store_records and save_book, with no console). Nothing is written
// unless the whole input was read. Returns the exit status; the lines for
// standard error are appended to `messages`. While another writer holds
// the file, the import waits, and calls `waiting` once first.
int import_file(Interchange format, std::string_view input, const std::string& path, std::string& messages,
                FileOps& ops, const std::function<void()>& waiting = {});

