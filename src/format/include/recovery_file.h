// The recovery file: the list written to a file of its own when the program
// is ended with records unsaved.
#pragma once

#include <string>

#include "file_ops.h"
#include "list.h"
#include "state_directory.h"

// Writes the records from `first` along Next, in the data-file format, to a
// new file: NAME.save beside the data file `name`, or addrlist.save in the
// current directory when there is none (or NAME.save cannot be made), then
// the same name in the state directory; the first free of NAME.save.1,
// NAME.save.2, ... when that exists. Nothing that exists is replaced or
// truncated, and nothing is taken from the heap. Returns the path written;
// empty, with errno set, when no file could be written (errno, not a
// Failure: this runs when the heap may be gone, on a signal or after an
// allocation failed).
PathText write_recovery_file(const char* name, const address* first, FileOps& ops);

// The newest recovery file that write_recovery_file left beside the data
// file `name` (the state directory's are named by the file's last part
// only, which other files share), when it is newer than the data file and
// the user's own: a regular file with one link, owned by the user, never
// one reached through a link. Empty when there is none.
std::string newer_recovery_file(const std::string& name);
