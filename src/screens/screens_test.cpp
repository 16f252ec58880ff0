/*
 * Drives the record screens with scripted keys and compares the screen cells, list links, tones
 * and cursor shape that result. Each fixture test starts from the main screen with its menu, in a
 * working window whose cell (1,1) is screen cell (2,2). A run gives true when the command
 * returned, and false when it still wanted a key as the script ran out; the screen then stays as
 * it was at that wait. Many tests use this on purpose: they cut a command short to look at a form,
 * then run it again from its first key. Loops over tables of cases share one console, so they
 * reset what the next case depends on.
 */
#include "screens.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bios_video.h"
#include "cursor.h"
#include "list_testing.h"
#include "main_screen.h"
#include "records.h"
#include "script.h"
#include "window.h"

namespace {

// ---- Fixture: the main screen with the menu, and records in the list

struct ScreensTest : ::testing::Test {
  ScreensTest() {
    con.main_screen();
    // The menu gives the tests something to lose: blanks where its text was prove that a command
    // cleared the window.
    main_menu();
  }

  // Window coordinates: the working window starts at screen (2,2).
  [[nodiscard]] std::string at(int col, int row, int length) const { return con.text(col + 1, row + 1, length); }
  [[nodiscard]] std::uint8_t attr_at(int col, int row) const { return con.attr(col + 1, row + 1); }
  // The text in the form's box on `row`, without the blanks after it.
  [[nodiscard]] std::string box(int row) const;
  // The whole script is queued before the command starts. Keys that the command does not take stay
  // queued, which is why tests check keys_left() or drain the rest before the next script.
  bool run(const std::function<void(AddressList&)>& command, std::string_view script) {
    con.type(script);
    return con.run(command);
  }

  // The last names from the head, with the backward links checked on the way.
  [[nodiscard]] std::vector<std::string> last_names() const {
    std::vector<std::string> names;
    address* prior = nullptr;
    // Following Next alone would miss a broken Prior, so each step compares Prior with the record
    // just left. After the loop prior is the last record reached, or null for an empty list, and
    // must equal Last.
    for (address* record = con.book.FirstRecord; record; prior = record, record = record->Next) {
      EXPECT_EQ(record->Prior, prior);
      names.emplace_back(field_text(record->LastName));
    }
    EXPECT_EQ(prior, con.book.Last);
    return names;
  }

  ScriptedConsole con;
};

// The text in the form's box on `row`: the cells from column 31 in the box
// colours, without the blanks after the text.
std::string ScreensTest::box(int row) const {
  std::string text;
  // The colours mark the end of the box, not the text, so blanks inside a value are kept. The
  // limit of 78 is the window's last column.
  for (int col = 31; col <= 78 && attr_at(col, row) == attribute_of(BoxBackground, BoxText); ++col)
    text += at(col, row, 1);
  // In an all-blank box find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
  // empty. Blanks at the end of a value are cut as well and cannot be tested through this.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// ---- The record form

// The empty form from window column 18, rows 6 to 18; '#' is a blank box cell.
const char* const empty_form[] = {
    "first name:  ###############",
    "",
    " last name:  ###############",
    "",
    "    street:  #########################################",
    "",
    "      city:  ####################",
    "",
    "     state:  ###",
    "",
    "       zip:  ##########",
    "",
    "     phone:  ###############",
};

TEST_F(ScreensTest, EmptyAddFormLayout) {
  EXPECT_FALSE(run(enter, ""));  // waiting for the key after the form
  int row = 6;
  for (std::string_view line : empty_form) {
    SCOPED_TRACE(row);
    // The labels take 13 cells, so every box starts at 18 + 13 = 31. Columns past the end of a
    // line expect a blank in 0x0E, so a box that is too long fails just as one that is too short.
    for (int col = 18; col <= 78; ++col) {
      std::size_t at_line = static_cast<std::size_t>(col - 18);
      char shown = at_line < line.size() ? line[at_line] : ' ';
      EXPECT_EQ(at(col, row, 1), std::string(1, shown == '#' ? ' ' : shown)) << col;
      EXPECT_EQ(attr_at(col, row), shown == '#' ? 0x7E : 0x0E) << col;
    }
    ++row;
  }
  EXPECT_EQ(at(31, 3, 17), " Add Record Mode ");
  EXPECT_EQ(at(18, 21, 43), " Enter a record, press any key to continue ");
  EXPECT_EQ(attr_at(32, 3), 0x0E);
  // The 41 visible characters of the footer run from screen column 20 to 60, which leaves the
  // cursor on 61.
  EXPECT_EQ(con.backend.cursor_x, 19 + 41 + 1);  // just after the footer, screen coordinates
  EXPECT_EQ(con.backend.cursor_y, 22);
  EXPECT_EQ(at(25, 2, 16), std::string(16, ' '));  // the menu was cleared away
}

// The city is passed with its length, 8 letters + the zero + 3 letters = 12, because a plain
// literal would end at the zero and the bytes behind it would never reach the record.
TEST_F(ScreensTest, DisplayPaintsTheRecordAndReturnsTheKey) {
  // City: bytes after the zero are not shown.
  address record =
      make_address("Quinta", "", std::string(39, 'S'), std::string_view("Ashcombe\0old", 12), "", "", "555 1234");
  con.type("F10 Esc");
  // An extended key comes back as 256 plus its scan code, for F10 256 + 68 = 324. A plain key
  // comes back as its character code, like the 27 for Esc at the end of the test.
  EXPECT_EQ(display(record, "T", "Delete Record Mode", BoxText, BoxBackground), 324u);
  EXPECT_EQ(box(6), "Quinta");
  EXPECT_EQ(box(10), std::string(39, 'S'));
  // The street box has 41 cells, columns 31 to 71. The 39 letters fill 31 to 69, so 70 and 71 are
  // blank box cells and 72 is already outside.
  EXPECT_EQ(attr_at(70, 10), 0x7E);  // two box cells after a full street
  EXPECT_EQ(attr_at(71, 10), 0x7E);
  EXPECT_EQ(attr_at(72, 10), 0x0E);
  EXPECT_EQ(box(12), "Ashcombe");
  EXPECT_EQ(box(18), "555 1234");
  EXPECT_EQ(at(39, 3, 1), "T");
  EXPECT_EQ(at(31, 21, 18), "Delete Record Mode");
  text_info info;
  gettextinfo(&info);
  EXPECT_EQ(info.attribute, 0x0E);  // the caller's colours are back
  EXPECT_EQ(display(record, "T", "F", BoxText, BoxBackground), 27u);
}

// A record's control bytes are drawn as glyphs in its own box, also when the
// editor draws it again: a street cannot paint a false zip below itself.
TEST_F(ScreensTest, ControlBytesOfARecordStayGlyphsInTheirBox) {
  // Obeyed as controls, the six line feeds would move from row 10 to row 16, the row of the zip,
  // and the text would be painted there. The bell at the end would ring, hence the check for no
  // tones.
  const std::string street = "\r\n\n\n\n\n\n     zip:  99999\a\b";
  // The pointer is taken once and used in all cases: an edit relinks the same record instead of
  // replacing it, so it stays good.
  address* record = listed(con.book, make_address("John", "Smith", "", "", "", "12345"));
  struct Case {
    const char* name;
    std::function<void(AddressList&)> command;
    const char* script;
    std::string street_shown;
  } cases[] = {
      {"Display", search, R"("john" Enter "smith" Enter)", street},
      {"Browse", browse, "", street},
      {"EditTypingAtTheEnd", edit, R"("john" Enter "smith" Enter Enter Enter Enter End "x")", street + "x"},
      {"EditDeletingTheFirst", edit, R"("john" Enter "smith" Enter Enter Enter Enter Del)", street.substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::snprintf(record->Street, sizeof record->Street, "%s", street.c_str());  // an edit cut short changed it
    // Each script stops while the form is up, so the run gives false and the form can be read. In
    // the edit scripts the Enters after "smith" end the prompt, answer the form's wait and leave
    // the first and last name, so End and Del act in the street.
    EXPECT_FALSE(run(c.command, c.script));
    EXPECT_EQ(box(10), c.street_shown);
    EXPECT_EQ(at(18, 16, 18), "       zip:  12345");
    // Row 11 lies directly below the street, where the first line feed would have led.
    EXPECT_EQ(at(31, 11, 10), std::string(10, ' '));
    EXPECT_EQ(con.backend.tones, 0);
  }
}

TEST_F(ScreensTest, WalkVisitsTheRowsInOrderAndUpFromTheFirstNameStaysThere) {
  address record{};
  // The first "x" answers the wait in display. Entering a field puts the cursor on its start and
  // typing inserts: "f", Up and "g" give "gf" because Up has nowhere to go from the first field.
  // Up from the phone leads back to the zip, where "9" goes in front of "z".
  con.type(R"("x" "f" Up "g" Enter "l" Enter "s" Enter "c" Enter "st" Enter "z" Enter "p" Up "9" Enter "q" Enter)");
  display(record, "T", "F", BoxText, BoxBackground);
  EXPECT_TRUE(walk_fields(record));
  EXPECT_EQ(con.backend.keys_left(), 0u);
  EXPECT_STREQ(record.FirstName, "gf");
  EXPECT_STREQ(record.LastName, "l");
  EXPECT_STREQ(record.Street, "s");
  EXPECT_STREQ(record.City, "c");
  EXPECT_STREQ(record.State, "st");
  EXPECT_STREQ(record.Zip, "9z");
  EXPECT_STREQ(record.Phone, "qp");
  // The walk paints street cells 31 to 70 only, so the box colour in 71 is still the one display
  // painted.
  EXPECT_EQ(attr_at(71, 10), 0x7E);  // the walk's street box is one cell narrower
  EXPECT_EQ(box(16), "9z");
}

TEST_F(ScreensTest, FieldsWithoutZeroByteStayInsideTheirWidth) {
  address record{};
  std::span<char> fields[] = {record.FirstName, record.LastName, record.Street, record.City,
                              record.State,     record.Zip,      record.Phone};
  // Filling each field to its last byte leaves no zero to stop at. A reader that trusts a
  // terminator would run on into the next field, and the different letters A to G would show it.
  for (std::size_t i = 0; i < 7; ++i) std::memset(fields[i].data(), 'A' + static_cast<int>(i), fields[i].size());
  con.type(R"("x")");
  display(record, "T", "F", BoxText, BoxBackground);
  for (std::size_t i = 0; i < 7; ++i) {
    std::string shown = box(6 + 2 * static_cast<int>(i));
    EXPECT_EQ(shown, std::string(fields[i].size(), static_cast<char>('A' + i)));
  }
  // The "y" is refused with the tone because the first-name box is already full; the seven Enters
  // then leave the seven fields unchanged.
  con.type(R"("y" Enter Enter Enter Enter Enter Enter Enter)");
  EXPECT_TRUE(walk_fields(record));
  EXPECT_EQ(con.backend.tones, 1);  // the box is full: what it shows is all the field holds
  // Leaving the fields gives them an end again: the walk keeps 14 letters of a name or phone and
  // 39 of the street.
  EXPECT_EQ(field_text(record.FirstName), std::string(14, 'A'));
  EXPECT_EQ(field_text(record.Street), std::string(39, 'C'));
  EXPECT_EQ(field_text(record.Phone), std::string(14, 'G'));
  EXPECT_EQ(box(18), std::string(14, 'G'));
}

// ---- Add

struct AddCase {
  const char* name;
  const char* script;  // the first key only starts the walk
  const char* stored;  // the first name stored, nullptr when the Add is abandoned
};

// Two exits drop an Add: leaving the first name downwards while it is empty, and leaving the
// street upwards while it is empty. Going up from an empty last name or down from an empty street
// does not. In the last case Esc puts the cursor back on the field's start, so "o" and then "J"
// give "Jo".
const AddCase add_cases[] = {
    {"EnterInEmptyFirstName", "Enter Enter", nullptr},
    {"PrintableFirstKeyIsNotTyped", R"("Q" Enter)", nullptr},
    {"UpFromEmptyStreet", R"("x" "Jo" Enter Enter Up)", nullptr},
    {"ClearedFirstNameLeftDownwards", R"("x" "Jo" Enter Up Del Del Down)", nullptr},
    {"PgDnInEmptyFirstName", "Esc PgDn", nullptr},
    {"UpInEmptyFirstNameStaysThere", R"("x" Up PgUp "Jo" Enter Enter Enter Enter Enter Enter Enter)", "Jo"},
    {"EmptyStreetLeftDownwards", R"("x" "Jo" Enter Enter Enter Enter Enter Enter Enter)", "Jo"},
    {"StreetLeftUpwardsWithText", R"("x" "Jo" Enter Enter "1 Main" Up "Lee" Enter Enter Enter Enter Enter Enter)",
     "Jo"},
    {"EmptyLastNameLeftUpwards", R"("x" "Jo" Enter Up Enter PgDn Enter Enter Enter Enter Down)", "Jo"},
    {"EscStaysInTheField", R"("x" "o" Esc "J" Enter Enter Enter Enter Enter Enter Enter)", "Jo"},
};

TEST_F(ScreensTest, AddAbandonRule) {
  for (const AddCase& c : add_cases) {
    SCOPED_TRACE(c.name);
    con.book.release_list();
    // A blank window and a hidden cursor before each case make sure that the title and the tall
    // cursor checked below come from this run and not from the case before.
    clrscr();
    SetCursor(NoCursor);
    EXPECT_TRUE(run(enter, c.script));
    // An abandoned Add returns too, so the result of run cannot tell the two outcomes apart. No
    // keys left shows that it ended at the last key of the script and not earlier.
    EXPECT_EQ(con.backend.keys_left(), 0u);
    EXPECT_EQ(cursor_shape(), TallCursor);
    if (c.stored) {
      ASSERT_NE(con.book.FirstRecord, nullptr);
      EXPECT_STREQ(con.book.FirstRecord->FirstName, c.stored);
      EXPECT_EQ(con.book.FirstRecord, con.book.Last);
      EXPECT_EQ(at(32, 3, 15), std::string(15, ' '));  // cleared before storing
    } else {
      EXPECT_EQ(con.book.FirstRecord, nullptr);
      EXPECT_EQ(at(32, 3, 15), "Add Record Mode");  // left as it was
    }
  }
}

TEST_F(ScreensTest, AddStoresEveryFieldInFrontOfAnEqualName) {
  address* smith = listed(con.book, make_address("John", "Smith"));
  listed(con.book, make_address("A", "Zed"));
  // The first Enter only starts the walk; after it each field takes its text and one Enter. The
  // line break inside the raw string is just another gap between keys.
  EXPECT_TRUE(run(enter, R"(Enter "JOHN" Enter "SMITH" Enter "4 Willow Way" Enter "Ashcombe" Enter "ZZ" Enter
                            "AB1 2CD" Enter "555" Enter)"));
  // Names that differ only in case count as equal in the order, and a new record goes in front of
  // its equals, so "SMITH" lands before "Smith".
  ASSERT_EQ(last_names(), (std::vector<std::string>{"SMITH", "Smith", "Zed"}));
  EXPECT_EQ(con.book.FirstRecord->Next, smith);
  EXPECT_STREQ(con.book.FirstRecord->Street, "4 Willow Way");
  EXPECT_STREQ(con.book.FirstRecord->City, "Ashcombe");
  EXPECT_STREQ(con.book.FirstRecord->State, "ZZ");
  EXPECT_STREQ(con.book.FirstRecord->Zip, "AB1 2CD");
  EXPECT_STREQ(con.book.FirstRecord->Phone, "555");
  EXPECT_FALSE(run(enter, ""));
  EXPECT_EQ(box(6), "");  // the next Add shows the blank record again
}

// Letters typed in UTF-8 are kept as the cp437 bytes that old files hold;
// a character that cp437 lacks is refused with the tone.
TEST_F(ScreensTest, AddKeepsTypedLettersAsTheirBytesAndDisplayFindsThem) {
  // The euro sign is the refused character: it rings once and leaves nothing behind, so the street
  // starts with "1".
  EXPECT_TRUE(run(enter, R"(Enter "José" Enter "Müßig" Enter "€1 Straße" Enter Enter Enter Enter Enter)"));
  EXPECT_EQ(con.backend.tones, 1);
  ASSERT_NE(con.book.FirstRecord, nullptr);
  EXPECT_STREQ(con.book.FirstRecord->FirstName, "Jos\x82");
  EXPECT_STREQ(con.book.FirstRecord->LastName, "M\x81\xE1ig");
  // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
  // would become part of \xE1. In "M\x81\xE1ig" the "i" is no hex digit, so no split is needed
  // there.
  EXPECT_STREQ(con.book.FirstRecord->Street,
               "1 Stra\xE1"
               "e");
  // The search works only if the name prompt turns typed letters into the same bytes as the form
  // did.
  EXPECT_FALSE(run(search, R"("José" Enter "Müßig" Enter)"));
  EXPECT_EQ(at(30, 3, 19), "Display Record Mode");
  EXPECT_EQ(box(8), "M\x81\xE1ig");
  EXPECT_EQ(box(10),
            "1 Stra\xE1"
            "e");
}

TEST_F(ScreensTest, AddOutOfMemoryWritesAtTheCursorAndWaitsForAKey) {
  address* kept = listed(con.book, make_address("Ann", "Lee"));
  // With no allocation allowed, Add has to fail before it shows a form, and must leave list, ends
  // and change flag as they were.
  limit_record_allocations(con.book, 0);
  EXPECT_FALSE(run(enter, ""));  // the message stays until a key
  EXPECT_EQ(at(1, 1, 14), "out of memory ");
  EXPECT_EQ(attr_at(1, 1), 0x0E);
  EXPECT_EQ(at(2, 2, 26), "press <CR> to continue... ");
  EXPECT_EQ(at(25, 3, 16), std::string(16, ' '));
  EXPECT_EQ(con.text(1, 3, 1), "\xBA");  // the line end went to the next row's start
  EXPECT_EQ(cursor_shape(), NoCursor);
  // This starts Add over again; its one Enter answers the message, and the command returns without
  // asking for a record.
  EXPECT_TRUE(run(enter, "Enter"));
  EXPECT_EQ(con.backend.keys_left(), 0u);
  EXPECT_FALSE(con.book.ListChanged);
  EXPECT_EQ(con.book.FirstRecord, kept);
  EXPECT_EQ(con.book.Last, kept);
}

// ---- The name prompt, Display, Edit and Remove

TEST_F(ScreensTest, NamePromptLayout) {
  // Sixteen letters are typed and the sixteenth rings. Up then ends the first prompt just as Enter
  // would and goes on to the last name.
  EXPECT_FALSE(run(search, R"("ABCDEFGHIJKLMNOP" Up)"));
  EXPECT_EQ(con.backend.tones, 1);  // fifteen characters at most
  EXPECT_EQ(cursor_shape(), TallCursor);
  const std::pair<int, const char*> prompts[] = {{1, "        enter first name:"}, {2, "         enter last name:"}};
  for (auto [row, prompt] : prompts) {
    EXPECT_EQ(at(2, row, 25), prompt);
    EXPECT_EQ(at(26, row, 1), ":");
    EXPECT_EQ(attr_at(26, row), 0x0E);
    // Columns 27 to 42 are 16 cells for 15 characters: the box is one cell wider than its text,
    // which leaves the cursor a place behind a full name.
    for (int col = 27; col <= 42; ++col) EXPECT_EQ(attr_at(col, row), 0x7E) << row << "," << col;
    EXPECT_EQ(attr_at(43, row), 0x0E);
  }
  EXPECT_EQ(at(27, 1, 16), "ABCDEFGHIJKLMNO ");
  EXPECT_EQ(con.backend.cursor_x, 28);  // the last-name box, first cell
  EXPECT_EQ(con.backend.cursor_y, 3);
}

TEST_F(ScreensTest, DisplayFindsTheNameWithoutRegardToCase) {
  listed(con.book, make_address("John", "Smith", "1 Main St"));
  // Added later under an equal name, this record stands in front of the first one, and the search
  // takes the match nearest the head.
  address* first_of_two = listed(con.book, make_address("JOHN", "SMITH", "2 Main St"));
  listed(con.book, make_address("Amy", "Adams"));
  EXPECT_FALSE(run(search, R"("john" PgUp "smith" Enter)"));
  EXPECT_EQ(cursor_shape(), NoCursor);
  EXPECT_EQ(at(30, 3, 19), "Display Record Mode");
  EXPECT_EQ(at(26, 21, 28), "Press any key to continue...");
  EXPECT_EQ(box(10), "2 Main St");
  EXPECT_EQ(at(2, 1, 15), std::string(15, ' '));
  EXPECT_TRUE(run(search, R"("john" PgUp "smith" Enter F10 "q")"));
  // Whichever key ends the display is used up, F10 as one key, and the "q" behind it stays for the
  // next reader.
  EXPECT_EQ(con.backend.keys_left(), 1u);
  EXPECT_STREQ(first_of_two->Street, "2 Main St");
}

TEST_F(ScreensTest, FindClearsTheWindowOnlyWhenNothingMatches) {
  address* smith = listed(con.book, make_address("John", "Smith"));
  EXPECT_EQ(find(con.book, "JOHN", "smith"), smith);
  EXPECT_EQ(at(25, 2, 16), "1.  Add A Record");
  // A name has to match over its whole length, so "Smit" does not find "Smith". Only this miss
  // wipes the menu that the fixture painted.
  EXPECT_EQ(find(con.book, "John", "Smit"), nullptr);
  EXPECT_EQ(at(25, 2, 16), std::string(16, ' '));
}

struct NotFound {
  const char* name;
  std::function<void(AddressList&)> command;
  const char* script;
  const char* message;  // nullptr: the command returns at once
};

// A beginning, a longer name and a trailing blank all miss, as names are compared in full apart
// from case. Display and Remove use different messages; Edit shows none.
const NotFound not_found_cases[] = {
    {"DisplayPrefix", search, R"("John" Enter "Smi" Enter)", "name not found, press <CR> to continue..."},
    {"DisplayTrailingSpace", search, R"("John" Enter "Smith " Enter)", "name not found, press <CR> to continue..."},
    {"RemoveEmptyNames", delete_record, "Enter Enter", "record not found, press <CR> to continue..."},
    {"RemoveLongerName", delete_record, R"("Johnny" Enter "Smith" Enter)",
     "record not found, press <CR> to continue..."},
    {"EditPrefix", edit, R"("John" Enter "Smit" Enter)", nullptr},
};

TEST_F(ScreensTest, NotFoundMessagesAndTheirWaits) {
  listed(con.book, make_address("John", "Smith"));
  for (const NotFound& c : not_found_cases) {
    SCOPED_TRACE(c.name);
    // Without a further key the run stops in the wait behind the message. Edit has no such wait,
    // so it returns, which is why the result is compared with a null message.
    bool returned = run(c.command, c.script);
    EXPECT_EQ(returned, c.message == nullptr);
    EXPECT_EQ(at(2, 1, 45),
              c.message ? std::string(c.message).append(45 - std::strlen(c.message), ' ') : std::string(45, ' '));
    EXPECT_EQ(at(2, 2, 30), std::string(30, ' '));
    EXPECT_EQ(cursor_shape(), NoCursor);
    EXPECT_TRUE(run(c.command, std::string(c.script) + " Up"));
    // The added Up is taken by the wait, or is still there after Edit, which never asked for it.
    EXPECT_EQ(con.backend.keys_left(), c.message ? 0u : 1u);
    if (c.message) {
      EXPECT_THROW(getkey(), ConsoleClosed);  // no scan code left over to read as a key
    }
    while (con.backend.keys_left() > 0) getkey();  // each case starts with no keys
  }
  EXPECT_EQ(last_names(), std::vector<std::string>{"Smith"});
}

TEST_F(ScreensTest, RemoveAsksAndTakesOutTheRecordNearestTheHead) {
  struct Answer {
    const char* key;
    bool removes;
  };
  const Answer answers[] = {{R"("y")", true}, {R"("Y")", true}, {R"("n")", false}, {R"("N")", false},
                            {"Enter", false}, {"Esc", false},   {"F10", false},    {"Up", false}};
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.key);
    con.book.release_list();
    // The list becomes Adams, SMITH, Smith, Young. The two equal names differ in spelling, so the
    // checks can tell which one was asked about and taken out.
    listed(con.book, make_address("John", "Adams"));
    address* kept = listed(con.book, make_address("John", "Smith"));
    address* asked = listed(con.book, make_address("JOHN", "SMITH"));
    listed(con.book, make_address("Amy", "Young"));
    const char* prompt = R"("john" Enter "smith" Enter)";
    // The keys run out at the question, so nothing is removed yet and the second run meets the
    // same list.
    EXPECT_FALSE(run(delete_record, prompt));
    EXPECT_EQ(con.backend.shape, TallCursor);  // shown while the question waits
    EXPECT_EQ(con.backend.cursor_x, 30 + 19 + 1);
    EXPECT_EQ(con.backend.cursor_y, 22);
    EXPECT_EQ(at(31, 3, 18), "Delete Record Mode");
    EXPECT_EQ(box(8), "SMITH");
    // After a removal the command waits once more behind its message and the keys run out, giving
    // false; a refusal returns at once, giving true. Only y and Y remove.
    EXPECT_EQ(run(delete_record, std::string(prompt) + " " + answer.key), !answer.removes);
    EXPECT_EQ(cursor_shape(), NoCursor);
    if (answer.removes) {
      EXPECT_EQ(last_names(), (std::vector<std::string>{"Adams", "Smith", "Young"}));
      EXPECT_EQ(con.book.find_record("john", "smith"), kept);
      EXPECT_EQ(at(1, 1, 16), " Record deleted ");
      EXPECT_EQ(box(8), "");
      // This run finds the second Smith and removes that one too, so the checks on the remaining
      // names have to come before it.
      EXPECT_TRUE(run(delete_record, std::string(prompt) + R"( "y" F10)"));
      EXPECT_THROW(getkey(), ConsoleClosed);  // F10 answered the wait; nothing of it is left
    } else {
      EXPECT_EQ(con.book.find_record("john", "smith"), asked);
      EXPECT_EQ(at(31, 3, 18), "Delete Record Mode");  // nothing shown after a refusal
    }
  }
}

TEST_F(ScreensTest, EditMovesTheRecordToItsNewPlace) {
  address* ann = listed(con.book, make_address("Ann", "Adams", "1 Main St"));
  // The mark has no part in the form. Finding it afterwards shows that the record was moved and
  // not copied field by field into a new one.
  ann->Id = 0xA11CE;
  listed(con.book, make_address("Bob", "Brown"));
  listed(con.book, make_address("Cy", "Clark"));
  EXPECT_FALSE(run(edit, R"("ann" Enter "ADAMS" Enter "q" Enter)"));
  EXPECT_EQ(at(32, 3, 16), "Edit Record Mode");
  EXPECT_EQ(at(22, 21, 35), "Change Record - <enter> to continue");
  EXPECT_EQ(cursor_shape(), TallCursor);
  EXPECT_EQ(last_names(), (std::vector<std::string>{"Adams", "Brown", "Clark"}));  // not moved until the walk ends
  // The "q" answers the form's wait. End and five Backspaces clear the five letters of "Adams",
  // and the "2" goes in front of the street, turning "1 Main St" into "21 Main St".
  EXPECT_TRUE(run(edit, R"("ann" Enter "ADAMS" Enter "q" Enter End Backspace Backspace Backspace Backspace
                           Backspace "Zed" Enter "2" Enter Enter Enter Enter Enter)"));
  EXPECT_EQ(con.backend.keys_left(), 0u);
  EXPECT_EQ(cursor_shape(), NoCursor);
  EXPECT_EQ(last_names(), (std::vector<std::string>{"Brown", "Clark", "Zed"}));
  EXPECT_EQ(con.book.Last, ann);
  EXPECT_EQ(ann->Id, 0xA11CEu);  // the same record, relinked
  EXPECT_STREQ(ann->FirstName, "Ann");
  EXPECT_STREQ(ann->Street, "21 Main St");
  EXPECT_EQ(box(8), "Zed");  // nothing clears the form afterwards
}

TEST_F(ScreensTest, EditWithoutChangesMovesInFrontOfEqualKeys) {
  address* plain = listed(con.book, make_address("Al", "Smith"));
  address* spaced = listed(con.book, make_address("Al", "Smith "));  // the same key; found only by its own name
  ASSERT_EQ(con.book.FirstRecord, spaced);
  // The nine Enters after "Smith" are one for the prompt, one for the form's wait and seven for
  // the fields. Even an unaltered record is relinked, in front of its equals, so the two swap
  // places.
  EXPECT_TRUE(run(edit, R"("Al" Enter "Smith" Enter Enter Enter Enter Enter Enter Enter Enter Enter)"));
  EXPECT_EQ(con.book.FirstRecord, plain);
  EXPECT_EQ(con.book.Last, spaced);
}

// ---- Browse

struct BrowseCase {
  const char* name;
  int records;  // from Adams, Brown, Clark
  const char* script;
  bool returned;  // false: the keys ran out with `shown` on the form
  const char* shown;
  int tones;
};

// The first Up on the head is silent and each further one rings, also when the head was reached by
// going back: Enter, PgUp, Up, Up rings once. Keys other than up, Esc and F10 go forward, and
// going past the tail ends Browse. F10 starts the walk at once, so seven Enters finish it, and
// Browse then moves on.
const BrowseCase browse_cases[] = {
    {"UpOnTheHeadIsSilent", 3, "Up", false, "Adams", 0},
    {"FurtherUpsRing", 3, "Up Up PgUp", false, "Adams", 2},
    {"AnotherKeyThenGoesOn", 3, "Up Up Enter", false, "Brown", 1},
    {"UpFromTheSecondShowsTheHead", 3, "Enter Up", false, "Adams", 0},
    {"ThirdUpFromTheSecondRings", 3, "Enter PgUp Up Up", false, "Adams", 1},
    {"AnyOtherKeyGoesForward", 3, R"(Space "q")", false, "Clark", 0},
    {"NoWrapAfterTheTail", 3, "Enter Down PgDn", true, "", 0},
    {"EscEnds", 3, "Enter Esc", true, "", 0},
    {"EscEndsAtFirst", 3, "Up Up Esc", true, "", 1},
    {"OnlyRecordAtFirstThenEnter", 1, "Up Enter", true, "", 0},
    {"F10AtFirstEditsTheHead", 3, "Up F10 Enter Enter Enter Enter Enter Enter Enter", false, "Brown", 0},
    {"F10OnTheTailEndsAfterTheWalk", 3, "Enter Enter F10 Enter Enter Enter Enter Enter Enter Enter", true, "", 0},
};

TEST_F(ScreensTest, BrowseStates) {
  for (const BrowseCase& c : browse_cases) {
    SCOPED_TRACE(c.name);
    con.book.release_list();
    const char* names[] = {"Adams", "Brown", "Clark"};
    for (int i = 0; i < c.records; ++i) listed(con.book, make_address("", names[i]));
    // The console counts tones across all cases, so each one has to start from zero.
    con.backend.tones = 0;
    EXPECT_EQ(run(browse, c.script), c.returned);
    EXPECT_EQ(con.backend.keys_left(), 0u);
    EXPECT_EQ(con.backend.tones, c.tones);
    EXPECT_EQ(cursor_shape(), NoCursor);
    if (!c.returned) {
      EXPECT_EQ(box(8), c.shown);
      EXPECT_EQ(at(32, 3, 16), "Browse List Mode");
      EXPECT_EQ(at(21, 21, 37), "PGUP=prior ESC=abort CR=next F10=edit");
    }
    EXPECT_EQ(last_names().size(), static_cast<std::size_t>(c.records));
  }
}

TEST_F(ScreensTest, BrowseOfAnEmptyListClearsTheWindowAndReturns) {
  EXPECT_TRUE(run(browse, "Enter"));
  EXPECT_EQ(con.backend.keys_left(), 1u);
  EXPECT_EQ(at(25, 2, 16), std::string(16, ' '));
}

// Leaves the first name and empties the last name. It takes exactly five letters away, so it fits
// Adams, Brown and Clark; a longer name would keep its beginning.
const char* const rename_walk = "Enter End Backspace Backspace Backspace Backspace Backspace";

TEST_F(ScreensTest, BrowseF10RecordMovingBehindIsShownAgainAtItsPlace) {
  listed(con.book, make_address("", "Adams"))->Id = 5;
  listed(con.book, make_address("", "Brown"));
  listed(con.book, make_address("", "Clark"));
  EXPECT_FALSE(run(browse, "F10"));
  EXPECT_EQ(con.backend.shape, TallCursor);  // while the walk waits for a key
  EXPECT_FALSE(run(browse, std::string("F10 ") + rename_walk + R"( "Zed" Enter Enter Enter Enter Enter Enter)"));
  // Browse goes on with the record behind the edited one's old place. Going on from the new place
  // would reach the end of the list, since Zed is now the tail.
  EXPECT_EQ(box(8), "Brown");  // the record that followed the edited one
  EXPECT_EQ(con.backend.shape, NoCursor);
  EXPECT_EQ(last_names(), (std::vector<std::string>{"Brown", "Clark", "Zed"}));
  EXPECT_EQ(con.book.Last->Id, 5u);  // the same record, relinked
  EXPECT_FALSE(run(browse, "Enter Enter"));
  EXPECT_EQ(box(8), "Zed");
}

TEST_F(ScreensTest, BrowseF10RecordMovingInFrontIsLeftBehind) {
  listed(con.book, make_address("", "Adams"));
  listed(con.book, make_address("", "Brown"));
  listed(con.book, make_address("", "Clark"));
  // Renamed to "Aaa", Brown moves to the head, behind the point Browse has reached, and Clark
  // comes next.
  EXPECT_FALSE(run(browse, std::string("Enter F10 ") + rename_walk + R"( "Aaa" Enter Enter Enter Enter Enter Enter)"));
  EXPECT_EQ(box(8), "Clark");
  EXPECT_EQ(last_names(), (std::vector<std::string>{"Aaa", "Adams", "Clark"}));
  // Going to the end and back again follows the Prior links that the move had to mend.
  EXPECT_FALSE(run(browse, "Enter Enter Up"));
  EXPECT_EQ(box(8), "Adams");
  EXPECT_FALSE(run(browse, "Enter Enter Up Up"));
  EXPECT_EQ(box(8), "Aaa");
}

// ---- Which commands leave the list changed

struct ChangeCase {
  const char* name;
  std::function<void(AddressList&)> command;
  const char* script;
  bool changed;
  std::size_t records = 2;  // in the list afterwards
};
// The flag follows the content of the record and not the keys: typing "x" and deleting it again
// leaves the list unchanged, although the edit ran to its end.
const ChangeCase change_cases[] = {
    {"AddCompleted", enter, R"(Enter "Zoe" Enter Enter Enter Enter Enter Enter Enter)", true, 3},
    {"AddAbandoned", enter, R"(Enter Enter)", false},
    {"RemoveYes", delete_record, R"("Ann" Enter "Adams" Enter "y" Enter)", true, 1},
    {"RemoveNo", delete_record, R"("Ann" Enter "Adams" Enter "n")", false},
    {"RemoveNotFound", delete_record, R"("Nobody" Enter Enter Enter)", false},
    {"EditAltered", edit, R"("Ann" Enter "Adams" Enter Enter Enter Enter "x" Enter Enter Enter Enter Enter)", true},
    {"EditTypedAndTakenBack", edit,
     R"("Ann" Enter "Adams" Enter Enter Enter Enter "x" Left Del Enter Enter Enter Enter Enter)", false},
    {"EditUnaltered", edit, R"("Ann" Enter "Adams" Enter Enter Enter Enter Enter Enter Enter Enter Enter)", false},
    {"BrowseF10Altered", browse, R"(F10 Enter Enter "x" Enter Enter Enter Enter Enter Esc)", true},
    {"BrowseF10Unaltered", browse, R"(F10 Enter Enter Enter Enter Enter Enter Enter Esc)", false},
    {"DisplayOnly", search, R"("Ann" Enter "Adams" Enter Enter)", false},
    {"EditCutShort", edit, R"("Ann" Enter "Adams" Enter Enter Enter Enter "x")", true},  // what was typed counts
};

TEST_F(ScreensTest, ListIsChangedByCompletedAddRemoveAndAlteringEditOnly) {
  for (const ChangeCase& c : change_cases) {
    SCOPED_TRACE(c.name);
    con.book.release_list();
    listed(con.book, make_address("Ann", "Adams", "1 Main St"));
    listed(con.book, make_address("Bob", "Brown"));
    // Building the list is not what is tested; the flag is cleared so that only the command can
    // set it.
    con.book.ListChanged = false;
    // The result is ignored because the cut-short case ends without returning while the others
    // finish.
    run(c.command, c.script);
    EXPECT_EQ(con.book.ListChanged, c.changed);
    EXPECT_EQ(last_names().size(), c.records);
  }
}

// The console ending in the middle of an Edit leaves the record at its place by name, with what was typed.
TEST_F(ScreensTest, EditCutShortKeepsTheTypedNameInOrder) {
  listed(con.book, make_address("Ann", "Adams"));
  listed(con.book, make_address("Bob", "Brown"));
  // The keys run out in the last-name field, before the walk can end. The record must still be
  // linked under its new name, or the list would be out of order.
  EXPECT_FALSE(run(edit, std::string(R"("Ann" Enter "Adams" Enter Enter )") + rename_walk + R"( "Zed")"));
  EXPECT_EQ(last_names(), (std::vector<std::string>{"Brown", "Zed"}));
  EXPECT_TRUE(con.book.ListChanged);
}

}  // namespace
