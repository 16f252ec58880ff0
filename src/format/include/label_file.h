// The label file: one mailing label a record.
#pragma once

#include <string>

#include "file_ops.h"
#include "list.h"
#include "replacement_file.h"

// One mailing label as it stands in "label.txt": first name, a space, last
// name; street; city, comma, space, state, three spaces, zip; an empty line;
// every line feed written as CR LF. The phone is not part of it.
std::string label_text(const address& record);
// Writes the labels of the records from `first` along Next as `path`, as
// save_records writes records; running out of memory fails as any other step.
SaveOutcome save_labels(const std::string& path, const address* first, FileOps& ops);
