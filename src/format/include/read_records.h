// Reading the data file's records.
#pragma once

#include <sys/stat.h>

#include <string>

#include "failure.h"
#include "file_ops.h"
#include "list.h"

enum class ReadResult { Loaded, CannotOpen, NotRegular, ReadFailed, OutOfMemory };
// What a read did. On any result but Loaded, `failure` says why: "cannot
// read file", the file, the reason ("not a regular file", "out of memory",
// the system's text), and as its code the errno of the call that failed
// (ENOMEM when memory ran out, 0 for a file that is not regular).
struct ReadOutcome {
  ReadResult result = ReadResult::Loaded;
  Failure failure;
  bool operator==(ReadResult other) const { return result == other; }
};
// What a load saw of the file: its status when it was opened, and whether
// the bytes of a part record were left over at its end.
struct ReadReport {
  struct stat opened {};
  bool part_record = false;
};
// Appends every whole record of the file to `chain` in file order; a trailing
// part record is ignored. Only a regular file (or a link to one, which the
// shared-directory rule allows at every part of the path) is read;
// anything else is NotRegular. On any result but Loaded the chain holds
// only the records read before the failure. `report`, when given, receives
// what the load saw of the file.
ReadOutcome read_records(const std::string& path, RecordChain& chain, FileOps& ops, ReadReport* report = nullptr);
// The same from the file open at `fd`, read from its first byte; the
// descriptor stays open. A failure names no file.
ReadOutcome read_records_from(int fd, RecordChain& chain, FileOps& ops, ReadReport* report = nullptr);
