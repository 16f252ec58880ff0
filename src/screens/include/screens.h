// The record form and the commands that show, change and page through records.
#pragma once

#include <functional>
#include <string_view>

#include "list.h"
#include "text_output.h"

// The blank record the Add form shows; never in the list.
extern const address Dummy;

// display paints the form and also reads a key: the form for `RecordBuffer`
// with `title` and `footer`, its boxes in the given colours (text first, then
// background); returns the key code of the next keystroke.
unsigned display(const address& RecordBuffer, Literal title, Literal footer, int foreground, int background);

// Asked after every field edit with the row returned and the field edited;
// when it holds, the walk stops.
using StopTest = std::function<bool(unsigned row, const char* field)>;
// Edits the seven fields in turn; false when the stop test ended the walk.
bool walk_fields(address& record, const StopTest& stop = nullptr);
// Walks the fields of a record of `list` with the typing cursor, then links
// it in again at its place by name.
void edit_record(AddressList& list, address& record);

// find looks a record up by name and also clears the window when none matches.
address* find(const AddressList& list, std::string_view sfirst, std::string_view slast);

void enter(AddressList& list);          // 1: Add A Record (enter adds one)
void delete_record(AddressList& list);  // 2: Remove A Record
void search(const AddressList& list);   // 4: Display A Record (search shows one)
void edit(AddressList& list);           // 5: Edit A Record
void browse(AddressList& list);         // 8: Browse Through List
