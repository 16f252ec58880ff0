// The commands that add, show, change and remove one record.
#include <cstring>
#include <utility>

#include "continue_prompt.h"
#include "cursor.h"
#include "editor.h"
#include "keyboard.h"
#include "screens.h"
#include "stdout_stream.h"
#include "text_output.h"
#include "window.h"

const address Dummy{};

address* find(const AddressList& list, std::string_view sfirst, std::string_view slast) {
  address* found = list.find_record(sfirst, slast);
  if (!found) clrscr();
  return found;
}

namespace {

// Links an edited record in again at its place by name and notes whether
// any of its bytes changed; also when the console ends in the middle of the
// walk, so that what was typed is among the unsaved records.
class EditedRecord {
 public:
  EditedRecord(AddressList& list, address& record) : list_(list), record_(record), before_(record) {}
  ~EditedRecord() {
    if (std::memcmp(&record_, &before_, RecordTextBytes) != 0) list_.ListChanged = true;
    list_.store_record(list_.take_record(&record_));
  }
  EditedRecord(const EditedRecord&) = delete;
  EditedRecord& operator=(const EditedRecord&) = delete;

 private:
  AddressList& list_;
  address& record_;
  const address before_;
};

}  // namespace

void edit_record(AddressList& list, address& record) {
  EditedRecord edited(list, record);
  SetCursor(TallCursor);
  walk_fields(record);
  SetCursor(NoCursor);
}

// ---- Add

void enter(AddressList& list) {
  clrscr();
  RecordPtr enteree = list.new_record();
  if (!enteree) {
    clrscr();
    stdout_write("out of memory\n");
    press_cr_to_continue(2);
    return;
  }
  display(Dummy, "Add Record Mode", "Enter a record, press any key to continue", BoxText, BoxBackground);
  SetCursor(TallCursor);
  // An empty first name left downwards, or an empty street left upwards, abandons the Add.
  auto abandon = [](unsigned row, const char* field) { return row == 8 && field[0] == '\0'; };
  if (!walk_fields(*enteree, abandon)) return;
  clrscr();
  list.store_record(std::move(enteree));
  list.ListChanged = true;
}

// ---- The name prompt and the commands that use it

namespace {

constexpr Literal FirstPrompt = "        enter first name:  ";
constexpr Literal LastPrompt = "         enter last name:  ";

struct Names {
  char first[16] = {};
  char last[16] = {};
};

Names name_prompt() {
  Names names;
  clrscr();
  SetCursor(TallCursor);
  gotoxy(2, 1);
  cputs(FirstPrompt);
  edit_field(27, 1, names.first, 15, BoxBackground, BoxText);
  gotoxy(2, 2);
  cputs(LastPrompt);
  edit_field(27, 2, names.last, 15, BoxBackground, BoxText);
  SetCursor(NoCursor);
  return names;
}

address* look_up(const AddressList& list, const Names& names) {
  return find(list, field_text(names.first), field_text(names.last));
}

// A message on the first row of the cleared window, then a wait for any key;
// unlike press_cr_to_continue, whose words are fixed, each message is its own.
void tell(Literal message) {
  gotoxy(2, 1);
  cputs(message);
  getch();
}

}  // namespace

void search(const AddressList& list) {
  address* found = look_up(list, name_prompt());
  clrscr();
  if (!found) return tell("name not found, press <CR> to continue...");
  display(*found, "Display Record Mode", "Press any key to continue...", BoxText, BoxBackground);
}

void edit(AddressList& list) {
  Names names = name_prompt();
  clrscr();
  address* found = look_up(list, names);
  if (!found) return;
  display(*found, "Edit Record Mode", "Change Record - <enter> to continue", BoxText, BoxBackground);
  edit_record(list, *found);
}

void delete_record(AddressList& list) {
  address* found = look_up(list, name_prompt());
  clrscr();
  if (!found) return tell("record not found, press <CR> to continue...");
  SetCursor(TallCursor);
  unsigned answer = display(*found, "Delete Record Mode", "Ok to delete? (Y/N)", BoxText, BoxBackground);
  SetCursor(NoCursor);
  if (answer != 'Y' && answer != 'y') return;
  list.take_record(found);  // given back for the next Add
  list.ListChanged = true;
  clrscr();
  tell("Record deleted");
}
