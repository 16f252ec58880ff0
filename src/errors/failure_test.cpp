/*
 * Pins the exact text of shown names and of whole failure lines, including which separators appear
 * when the step, name or reason is empty.
 */
#include "failure.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(ShownName, EveryByteThatCouldWorkTheTerminalIsAnOctalEscape) {
  // E9 opens a three-byte character, but the t after it continues none, so E9 alone is escaped and
  // t stays. C0 AF would be an overlong slash and ED A0 80 the surrogate U+D800, neither valid
  // UTF-8.
  struct Case {
    std::string_view name, shown;
  } cases[] = {
      {"plain.dat", "plain.dat"},
      {"Łódź/adresy.dat", "Łódź/adresy.dat"},
      {"a\033[2Jb", "a\\033[2Jb"},
      {"tab\there\n", "tab\\011here\\012"},
      {"back\\slash", "back\\134slash"},
      {"del\x7f", "del\\177"},
      {"c1 \xc2\x9b csi", "c1 \\302\\233 csi"},    // U+009B, a control character in UTF-8
      {"latin1 \xe9t\xe9", "latin1 \\351t\\351"},  // bytes that are not UTF-8
      {"cut \xe2\x82", "cut \\342\\202"},
      {"long form \xc0\xaf", "long form \\300\\257"},
      {"surrogate \xed\xa0\x80", "surrogate \\355\\240\\200"},
      {"\xf0\x9f\x93\x87 book", "\xf0\x9f\x93\x87 book"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_name(c.name), c.shown) << c.name;
}

TEST(FailureText, SaysTheStepTheNameAndTheReason) {
  // The newline in the name becomes \012, keeping the message on one line.
  EXPECT_EQ(system_failure("cannot read file", "a\nb.dat", ENOENT).text(),
            "cannot read file a\\012b.dat: No such file or directory");
  EXPECT_EQ((Failure{"out of memory", "", "", 0}).text(), "out of memory");
  EXPECT_EQ((Failure{"", "x.dat", "is read-only", 0}).text(), "x.dat is read-only");
  EXPECT_EQ((Failure{"", "", "the cards could not be read at once", 0}).text(), "the cards could not be read at once");
  EXPECT_EQ(system_failure("cannot save file", "x.dat", EACCES).code, EACCES);
}
