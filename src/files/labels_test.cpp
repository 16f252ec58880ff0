/*
 * Runs labels() against a scripted console and a temporary directory, then checks both the bytes
 * of label.txt and the text left on the screen. Successful runs script no key, so run() returns
 * false with labels() still waiting in getch(); failing runs script Enter and return true. Screen
 * positions read one higher than those labels() passes to gotoxy: (2, 1) there is (3, 2) here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "file_fixtures.h"
#include "files.h"
#include "script.h"

namespace {

struct LabelsTest : ::testing::Test {
  LabelsTest() { con.main_screen(); }

  ScriptedConsole con;
  // labels() writes to a bare relative name, so the tests need this directory to be the current
  // one.
  TempDir dir{true};
};

TEST_F(LabelsTest, WorkedExampleByteForByte) {
  make_list(con.book, {make_address("Quinta", "Fernby", "4 Willow Way", "Ashcombe", "ZZ", "AB1 2CD", "01234 567890")});
  EXPECT_FALSE(con.run([&] { labels(con.book, con.ops); }));
  // Three CR LF lines and a blank one: name, street, then town, comma, space, "ZZ", three spaces
  // and postcode. The phone number is not written.
  const unsigned char expected[] = {
      0x51, 0x75, 0x69, 0x6E, 0x74, 0x61, 0x20, 0x46, 0x65, 0x72, 0x6E, 0x62, 0x79, 0x0D, 0x0A,              //
      0x34, 0x20, 0x57, 0x69, 0x6C, 0x6C, 0x6F, 0x77, 0x20, 0x57, 0x61, 0x79, 0x0D, 0x0A,                    //
      0x41, 0x73, 0x68, 0x63, 0x6F, 0x6D, 0x62, 0x65, 0x2C, 0x20, 0x5A, 0x5A, 0x20, 0x20, 0x20, 0x41, 0x42,  //
      0x31, 0x20, 0x32, 0x43, 0x44, 0x0D, 0x0A,                                                              //
      0x0D, 0x0A};
  EXPECT_EQ(read_file("label.txt"), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
  EXPECT_EQ(con.text(3, 2, 31), "Labels sent to file \"label.txt\"");
  EXPECT_EQ(con.text(3, 3, 28), "Press any key to continue...");
}

TEST_F(LabelsTest, EveryRunReplacesTheFileInListOrder) {
  // Longer than any label text written below, so leftover bytes would show.
  write_file("label.txt", std::string(300, 'x'));
  EXPECT_FALSE(con.run([&] { labels(con.book, con.ops); }));
  EXPECT_EQ(read_file("label.txt"), "");  // an empty list

  for (const address& record : {make_address("bob", "smith"), make_address("Al", "Smith"), make_address("Cy", "adams")})
    listed(con.book, record);
  EXPECT_FALSE(con.run([&] { labels(con.book, con.ops); }));
  // Order ignores case: adams, then Al before bob among the Smiths. Empty fields keep their line
  // and separators, hence the comma followed by four spaces.
  EXPECT_EQ(read_file("label.txt"),
            "Cy adams\r\n\r\n,    \r\n\r\n"
            "Al Smith\r\n\r\n,    \r\n\r\n"
            "bob smith\r\n\r\n,    \r\n\r\n");
}

TEST_F(LabelsTest, FailedRunKeepsTheOldFileAndSaysSo) {
  make_list(con.book, {make_address("Ann", "Adams")});
  write_file("label.txt", "earlier labels");
  for (FailingOps ops :
       {FailingOps(FailingOps::Create), FailingOps(FailingOps::Write), FailingOps(FailingOps::Rename)}) {
    con.type("Enter");
    EXPECT_TRUE(con.run([&] { labels(con.book, ops); }));
    EXPECT_EQ(con.backend.keys_left(), 0u);  // the message stayed until the key
    EXPECT_EQ(con.text(3, 2, 31), "Unable to open file \"label.txt\"");
    EXPECT_EQ(con.text(3, 3, 19), "Input/output error ");  // why, below it
    EXPECT_EQ(con.text(3, 4, 25), "press <CR> to continue...");
    EXPECT_EQ(read_file("label.txt"), "earlier labels");
    // No partly written temporary file may remain beside the old one.
    EXPECT_EQ(dir.entries(), std::set<std::string>{"label.txt"});
  }
}

// A label file of several links is written only in place, and with no copy
// of it to be made the run says so.
TEST_F(LabelsTest, RunThatCannotCopyTheFileSaysWhy) {
  make_list(con.book, {make_address("Ann", "Adams")});
  write_file("label.txt", "earlier labels");
  std::filesystem::create_hard_link("label.txt", "other.txt");
  NoNewFiles ops;
  con.type("Enter");
  EXPECT_TRUE(con.run([&] { labels(con.book, ops); }));
  EXPECT_EQ(con.text(3, 2, 31), "Unable to open file \"label.txt\"");
  EXPECT_EQ(con.text(3, 3, 63), "it can only be written in place, and no copy of it can be made ");
  EXPECT_EQ(con.text(3, 4, 25), "press <CR> to continue...");
  // Both names share one file, so reading the other link shows that the contents were not touched
  // in place.
  EXPECT_EQ(read_file("other.txt"), "earlier labels");
}

}  // namespace
