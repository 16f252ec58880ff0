#include <gtest/gtest.h>

#include "console_lifetime.h"
#include "keyboard.h"
#include "script.h"
#include "stdout_stream.h"
#include "text_output.h"
#include "window.h"

namespace {

struct ConsoleTest : ::testing::Test {
  ScriptedConsole con;
};

TEST_F(ConsoleTest, StartsBlankInLightGreyWithTheWholeScreen) {
  text_info info;
  gettextinfo(&info);
  EXPECT_EQ(info.attribute, 0x07);
  EXPECT_EQ(info.winleft, 1);
  EXPECT_EQ(info.winbottom, 25);
  EXPECT_EQ(con.attr(80, 25), 0x07);
  EXPECT_EQ(con.row(25), std::string(80, ' '));
}

// What start-up noted is part of the console: a fresh one has noted nothing.
TEST(Console, StartStateIsMadeAfreshWithTheConsole) {
  {
    ScriptedConsole first;
    textattr(0x1E);
    gettextinfo(&start_state().textinfo);
    start_state().OldCursor = 0x0607;
  }
  ScriptedConsole second;
  EXPECT_EQ(start_state().textinfo.attribute, 0);
  EXPECT_EQ(start_state().textinfo.winright, 0);
  EXPECT_EQ(start_state().OldCursor, 0);
}

TEST_F(ConsoleTest, ColourArithmetic) {
  textattr(0xF1);
  textcolor(14);
  EXPECT_EQ(con.backend.shape, ModeCursorShape);
  text_info info;
  gettextinfo(&info);
  EXPECT_EQ(info.attribute, 0x7E);  // blink and old foreground gone, background kept
  textbackground(0x0F);
  gettextinfo(&info);
  EXPECT_EQ(info.attribute, 0x7E);  // only three background bits
  textcolor(0x8F);
  gettextinfo(&info);
  EXPECT_EQ(info.attribute, 0xFF);
}

TEST_F(ConsoleTest, WindowAndGotoxyIgnoreWhatDoesNotFit) {
  window(2, 2, 79, 24);
  for (auto [l, t, r, b] : {std::array{0, 1, 10, 10}, {1, 1, 81, 10}, {5, 5, 4, 10}, {1, 5, 10, 4}, {1, 1, 80, 26}}) {
    window(l, t, r, b);
    text_info info;
    gettextinfo(&info);
    EXPECT_EQ(info.winleft, 2);
    EXPECT_EQ(info.winbottom, 24);
  }
  gotoxy(78, 23);
  EXPECT_EQ(con.x(), 78);
  gotoxy(79, 1);
  gotoxy(1, 24);
  gotoxy(0, 3);
  EXPECT_EQ(con.x(), 78);
  EXPECT_EQ(con.y(), 23);
}

TEST_F(ConsoleTest, CputsControlCharactersWrapAndScrollInsideTheWindow) {
  window(11, 3, 20, 5);  // 10 columns, 3 rows
  textattr(0x1E);
  clrscr();
  cputs("ab\ncd\rX\bY\t");
  EXPECT_EQ(con.text(11, 3, 4), "ab  ");
  EXPECT_EQ(con.text(11, 4, 5), "Y\tcd ");  // line feed keeps the column; tab is a glyph
  EXPECT_EQ(con.x(), 3);
  cputs("\a");
  EXPECT_EQ(con.backend.tones, 1);
  gotoxy(9, 1);
  cputs("0123456789ABCDEFGHIJKL");  // wraps at the window's edge and scrolls it once
  EXPECT_EQ(con.text(11, 2, 10), std::string(10, ' '));
  EXPECT_EQ(con.text(11, 3, 10), "23456789AB");
  EXPECT_EQ(con.text(11, 4, 10), "CDEFGHIJKL");
  EXPECT_EQ(con.text(11, 5, 10), std::string(10, ' '));
  EXPECT_EQ(con.text(21, 4, 1), " ");
  EXPECT_EQ(con.attr(11, 5), 0x1E);
  EXPECT_EQ(con.attr(10, 5), 0x07);
  EXPECT_EQ(con.x(), 1);
  EXPECT_EQ(con.y(), 3);
}

TEST_F(ConsoleTest, CprintfTakesOnlyTextAndNumbersAsArguments) {
  cprintf("%s has %d records%%, %x stays\n", "a.dat", 40000);
  EXPECT_EQ(con.text(1, 1, 33), "a.dat has 40000 records%, %x stay");
  std::string typed = "%d%s";
  gotoxy(1, 3);
  cprintf("[%s]", typed);
  EXPECT_EQ(con.text(1, 3, 6), "[%d%s]");
}

// Only the program's own text acts: what a record or a file brings is shown.
TEST_F(ConsoleTest, ArgumentsAndPutTextShowControlBytesAsGlyphs) {
  window(11, 3, 20, 5);
  clrscr();
  cprintf("%s|\n", std::string_view("\r\n\b\a\0", 5));
  EXPECT_EQ(con.text(11, 3, 7), std::string("\r\n\b\a\0| ", 7));
  EXPECT_EQ(con.x(), 7);  // the format's own line feed still acts
  EXPECT_EQ(con.y(), 2);
  gotoxy(8, 2);
  put_text("x\ry\bz\n");  // wraps at the window's edge like any text
  EXPECT_EQ(con.text(18, 4, 3), "x\ry");
  EXPECT_EQ(con.text(11, 5, 4), "\bz\n ");
  EXPECT_EQ(con.x(), 4);
  EXPECT_EQ(con.y(), 3);
  EXPECT_EQ(con.backend.tones, 0);
}

TEST_F(ConsoleTest, StandardOutputKeepsTheCellAttribute) {
  textattr(0x7E);
  cputs("     ");
  textattr(0x07);
  stdout_write("\b\b\b\bxy\n");
  EXPECT_EQ(con.text(1, 1, 5), " xy  ");
  EXPECT_EQ(con.attr(2, 1), 0x7E);
  EXPECT_EQ(con.x(), 1);
  EXPECT_EQ(con.y(), 2);
}

TEST_F(ConsoleTest, GetchGivesZeroThenTheScanCode) {
  con.type("F10 \"a\"");
  EXPECT_EQ(getch(), 0);
  EXPECT_EQ(getch(), 0x44);
  EXPECT_EQ(getch(), 'a');
  EXPECT_THROW(getch(), ConsoleClosed);
}

TEST_F(ConsoleTest, AKeyReadInBetweenDropsTheHalfReadScanCode) {
  con.type(R"(Up "b" "y")");
  EXPECT_EQ(getch(), 0);
  EXPECT_EQ(getkey(), 'b');
  EXPECT_EQ(getch(), 'y');  // not the Up key's scan code
}

// A character that cp437 lacks reaches the line editors only: no question
// or wait takes it for an answer, and the file-name input refuses it with
// the bell.
TEST_F(ConsoleTest, OnlyTheEditorsReadAForeignCharacter) {
  con.type(R"("€" "y" "€" "n" "€" F10 "€a" Enter)");
  EXPECT_EQ(getch(), 'y');
  EXPECT_EQ(getkey(), 'n');
  EXPECT_EQ(bioskey(), 0x4400);
  EXPECT_EQ(con.backend.tones, 0);
  char buffer[2 + 5] = {5};
  EXPECT_STREQ(cgets(buffer), "a");
  EXPECT_EQ(con.backend.tones, 1);
  con.type(R"("€")");
  EXPECT_EQ(typed_keystroke(), Scan::ForeignChar << 8);
}

TEST_F(ConsoleTest, CgetsEchoesEditsAndStopsAtItsCapacity) {
  textattr(0x7E);
  cputs("     ");
  gotoxy(1, 1);
  textattr(0x07);
  con.type(R"("abcd" Backspace "xyz" Left Enter)");
  char buffer[2 + 5] = {5};
  char* text = cgets(buffer);
  EXPECT_STREQ(text, "abcx");
  EXPECT_EQ(buffer[1], 4);
  EXPECT_EQ(con.backend.tones, 2);  // y and z refused
  EXPECT_EQ(con.text(1, 1, 5), "abcx ");
  EXPECT_EQ(con.attr(3, 1), 0x7E);
}

TEST_F(ConsoleTest, CursorShapeNumbersBecomeOneLook) {
  EXPECT_EQ(cursor_look(0x2000), CursorLook::Hidden);
  EXPECT_EQ(cursor_look(0x000D), CursorLook::Block);
  EXPECT_EQ(cursor_look(0x0607), CursorLook::Underline);
  EXPECT_EQ(cursor_look(0x0A0C), CursorLook::Underline);
  EXPECT_EQ(cursor_look(ModeCursorShape), CursorLook::TerminalDefault);
}

}  // namespace
