/*
 * Runs the main loop, the menu's selection box and the exit sequence with scripted keys, and
 * compares screen, cursor, list and files with what is expected. Screen positions here are
 * absolute, one more in each direction than the window coordinates the program draws with. A run
 * that gives false stopped in a wait for a key, which leaves the screen at that moment open to
 * checks. The menu tests look at the first such wait, the selection tests at the number returned,
 * and the exit tests at whether the program may end and what was written before it does.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "bios_video.h"
#include "cursor.h"
#include "file_fixtures.h"
#include "files.h"
#include "script.h"
#include "shell.h"
#include "window.h"

namespace {

struct MainScreen : ::testing::Test {
  ScriptedConsole con;
  void SetUp() override {
    // No keys are queued, so the main loop stops at its first wait, in the selection box. Its
    // result is not checked, as it cannot return here.
    con.run([&] { addrlist_main(con.book, {}, con.ops); });
  }
};

// Writing the last cell of a screen normally scrolls it up one row. The top border still in row 1
// and the corner in row 25 show that this did not happen.
TEST_F(MainScreen, FrameFillsAllFourCornersWithoutScrolling) {
  EXPECT_EQ(con.row(1), "\xC9" + std::string(78, '\xCD') + "\xBB");
  EXPECT_EQ(con.row(25), "\xC8" + std::string(78, '\xCD') + "\xBC");
  for (int y = 2; y <= 24; ++y) {
    EXPECT_EQ(con.text(1, y, 1), "\xBA") << y;
    EXPECT_EQ(con.text(80, y, 1), "\xBA") << y;
  }
  EXPECT_EQ(con.attr(1, 1), 0x0E);
  EXPECT_EQ(con.attr(80, 25), 0x0E);
}

TEST_F(MainScreen, MenuNumbersWhiteTextsYellow) {
  const std::pair<const char*, const char*> lines[] = {
      {"1", ".  Add A Record"},      {"2", ".  Remove A Record"},     {"3", ".  Write Labels To Disk"},
      {"4", ".  Display A Record"},  {"5", ".  Edit A Record"},       {"6", ".  Save The File"},
      {"7", ".  Retrieve The File"}, {"8", ".  Browse Through List"}, {"9", ".  DOS Shell"},
      {"10", ".  Exit Program"}};
  // The ten entries stand on every second row, 3 to 21. The text follows its number directly, so
  // after "10" it starts one column further right than after the others.
  int row = 3;  // window row 2
  for (auto [number, text] : lines) {
    int width = static_cast<int>(std::strlen(number));
    EXPECT_EQ(con.text(26, row, width), number);
    EXPECT_EQ(con.attr(26, row), 0x0F);
    EXPECT_EQ(con.text(26 + width, row, static_cast<int>(std::strlen(text))), text);
    EXPECT_EQ(con.attr(26 + width, row), 0x0E);
    EXPECT_EQ(con.text(25, row, 1), " ");
    row += 2;
  }
  EXPECT_EQ(con.text(26, 23, 26), "Select Number of Choice:  ");
}

TEST_F(MainScreen, SelectionBoxIsThreeCellsAndTheTallCursorOnItsStart) {
  // The box is edited at window (51,22), which is screen (52,23). It takes two characters and
  // shows one cell more, hence 52 to 54.
  for (int x = 52; x <= 54; ++x) EXPECT_EQ(con.attr(x, 23), 0x7E);
  EXPECT_EQ(con.attr(55, 23), 0x0E);
  EXPECT_EQ(con.backend.cursor_x, 52);
  EXPECT_EQ(con.backend.cursor_y, 23);
  EXPECT_EQ(con.backend.shape, TallCursor);
  EXPECT_EQ(cursor_look(con.backend.shape), CursorLook::Block);
}

struct MenuEntry {
  const char* typed;
  int selection;  // 0: refused
};

// GoogleTest finds this by its name and argument type and uses it to describe the entry in failure
// messages, instead of dumping its bytes.
void PrintTo(const MenuEntry& entry, std::ostream* out) {
  *out << '"' << entry.typed << '"';
  if (entry.selection)
    *out << " is " << entry.selection;
  else
    *out << " is refused";
}

struct MenuSelect : ::testing::TestWithParam<MenuEntry> {};

TEST_P(MenuSelect, AcceptsOneToTenAndRefusesTheRestSilently) {
  ScriptedConsole con;
  con.main_screen();
  con.type(std::string("\"") + GetParam().typed + "\" Enter");
  int selection = 0;
  bool returned = con.run([&] { selection = menu_select(); });
  EXPECT_EQ(con.backend.tones, 0);
  // An accepted number ends menu_select. A refused one sends its loop back into the same box,
  // where the keys run out, so the run gives false.
  if (GetParam().selection) {
    ASSERT_TRUE(returned);
    EXPECT_EQ(selection, GetParam().selection);
    EXPECT_EQ(cursor_shape(), NoCursor);
  } else {
    // Refused: the box is edited again with the same text, cursor at its start.
    ASSERT_FALSE(returned);
    EXPECT_EQ(con.text(52, 23, 3), std::string(GetParam().typed) + std::string(3 - std::strlen(GetParam().typed), ' '));
    EXPECT_EQ(con.backend.cursor_x, 52);
  }
}

// Reading skips blanks, takes one sign and stops at the first other character, so " 7", "+7" and
// "7x" all give 7. Without digits the value is 0, which is refused like -1, 11 and 99.
INSTANTIATE_TEST_SUITE_P(Entries, MenuSelect,
                         ::testing::Values(MenuEntry{"1", 1}, MenuEntry{"5", 5}, MenuEntry{"9", 9}, MenuEntry{"10", 10},
                                           MenuEntry{"01", 1}, MenuEntry{"09", 9}, MenuEntry{" 7", 7},
                                           MenuEntry{"+7", 7}, MenuEntry{"7x", 7}, MenuEntry{"", 0}, MenuEntry{"0", 0},
                                           MenuEntry{"00", 0}, MenuEntry{"11", 0}, MenuEntry{"99", 0},
                                           MenuEntry{"-1", 0}, MenuEntry{"+", 0}, MenuEntry{"x", 0},
                                           MenuEntry{"  ", 0}));

TEST(Menu, ARefusedEntryCanBeMendedInTheSameBox) {
  ScriptedConsole con;
  con.main_screen();
  // The full box refuses the "3", and Enter then refuses 12 as too large. The cursor is back on
  // the start, so Del removes the "1" and leaves "2".
  con.type(R"("12" "3" Enter Del Enter)");
  int selection = 0;
  ASSERT_TRUE(con.run([&] { selection = menu_select(); }));
  EXPECT_EQ(selection, 2);
  EXPECT_EQ(con.backend.tones, 1);  // the full box refused the 3
}

TEST(Exit, WithoutAFileEndsAtOnceOnABlankScreen) {
  // With no file name and an unchanged list the exit asks nothing, so the two digits and one Enter
  // are enough to end the program.
  ScriptedConsole con;
  con.type(R"("10" Enter)");
  int status = -1;
  ASSERT_TRUE(con.run([&] { status = addrlist_main(con.book, {}, con.ops); }));
  EXPECT_EQ(status, 0);
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(con.backend.shown[(y - 1) * 80].ch, ' ');
  // Cells are counted from 0 with 80 to a row, so this is the bottom right corner. The frame there
  // is gone because the window is widened to the full screen before it is cleared.
  EXPECT_EQ(con.backend.shown[24 * 80 + 79], (Cell{' ', 0x07}));
  EXPECT_EQ(con.backend.shape, ModeCursorShape);
  EXPECT_EQ(con.backend.cursor_x, 1);
  EXPECT_EQ(con.backend.cursor_y, 1);
}

// ---- The exit's question and its save

struct ExitCase {
  const char* name;
  const char* file;  // current when the question comes; nullptr: none
  bool changed;
  const char* keys;  // the answer, then the keys of the save
  bool ends;
  const char* saved_as;  // the file that holds the list afterwards; nullptr: nothing saved
};

// A file name or a changed list brings up the question. Esc returns to the menu, y and Y end only
// if the save succeeds, and any other key, Enter and Down included, ends without saving.
const ExitCase exit_cases[] = {
    {"NoFileUnchangedEndsAtOnce", nullptr, false, "", true, nullptr},
    {"NoFileChangedEscape", nullptr, true, "Esc", false, nullptr},
    {"NoFileChangedNo", nullptr, true, R"("n")", true, nullptr},
    {"NoFileChangedEnter", nullptr, true, "Enter", true, nullptr},
    {"NoFileChangedCursorKey", nullptr, true, "Down", true, nullptr},
    {"NoFileChangedYesSaves", nullptr, true, R"("y" "new.dat" Enter Enter)", true, "new.dat"},
    {"NoFileChangedUpperYesSaves", nullptr, true, R"("Y" "new.dat" Enter Enter)", true, "new.dat"},
    {"NoFileChangedYesSaveFails", nullptr, true, R"("y" "no/new.dat" Enter Enter)", false, nullptr},
    {"NoFileChangedYesEmptyName", nullptr, true, R"("y" Enter Enter)", false, nullptr},
    {"FileUnchangedNo", "a.dat", false, R"("n")", true, nullptr},
    {"FileUnchangedEscape", "a.dat", false, "Esc", false, nullptr},
    {"FileChangedNo", "a.dat", true, R"("N")", true, nullptr},
    {"FileChangedEscape", "a.dat", true, "Esc", false, nullptr},
    {"FileChangedYesSaves", "a.dat", true, R"("y" Enter)", true, "a.dat"},
    {"FileUnchangedYesSaves", "a.dat", false, R"("Y" Enter)", true, "a.dat"},
    {"FileChangedYesSaveFails", "no/a.dat", true, R"("y" Enter)", false, nullptr},
    {"FileUnchangedYesSaveFails", "no/a.dat", false, R"("y" Enter)", false, nullptr},
};

// The parameter's printed form also serves as the test's name below, so case names must be unique
// and free of blanks and punctuation.
void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

struct ExitPaths : ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitPaths, EndOnlyWhenNothingIsLostOrTheUserSaysSo) {
  const ExitCase& c = GetParam();
  ScriptedConsole con;
  TempDir dir{true};
  con.main_screen();
  const address smith = make_address("John", "Smith");
  // The file starts with Ann and the list later holds John, so the file's content alone tells
  // whether a save took place.
  const std::string earlier = file_image(make_address("Ann", "Adams"));
  write_file("a.dat", earlier);
  if (c.file) {
    con.book.FileName = c.file;
    con.type("Enter");
    con.run([&] { open_file(con.book, con.ops); });  // a.dat read: the save asks nothing
    // Set once more so that the exit meets exactly this name, whatever the opening left there.
    con.book.FileName = c.file;
  }
  make_list(con.book, {smith});
  // Comes after the list is built, so that the case alone decides the flag the exit looks at.
  con.book.ListChanged = c.changed;
  con.type(c.keys);
  bool ends = false;
  ASSERT_TRUE(con.run([&] { ends = exit_sequence(con.book, con.ops); }));
  EXPECT_EQ(con.backend.keys_left(), 0u);
  EXPECT_EQ(ends, c.ends);
  std::string_view saved_as = c.saved_as ? c.saved_as : "";
  EXPECT_EQ(read_file("a.dat"), saved_as == "a.dat" ? file_image(smith) : earlier);
  if (saved_as == "new.dat") {
    EXPECT_EQ(read_file("new.dat"), file_image(smith));
  }
  EXPECT_EQ(dir.entries().size(), saved_as == "new.dat" ? 2u : 1u);
  // Only a successful save clears the flag. After a refusal, Esc or a failed save the list still
  // counts as changed.
  EXPECT_EQ(con.book.ListChanged, c.changed && !c.saved_as);
  EXPECT_EQ(list_texts(con.book), std::vector{text_bytes(smith)});
  if (!c.ends) {
    text_info now;
    gettextinfo(&now);
    EXPECT_EQ(now.attribute, 0x0E);  // back to the menu in yellow on black
  }
  if (c.file && !c.ends) {
    EXPECT_EQ(con.book.FileName, c.file);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitPaths, ::testing::ValuesIn(exit_cases),
                         [](const auto& test) { return ::testing::PrintToString(test.param); });

TEST(Exit, WithoutAFileUnsavedRecordsAreAskedAbout) {
  ScriptedConsole con;
  con.main_screen();
  make_list(con.book, {make_address("John", "Smith")});
  con.book.ListChanged = true;
  // The keys run out at the question, so its text and colours can be read before any answer.
  EXPECT_FALSE(con.run([&] { exit_sequence(con.book, con.ops); }));
  EXPECT_EQ(con.text(3, 2, 47), "Records not saved.  Save before exiting? (Y/N) ");
  EXPECT_EQ(con.attr(3, 2), 0x0E);
  EXPECT_EQ(con.text(3, 3, 35), "(Press ESCAPE to return to program)");
  EXPECT_EQ(con.text(3, 4, 50), "WARNING -- Current data will be lost if not saved!");
  EXPECT_EQ(con.attr(3, 4), 0x8F);

  // The sequence starts over and the "y" leads into Save, which waits for a file name because the
  // list has none.
  con.type(R"("y")");
  EXPECT_FALSE(con.run([&] { exit_sequence(con.book, con.ops); }));
  EXPECT_EQ(con.text(3, 2, 21), "Enter name of file:  ");  // the Save command's own prompt
  EXPECT_EQ(con.attr(3, 3), 0x0E);                         // the warning cleared, yellow on black
  EXPECT_EQ(con.backend.shape, TallCursor);
}

}  // namespace
