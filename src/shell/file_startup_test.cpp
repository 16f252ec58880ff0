// The data file at start-up and in the exit sequence, through the whole program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_fixtures.h"
#include "files.h"
#include "script.h"
#include "shell.h"

namespace {

Options options_for(const std::string& file) {
  Options options;
  options.file = file;
  return options;
}

struct FileStartupTest : ::testing::Test {
  bool run_program(const std::string& file) {
    Options options;
    options.file = file;
    return con.run([&] { EXPECT_EQ(addrlist_main(con.book, options, con.ops), 0); });
  }

  ScriptedConsole con;
  TempDir dir{true};
  const address smith = make_address("John", "Smith");
  const address adams = make_address("Ann", "Adams");
  // Two records with ids, and a stray byte: a save rewrites it as 244 bytes.
  const std::string saved = file_image(smith, 0x1234) + file_image(adams, 0x12340000);
  const std::string on_disk = saved + "x";
  const std::string path = "a-long-file-name.dat";
};

TEST_F(FileStartupTest, LoadMessagesStandOnTheWholeScreen) {
  write_file(path, on_disk);
  EXPECT_FALSE(run_program(path));
  EXPECT_EQ(con.text(1, 1, 16), " File loaded....");
  EXPECT_EQ(con.text(1, 2, 28), " Total of 2 records in file.");
  EXPECT_EQ(con.text(1, 3, 29), " press any key to continue...");
  EXPECT_EQ(con.book.FileName, path);
  EXPECT_EQ(list_texts(con.book), (std::vector{text_bytes(smith), text_bytes(adams)}));
}

TEST_F(FileStartupTest, NameThatCannotBeOpenedIsForgotten) {
  EXPECT_FALSE(run_program(path));
  EXPECT_EQ(con.text(1, 1, 17), " cannot open file");
  EXPECT_EQ(con.text(1, 2, 26), " No such file or directory");
  EXPECT_EQ(con.text(1, 3, 26), " press <CR> to continue...");
  con.type(R"(Enter "10" Enter)");  // no name current: the exit asks nothing
  EXPECT_TRUE(run_program(path));
  EXPECT_EQ(con.book.FileName, "");
}

TEST_F(FileStartupTest, ExitQuestionEscapeReturnsToTheMenu) {
  write_file(path, on_disk);
  con.type(R"(Enter "10" Enter)");
  EXPECT_FALSE(run_program(path));
  EXPECT_EQ(con.text(3, 2, 56), path + " loaded.  Save before exiting? (Y/N)");
  EXPECT_EQ(con.text(3, 3, 35), "(Press ESCAPE to return to program)");
  EXPECT_EQ(con.text(3, 4, 50), "WARNING -- Current data will be lost if not saved!");

  con.type(R"(Enter "10" Enter Esc)");
  EXPECT_FALSE(run_program(path));
  EXPECT_EQ(con.text(26, 21, 15), "10.  Exit Progr");  // the menu again, yellow on black
  EXPECT_EQ(con.attr(28, 21), 0x0E);
  EXPECT_EQ(read_file(path), on_disk);
}

// The file's stray byte is a part record: the save asks before it drops it.
// A name from the command line is the system's: its UTF-8 shows one cell a
// character, a byte that is no UTF-8 as its own glyph, a control byte too.
TEST_F(FileStartupTest, ExitQuestionShowsTheNameCellForCell) {
  const std::string name = "caf\u00E9\r\xFF.dat";
  write_file(name, on_disk);
  con.type(R"(Enter "10" Enter)");
  EXPECT_FALSE(run_program(name));
  EXPECT_EQ(con.text(2, 2, 20), " caf\x82\r\xFF.dat loaded. ");
  EXPECT_EQ(con.text(2, 3, 36), " (Press ESCAPE to return to program)");
}

TEST_F(FileStartupTest, ExitQuestionOnlyYesSaves) {
  struct Case {
    const char* answer;
    bool saves;
  } cases[] = {{R"("y" "y")", true}, {R"("Y" "Y")", true}, {R"("n")", false}, {"Enter", false}, {"Down", false}};
  for (const Case& c : cases) {
    if (c.saves) {
      ScriptedConsole fresh;
      write_file(path, on_disk);
      fresh.type(R"(Enter "10" Enter "y")");
      EXPECT_FALSE(run_program(path));
      EXPECT_EQ(fresh.text(3, 2, 42), path + " ends in a part record");
      EXPECT_EQ(fresh.text(3, 3, 19), "Overwrite it? (Y/N)");
    }
    if (c.saves) {
      ScriptedConsole fresh;
      write_file(path, on_disk);
      fresh.type(R"(Enter "10" Enter)");
      fresh.type(c.answer);
      EXPECT_FALSE(run_program(path));                        // the save's key wait
      EXPECT_EQ(fresh.text(3, 2, 45), std::string(45, ' '));  // the question cleared
      EXPECT_EQ(fresh.text(3, 3, 11), "saving file");
      EXPECT_EQ(fresh.text(3, 4, 10), "file saved");
      EXPECT_EQ(fresh.text(3, 5, 25), "press <CR> to continue...");
    }
    ScriptedConsole fresh;
    write_file(path, on_disk);
    fresh.type(R"(Enter "10" Enter)");
    fresh.type(c.answer);
    if (c.saves) fresh.type("Enter");
    EXPECT_TRUE(run_program(path)) << c.answer;
    EXPECT_EQ(read_file(path), c.saves ? saved : on_disk) << c.answer;
    EXPECT_EQ(fresh.row(1), std::string(80, ' '));
    EXPECT_EQ(fresh.attr(1, 1), 0x07);
  }
}

// A recovery file newer than the file loaded at start is offered where the
// start-up messages stand: Y makes its records the list, unsaved, to be
// saved over the file without a question; N keeps the file's records.
TEST_F(FileStartupTest, ANewerRecoveryFileIsOfferedAtStart) {
  const address zoe = make_address("Zoe", "Zed");
  const std::string recovery = path + ".save";
  auto prepare = [&] {
    write_file(path, saved);
    write_file(recovery, file_image(zoe));
    const timespec earlier[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), earlier, 0);
  };
  prepare();
  EXPECT_FALSE(run_program(path));
  const std::string offer = " " + path + " has unsaved records in " + recovery;
  EXPECT_EQ(con.text(1, 1, static_cast<int>(offer.size())), offer);
  EXPECT_EQ(con.text(1, 2, 17), " Load them? (Y/N)");
  EXPECT_EQ(con.attr(2, 1), 0x0E);

  ScriptedConsole declined;
  prepare();
  declined.type(R"("n")");
  EXPECT_FALSE(declined.run([&] { EXPECT_EQ(addrlist_main(declined.book, options_for(path), declined.ops), 0); }));
  EXPECT_EQ(declined.text(1, 2, 28), " Total of 2 records in file.");
  EXPECT_EQ(list_texts(declined.book), (std::vector{text_bytes(smith), text_bytes(adams)}));
  EXPECT_FALSE(declined.book.ListChanged);
  EXPECT_EQ(read_file(recovery), file_image(zoe));

  ScriptedConsole taken;
  prepare();
  taken.type(R"("y" Enter "10" Enter "y" Enter)");  // no question before the save
  EXPECT_TRUE(taken.run([&] { EXPECT_EQ(addrlist_main(taken.book, options_for(path), taken.ops), 0); }));
  EXPECT_EQ(read_file(path), file_image(zoe));
}

// Only the user's own recovery file, newer than the file, is offered: not an
// older one, nor one with another link or another owner, which could have
// been planted.
TEST_F(FileStartupTest, ARecoveryFileThatCannotBeTrustedIsNotOffered) {
  const std::string recovery = path + ".save";
  struct Case {
    const char* name;
    void (*spoil)(const std::string& file);
  } cases[] = {
      {"older",
       [](const std::string& file) {
         const timespec earlier[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ::utimensat(AT_FDCWD, file.c_str(), earlier, 0);
       }},
      {"linked", [](const std::string& file) { EXPECT_EQ(::link(file.c_str(), "other"), 0); }},
      {"another owner", [](const std::string& file) { EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0); }},
  };
  for (const Case& c : cases) {
    if (std::string(c.name) == "another owner" && ::geteuid() != 0) continue;  // only root may give a file away
    SCOPED_TRACE(c.name);
    ScriptedConsole fresh;
    write_file(path, saved);
    write_file(recovery, file_image(make_address("Zoe", "Zed")));
    ::unlink("other");
    c.spoil(recovery);
    EXPECT_FALSE(fresh.run([&] { addrlist_main(fresh.book, options_for(path), fresh.ops); }));
    EXPECT_EQ(fresh.text(1, 1, 16), " File loaded....");
    EXPECT_EQ(fresh.text(1, 2, 28), " Total of 2 records in file.");
  }
}

}  // namespace
