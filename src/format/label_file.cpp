// The label text of a record, and the label file.
#include "label_file.h"

#include <cerrno>
#include <new>
#include <string_view>

#include "replacement_file.h"

// Turns each record into a block of CR LF text, which save_labels writes along the Next chain
// before a single commit at the end.
std::string label_text(const address& record) {
  const std::string_view pieces[] = {field_text(record.FirstName), " ",   field_text(record.LastName), "\n",
                                     field_text(record.Street),    "\n",  field_text(record.City),     ", ",
                                     field_text(record.State),     "   ", field_text(record.Zip),      "\n\n"};
  std::string text;
  // The separators take 14 bytes, their four carriage returns included; further line feeds in
  // fields can use the rest.
  text.reserve(RecordTextBytes + 32);
  for (std::string_view piece : pieces)
    for (char ch : piece) {
      if (ch == '\n') text += '\r';  // a line feed in a field too
      text += ch;
    }
  return text;
}

SaveOutcome save_labels(const std::string& path, const address* first, FileOps& ops) {
  try {
    ReplacementFile file(path, ops);
    for (const address* record = first; record; record = record->Next) file.write(label_text(*record));
    return file.commit();
  } catch (const std::bad_alloc&) {  // a label's text could not be made
    return {SaveResult::Failed, system_failure("cannot save file", path, ENOMEM)};
  }
}
