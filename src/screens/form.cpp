// The record form: its rows, the painter and the field walk.
#include <array>
#include <span>
#include <type_traits>

#include "editor.h"
#include "screens.h"
#include "text_output.h"
#include "window.h"

namespace {

// ---- The form's rows

struct FormRow {
  unsigned row;
  Literal label;
  int painted;  // cells of the box that display paints
};

constexpr FormRow form_fields[] = {
    {6, "first name:  ", 15}, {8, " last name:  ", 15},  {10, "    street:  ", 41}, {12, "      city:  ", 20},
    {14, "     state:  ", 3}, {16, "       zip:  ", 10}, {18, "     phone:  ", 15},
};

constexpr unsigned LabelColumn = 18;
// Each label is 13 characters wide, so the box starts right behind it: 18 + 13 = 31.
constexpr unsigned BoxColumn = 31;

// The record's text fields in the order of the form's rows.
template <typename Record>
auto texts(Record& record) {
  using Char = std::remove_reference_t<decltype(record.FirstName[0])>;
  // The spans point into the record itself, so edits through them change it. Their order must
  // match form_fields, as index_of serves both.
  return std::array<std::span<Char>, 7>{record.FirstName, record.LastName, record.Street, record.City,
                                        record.State,     record.Zip,      record.Phone};
}

// Holds for the even rows 6 to 18 only: row 12 gives 3, the city.
std::size_t index_of(unsigned row) { return (row - 6) / 2; }

int centred(Literal text) { return (80 - static_cast<int>(text.text().size())) / 2; }

}  // namespace

// ---- Painting and walking

unsigned display(const address& RecordBuffer, Literal title, Literal footer, int foreground, int background) {
  int title_column = centred(title);
  int footer_column = centred(footer);
  text_info textinfo;
  gettextinfo(&textinfo);
  for (const FormRow& line : form_fields) {
    gotoxy(LabelColumn, static_cast<int>(line.row));
    cputs(line.label);
  }
  textbackground(background);
  textcolor(foreground);
  auto fields = texts(RecordBuffer);
  for (const FormRow& line : form_fields) {
    gotoxy(BoxColumn, static_cast<int>(line.row));
    std::span<const char> s = fields[index_of(line.row)];
    field(field_text(s.data(), s.size()), line.painted);
  }
  // Back to the colours found on entry, so that title and footer do not take those of the boxes.
  textattr(textinfo.attribute);
  gotoxy(title_column, 3);
  cputs(title);
  gotoxy(footer_column, 21);
  cputs(footer);
  return static_cast<unsigned>(getkey());
}

bool walk_fields(address& record, const StopTest& stop) {
  auto fields = texts(record);
  unsigned row = 6;
  // Row 4, one step above the first field, leads back to row 6; a row past 18 ends the walk.
  while (row >= 4 && row <= 18) {
    if (row == 4) row = 6;
    std::span<char> s = fields[index_of(row)];
    // One byte stays free for the closing zero: State, 3 bytes wide, takes 2 characters.
    auto max = static_cast<unsigned>(s.size() - 1);
    gotoxy(BoxColumn, static_cast<int>(row));
    row = edit_field(BoxColumn, row, s.data(), max, BoxBackground, BoxText);
    // The test gets the row to go to next, not the one edited, and before the loop checks its
    // range. A stopped walk leaves the edits made so far in the record.
    if (stop && stop(row, s.data())) return false;
  }
  return true;
}
