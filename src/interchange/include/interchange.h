// Addresses in and out: a data file's records written as vCard or CSV, and
// contacts in those formats added to a data file. Needs no console.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address_book.h"
#include "card.h"
#include "failure.h"
#include "file_ops.h"
#include "list.h"

enum class Interchange { VCard, Csv };

// The format called `name` on the command line: "vcard" or "csv".
std::optional<Interchange> interchange_named(std::string_view name);

// Writes the records from `first` along Next to `to` in the format, each
// card with its UID (from `lookup` where it gives one). False when a write
// failed.
bool export_records(Interchange format, const address* first, std::FILE* to, const UidLookup* lookup = nullptr);

// What an export, a find or an import did, for the program to say on
// standard error, the notes before the failures, each in the order met.
struct Conversion {
  std::vector<std::string> notes;  // what it did, and what it read otherwise than written
  std::vector<Failure> failures;   // what went wrong; none when all went as asked
  bool found = false;              // a find only: a record held the text
};

// Writes the records of the data file `path`, in its order, to `to`; a file
// that cannot be read, a write that fails and a part record left out are
// failures. `lookup`, when given, names the UIDs it knows.
Conversion export_file(Interchange format, const std::string& path, std::FILE* to, FileOps& ops,
                       const UidLookup* lookup = nullptr);

// Writes, as CSV under one header, the records of the data files `paths`,
// one of whose fields holds `text` (UTF-8), without regard to case or
// accents; each row after its file's name and ':' when there are two files
// or more. A file that cannot be read is a failure, and the next one is
// read; a write that fails ends it.
Conversion find_in_files(std::string_view text, const std::vector<std::string>& paths, std::FILE* to, FileOps& ops);

// Adds the contacts in `input` to the data file `path`, made when missing,
// each where Add would have put it, and saves the file (read_book,
// store_records and save_book, with no console). Nothing is written
// unless the whole input was read: else the one failure says why. While
// another writer holds the file, the import waits, and calls `waiting`
// once first.
Conversion import_file(Interchange format, std::string_view input, const std::string& path, FileOps& ops,
                       const std::function<void()>& waiting = {});
