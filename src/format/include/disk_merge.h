// What a save keeps of a data file that another writer (an import, a sync,
// another instance) has replaced since the book read it.
#pragma once

#include "address_book.h"
#include "file_ops.h"

enum class MergeResult {
  Merged,
  // The file on disk is not a later form of the one read: another file put
  // in its place, one rewritten in place, one ending in a part record or
  // one that cannot be read. The caller asks, or leaves it alone.
  NotMergeable,
  OutOfMemory,
};

// Brings into the book's list, record by record, what changed between its
// known file as it was read (or last written) and the file open at `disk`,
// which is what its name holds now: records added there are added, records
// removed there and unchanged here are removed, records changed there and
// unchanged here take the new bytes, and an id given there to a record
// that had none is given to it here too. A record changed on both sides
// keeps the fields changed here and takes the others' changes from there;
// one removed on one side and changed on the other is kept, as changed.
// Records are told apart by their ids, and those without one by their
// bytes. On Merged the list is marked changed and `disk` is the book's
// known file; on any other result the book is as it was.
MergeResult merge_disk_changes(AddressBook& book, int disk, FileOps& ops);
