#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "script.h"
#include "window.h"

namespace {

constexpr unsigned Col = 10, Row = 5;

struct EditCase {
  const char* start;
  unsigned max;
  const char* script;
  const char* text;  // the buffer afterwards
  int cursor;        // cursor offset from the box's first cell when the keys ran out
  int tones;
};

std::ostream& operator<<(std::ostream& out, const EditCase& c) { return out << '\'' << c.start << "' + " << c.script; }

struct EditorTable : ::testing::TestWithParam<EditCase> {};

TEST_P(EditorTable, KeysGiveTextCursorAndTone) {
  const EditCase& c = GetParam();
  ScriptedConsole con;
  con.type(c.script);
  char s[64] = {};
  std::snprintf(s, sizeof s, "%s", c.start);
  con.run([&] { edit_field(Col, Row, s, c.max, 7, 14); });
  EXPECT_STREQ(s, c.text);
  EXPECT_EQ(con.x() - static_cast<int>(Col), c.cursor);
  EXPECT_EQ(con.y(), static_cast<int>(Row));
  EXPECT_EQ(con.backend.tones, c.tones);
  // The box shows the text, then blanks, all in the box colours.
  std::string shown = con.text(Col, Row, static_cast<int>(c.max) + 1);
  EXPECT_EQ(shown, std::string(c.text) + std::string(c.max + 1 - std::strlen(c.text), ' '));
  for (unsigned k = 0; k <= c.max; ++k) EXPECT_EQ(con.attr(static_cast<int>(Col + k), Row), 0x7E);
  EXPECT_EQ(con.attr(static_cast<int>(Col + c.max + 1), Row), 0x07);
}

INSTANTIATE_TEST_SUITE_P(
    Editing, EditorTable,
    ::testing::Values(
        // Empty text: every move and deletion is refused, a character goes in.
        EditCase{"", 5, "Left Right Backspace Del CtrlLeft CtrlRight", "", 0, 6},
        EditCase{"", 5, "Home End Esc", "", 0, 0}, EditCase{"", 5, R"("a")", "a", 1, 0},
        // A full text refuses characters wherever the cursor is, until one goes.
        EditCase{"abcde", 5, R"("x" End "y" Backspace "z")", "abcdz", 5, 2}, EditCase{"", 2, R"("123")", "12", 2, 1},
        // After the last character.
        EditCase{"abc", 5, "End Right Del CtrlRight", "abc", 3, 3}, EditCase{"abc", 5, "End Backspace", "ab", 2, 0},
        EditCase{"abc", 5, R"(End "d")", "abcd", 4, 0},
        // On the first cell.
        EditCase{"abc", 5, "Left Backspace CtrlLeft", "abc", 0, 3}, EditCase{"abc", 5, "Del", "bc", 0, 0},
        // Inserting in the middle keeps the cursor on the same character.
        EditCase{"abd", 5, R"(Right Right "c")", "abcd", 3, 0},
        // Esc only goes to the first cell.
        EditCase{"abc", 5, "End Esc", "abc", 0, 0}, EditCase{"abc", 5, "End Left Home", "abc", 0, 0},
        // Keys the editor does not know change nothing, silently: Tab (9),
        // Ins (338), F1 (315) among them.
        EditCase{"abc", 5, "9 338 F10 127 255 1 315", "abc", 0, 0},
        // cp437's letters go in as ASCII's do; a character cp437 lacks rings.
        EditCase{"", 5, R"("éüß")", "\x82\x81\xE1", 3, 0}, EditCase{"", 5, "128 254", "\x80\xFE", 2, 0},
        EditCase{"ab", 5, R"(Right "€" "Ł" "😀")", "ab", 1, 3}, EditCase{"abcde", 5, R"("é")", "abcde", 0, 1},
        // Word moves.
        EditCase{"1 Main St", 20, "End CtrlLeft", "1 Main St", 7, 0},
        EditCase{"1 Main St", 20, "End CtrlLeft CtrlLeft", "1 Main St", 2, 0},
        EditCase{"1 Main St", 20, "End CtrlLeft CtrlLeft CtrlLeft CtrlLeft", "1 Main St", 0, 1},
        EditCase{"1 Main St", 20, "CtrlRight", "1 Main St", 2, 0},
        EditCase{"1 Main St", 20, "CtrlRight CtrlRight", "1 Main St", 7, 0},
        EditCase{"1 Main St", 20, "CtrlRight CtrlRight CtrlRight CtrlRight", "1 Main St", 9, 1},
        EditCase{"ab   cd", 20, "End CtrlLeft", "ab   cd", 5, 0},
        EditCase{"ab   cd", 20, "End CtrlLeft CtrlLeft", "ab   cd", 4, 0},
        EditCase{"ab   cd", 20, "End CtrlLeft CtrlLeft CtrlLeft", "ab   cd", 3, 0},
        EditCase{"ab   cd", 20, "End CtrlLeft CtrlLeft CtrlLeft CtrlLeft", "ab   cd", 0, 0},
        EditCase{"ab   cd", 20, "CtrlRight", "ab   cd", 3, 0},
        EditCase{"ab   cd", 20, "CtrlRight CtrlRight CtrlRight", "ab   cd", 5, 0},
        EditCase{"ab   cd", 20, "CtrlRight CtrlRight CtrlRight CtrlRight", "ab   cd", 7, 0},
        EditCase{"abcdef", 20, "Right Right Right CtrlLeft", "abcdef", 0, 0},
        EditCase{"abcdef", 20, "Right CtrlRight", "abcdef", 6, 0},
        EditCase{"ab cd", 20, "Right CtrlLeft", "ab cd", 0, 0}, EditCase{" ab", 20, "End CtrlLeft", " ab", 0, 0},
        EditCase{" ab", 20, "CtrlRight", " ab", 1, 0}));

struct EndingCase {
  int key;
  unsigned row;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << key_name(c.key) << " gives row " << c.row; }

struct EditorEnding : ::testing::TestWithParam<EndingCase> {};

TEST_P(EditorEnding, ReturnsTheNextRowAndTheCallersAttribute) {
  ScriptedConsole con;
  textattr(0x1E);
  con.backend.add_keys({'x', Key::Left, GetParam().key});
  char s[8] = "ab";
  unsigned row = 0;
  ASSERT_TRUE(con.run([&] { row = edit_field(Col, Row, s, 5, 7, 14); }));
  EXPECT_EQ(row, GetParam().row);
  EXPECT_STREQ(s, "xab");
  text_info info;
  gettextinfo(&info);
  EXPECT_EQ(info.attribute, 0x1E);
  EXPECT_EQ(con.x(), static_cast<int>(Col));  // the cursor stays where it was
}

INSTANTIATE_TEST_SUITE_P(Keys, EditorEnding,
                         ::testing::Values(EndingCase{Key::Enter, Row + 2}, EndingCase{Key::Down, Row + 2},
                                           EndingCase{Key::PgDn, Row + 2}, EndingCase{Key::Up, Row - 2},
                                           EndingCase{Key::PgUp, Row - 2}));

TEST(Editor, DeletionBlanksTheFreedCellInTheBoxColours) {
  ScriptedConsole con;
  con.type("Del");
  char s[8] = "abc";
  con.run([&] { edit_field(Col, Row, s, 5, 7, 14); });
  EXPECT_EQ(con.text(Col, Row, 4), "bc  ");
  EXPECT_EQ(con.attr(Col + 2, Row), 0x7E);
}

TEST(Editor, NeverWritesPastItsMaximum) {
  ScriptedConsole con;
  con.type(R"("abcdefgh" Home Del "xy")");
  char s[5] = {'a', 'b', 'c', 'd', '!'};  // a foreign text with no zero byte
  con.run([&] { edit_field(Col, Row, s, 4, 7, 14); });
  EXPECT_EQ(std::string(s, 5), std::string("xbcd\0", 5));
}

TEST(Keys, GetkeyGivesCharactersOrTwoHundredFiftySixPlusTheScanCode) {
  ScriptedConsole con;
  con.backend.add_keys({'a', Key::F10, Key::CtrlLeft, 255});
  EXPECT_EQ(getkey(), 'a');
  EXPECT_EQ(getkey(), 324);
  EXPECT_EQ(getkey(), 371);
  EXPECT_EQ(getkey(), 255);
}

}  // namespace
