#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <utility>

#include "cursor.h"
#include "file_fixtures.h"
#include "file_lock.h"
#include "files.h"
#include "list_testing.h"
#include "record_image.h"
#include "replacement_file.h"
#include "script.h"

namespace {

struct DataFileTest : ::testing::Test, SampleRecords {
  DataFileTest() { con.main_screen(); }

  // Screen text at working-window column x, row y.
  [[nodiscard]] std::string at(int x, int y, std::size_t length) const {
    return con.text(x + 1, y + 1, static_cast<int>(length));
  }
  [[nodiscard]] bool shows(int x, int y, std::string_view text) const { return at(x, y, text.size()) == text; }
  [[nodiscard]] bool main_screen_drawn() const { return con.row(1)[0] == '\xC9' && con.row(25)[79] == '\xBC'; }

  ScriptedConsole con;
  TempDir dir{true};
  StateHome state_home{dir.path(".state")};
};

// ---- The prompts

TEST_F(DataFileTest, PromptBoxesAreFifteenCellsAndTakeFourteenCharacters) {
  struct Case {
    std::function<void(AddressBook&, FileOps&)> command;
    std::string_view prompt;
  };
  for (const Case& c : {Case{save, "Enter name of file:  "}, Case{load, "File name:  "}}) {
    ScriptedConsole fresh;
    fresh.main_screen();
    EXPECT_FALSE(fresh.run(c.command));
    int box = 2 + static_cast<int>(c.prompt.size());  // window column of the box
    EXPECT_TRUE(shows(2, 1, c.prompt));
    for (int col = box; col < box + 15; ++col) EXPECT_EQ(fresh.attr(col + 1, 2), 0x7E) << col;
    EXPECT_EQ(fresh.attr(box + 16, 2), 0x0E);
    EXPECT_EQ(fresh.backend.cursor_x, box + 1);
    EXPECT_EQ(fresh.backend.cursor_y, 2);
    EXPECT_EQ(fresh.backend.shape, TallCursor);

    fresh.type(R"("abcdefghijklmnop")");
    EXPECT_FALSE(fresh.run(c.command));
    EXPECT_EQ(at(box, 1, 15), "abcdefghijklmn ");
    EXPECT_EQ(fresh.backend.tones, 2);  // the 15th and the 16th refused
    EXPECT_EQ(fresh.backend.cursor_x, box + 15);
  }
}

TEST_F(DataFileTest, SaveWritesTheListAndShowsItUnderThePrompt) {
  make_list(con.book, {zeta, smith});
  con.type(R"("out.dat" Enter)");  // a new file: no question
  EXPECT_FALSE(con.run(save));
  EXPECT_TRUE(shows(2, 1, "Enter name of file:  out.dat"));
  EXPECT_TRUE(shows(2, 2, "saving file"));
  EXPECT_TRUE(shows(2, 3, "file saved"));
  EXPECT_TRUE(shows(2, 4, "press <CR> to continue..."));
  EXPECT_EQ(con.backend.shape, NoCursor);
  EXPECT_EQ(con.book.FileName, "out.dat");
  EXPECT_EQ(read_file("out.dat"), file_image(zeta) + file_image(smith));

  con.book.release_list();
  EXPECT_FALSE(con.run([&] { WriteFile(con.book, con.ops); }));  // the file just written: no question
  EXPECT_EQ(read_file("out.dat"), "");                           // an empty list: 0 bytes, saved as usual
  EXPECT_TRUE(shows(2, 3, "file saved"));
}

TEST_F(DataFileTest, EmptyEntryRepaintsTheMainScreenThenFails) {
  make_list(con.book, {smith});
  con.book.FileName = "old.dat";
  con.type("Enter");
  EXPECT_FALSE(con.run(save));
  EXPECT_TRUE(main_screen_drawn());
  EXPECT_EQ(at(1, 1, 20), " cannot save file   ");
  EXPECT_TRUE(shows(2, 2, "No such file or directory"));
  EXPECT_EQ(con.book.FileName, "");

  con.type("Enter");
  EXPECT_FALSE(con.run(load));  // no name current: no question
  EXPECT_TRUE(main_screen_drawn());
  EXPECT_TRUE(shows(2, 1, "cannot open file "));
  EXPECT_TRUE(shows(2, 2, "No such file or directory"));
  EXPECT_TRUE(shows(2, 3, "press <CR> to continue..."));
  EXPECT_EQ(list_texts(con.book), std::vector{text_bytes(smith)});
}

// A name typed in UTF-8 is the name on disk, and shows as it was typed.
TEST_F(DataFileTest, TypedNameGoesToTheSystemInUtf8AndComesBack) {
  make_list(con.book, {smith});
  con.backend.add_bytes("na\xC3\xAFve.dat\r");  // as a UTF-8 terminal sends it
  EXPECT_FALSE(con.run(save));
  EXPECT_TRUE(shows(2, 1, "Enter name of file:  na\x8Bve.dat "));  // cp437 cells
  EXPECT_EQ(con.attr(25, 2), 0x7E);
  EXPECT_TRUE(shows(2, 3, "file saved"));
  EXPECT_EQ(con.book.FileName, "na\u00EFve.dat");
  EXPECT_EQ(dir.entries(), std::set<std::string>{"na\u00EFve.dat"});
  EXPECT_EQ(read_file("na\u00EFve.dat"), file_image(smith));

  con.book.release_list();
  EXPECT_FALSE(con.run(load));
  EXPECT_TRUE(shows(2, 1, "na\x8Bve.dat already loaded."));
  con.backend.add_bytes("yna\xC3\xAFve.dat\r");
  EXPECT_FALSE(con.run(load));
  EXPECT_TRUE(shows(2, 2, "Total of 1 records in file."));
  EXPECT_EQ(list_texts(con.book), std::vector{text_bytes(smith)});

  write_file("caf\u00E9.dat", file_image(adams));  // made by another program
  con.book.FileName.clear();
  con.backend.add_bytes("caf\xC3\xA9.dat\r");
  EXPECT_FALSE(con.run(load));
  EXPECT_EQ(con.book.FileName, "caf\u00E9.dat");
  EXPECT_EQ(list_texts(con.book), std::vector{text_bytes(adams)});
}

// A character the PC lacks is refused at the name prompt as one beyond the
// limit is: the bell rings, and the name is what was taken.
TEST_F(DataFileTest, CharacterThePcLacksRingsTheBellAtTheNamePrompt) {
  make_list(con.book, {smith});
  con.backend.add_bytes("\xE2\x82\xACuro.dat\r");  // €uro.dat as a UTF-8 terminal sends it
  EXPECT_FALSE(con.run(save));
  EXPECT_EQ(con.backend.tones, 1);
  EXPECT_TRUE(shows(2, 1, "Enter name of file:  uro.dat "));
  EXPECT_EQ(con.book.FileName, "uro.dat");
  EXPECT_EQ(dir.entries(), std::set<std::string>{"uro.dat"});
}

// ---- Retrieve

// Retrieve asks before it replaces a list that a file holds, whatever its
// name begins with, or one that holds unsaved records; only Y goes on.
TEST_F(DataFileTest, RetrieveAsksBeforeItReplacesALoadedOrUnsavedList) {
  struct Situation {
    const char* name;
    bool changed;
    const char* question;
  } situations[] = {
      {"a.dat", false, "a.dat already loaded.  Load new file? (Y/N)"},
      {"a.dat", true, "a.dat already loaded.  Load new file? (Y/N)"},
      {"\u00E9cole.dat", false, "\x82" "cole.dat already loaded.  Load new file? (Y/N)"},
      {"\x01" "a.dat", false, "\x01" "a.dat already loaded.  Load new file? (Y/N)"},
      {"", true, "Records not saved.  Load new file? (Y/N)"},
  };
  struct Answer {
    const char* keys;
    bool goes_on;
  } answers[] = {{R"("Y")", true}, {R"("y")", true}, {R"("N")", false}, {R"("n")", false},
                 {"Esc", false},   {"Enter", false}, {R"("x")", false}, {"F10", false}};
  for (const Situation& situation : situations) {
    for (const Answer& answer : answers) {
      SCOPED_TRACE(std::string(situation.question) + " answered " + answer.keys);
      ScriptedConsole fresh;
      fresh.main_screen();
      make_list(fresh.book, {smith});
      fresh.book.FileName = situation.name;
      fresh.book.ListChanged = situation.changed;
      fresh.type(answer.keys);
      EXPECT_EQ(fresh.run(load), !answer.goes_on);
      if (answer.goes_on) {
        EXPECT_TRUE(shows(2, 1, "File name:  "));
        continue;
      }
      EXPECT_TRUE(shows(2, 1, situation.question));
      EXPECT_TRUE(shows(2, 2, "WARNING -- Current data will be lost if not saved!"));
      EXPECT_EQ(fresh.attr(3, 3), 0x8F);
      EXPECT_EQ(fresh.book.FileName, situation.name);
      EXPECT_EQ(fresh.book.ListChanged, situation.changed);
      EXPECT_EQ(list_texts(fresh.book), std::vector{text_bytes(smith)});
    }
  }
}

TEST_F(DataFileTest, NoFileAndNothingUnsavedAsksNothing) {
  make_list(con.book, {smith});
  EXPECT_FALSE(con.run(load));
  EXPECT_TRUE(shows(2, 1, "File name:  "));
}

TEST_F(DataFileTest, RetrieveReplacesTheListInFileOrder) {
  make_list(con.book, {smith});
  std::string bytes;
  for (int i = 0; i < 40000; ++i) bytes += file_image(i % 2 ? adams : zeta);
  write_file("in.dat", bytes + "x");
  con.type(R"("in.dat" Enter)");
  EXPECT_FALSE(con.run(load));
  EXPECT_TRUE(shows(2, 1, "File loaded...."));
  EXPECT_TRUE(shows(2, 2, "Total of 40000 records in file. "));
  EXPECT_TRUE(shows(2, 3, "press any key to continue..."));
  EXPECT_EQ(con.book.FileName, "in.dat");
  std::vector<std::string> texts = list_texts(con.book);
  ASSERT_EQ(texts.size(), 40000u);
  EXPECT_EQ(texts[0], text_bytes(zeta));
  EXPECT_EQ(texts[1], text_bytes(adams));
}

TEST_F(DataFileTest, FailedLoadsKeepTheListAndClearTheName) {
  std::string three = file_image(zeta) + file_image(smith) + file_image(adams);
  std::string big;
  for (int i = 0; i < 3000; ++i) big += file_image(zeta);
  write_file("three.dat", three);
  write_file("big.dat", big);
  std::filesystem::create_directory("sub");
  // The design's row, then why; the key wait below them.
  struct Case {
    const char* name;
    FailingOps ops;
    long records_allowed;
    std::vector<std::string> rows;
  } cases[] = {
      {"missing.dat", FailingOps(), -1, {"cannot open file ", "No such file or directory ", ""}},
      {"sub", FailingOps(), -1, {"cannot open file ", "not a regular file ", ""}},                     // a directory
      {"big.dat", FailingOps(FailingOps::Read, 2), -1, {"cannot open file ", "Input/output error ", ""}},  // part-way
      {"three.dat", FailingOps(), 2, {"Out of memory ", ""}},
  };
  for (Case& c : cases) {
    ScriptedConsole fresh;
    fresh.main_screen();
    make_list(fresh.book, {smith, adams});
    fresh.book.FileName = c.name;
    limit_record_allocations(fresh.book, c.records_allowed);
    EXPECT_FALSE(fresh.run([&] { open_file(fresh.book, c.ops); })) << c.name;
    c.rows.back() = "press <CR> to continue...";
    for (std::size_t row = 0; row < c.rows.size(); ++row)
      EXPECT_TRUE(shows(2, static_cast<int>(row) + 1, c.rows[row])) << c.name << " row " << row + 1;
    EXPECT_EQ(fresh.book.FileName, "");
    EXPECT_EQ(list_texts(fresh.book), (std::vector{text_bytes(smith), text_bytes(adams)})) << c.name;
  }
}

// A signal that ends the program, noted while a load runs, ends it between
// two blocks of reading: the list and the name stay as they were.
TEST_F(DataFileTest, EndingSignalAbandonsTheLoad) {
  std::string big;
  for (int i = 0; i < 5000; ++i) big += file_image(zeta);
  write_file("big.dat", big);
  make_list(con.book, {smith});
  con.book.FileName = "big.dat";
  con.backend.pending_signal = SIGTERM;
  try {
    open_file(con.book, con.ops);
    ADD_FAILURE() << "the load ran to its end";
  } catch (const ConsoleClosed& closed) {
    EXPECT_EQ(closed.signal, SIGTERM);
  }
  EXPECT_EQ(list_texts(con.book), std::vector{text_bytes(smith)});
  EXPECT_EQ(con.book.FileName, "big.dat");
}

// ---- Failed saves

TEST_F(DataFileTest, EveryFailingStepOfASaveIsReportedAndTheOldFileKept) {
  make_list(con.book, {smith}, 100);
  FailingOps counting;
  ASSERT_EQ(save_records("count.dat", con.book.FirstRecord, counting), SaveResult::Saved);
  std::filesystem::remove("count.dat");
  ASSERT_EQ(counting.calls(FailingOps::Write), 3);

  std::vector<FailingOps> failures = {FailingOps(FailingOps::Create), FailingOps(FailingOps::Fsync),
                                      FailingOps(FailingOps::Link), FailingOps(FailingOps::Close),
                                      FailingOps(FailingOps::Rename)};
  for (int write = 1; write <= 3; ++write) failures.emplace_back(FailingOps::Write, write);
  const std::string old = file_image(adams) + "earlier";
  for (FailingOps& ops : failures) {
    ScriptedConsole fresh;
    fresh.main_screen();
    make_list(fresh.book, {smith}, 100);
    write_file("keep.dat", old);
    fresh.book.FileName = "keep.dat";
    fresh.type(R"("y")");  // overwrite the file this program has not read
    EXPECT_FALSE(fresh.run([&] { WriteFile(fresh.book, ops); }));
    EXPECT_EQ(at(1, 1, 26), " cannot save file keep.dat");
    EXPECT_FALSE(shows(2, 3, "file saved"));
    EXPECT_EQ(read_file("keep.dat"), old);
    EXPECT_EQ(dir.entries(), std::set<std::string>{"keep.dat"});
    EXPECT_EQ(fresh.book.FileName, "keep.dat");
  }
}

// The name is shown, never obeyed: its carriage return cannot turn the
// failure into "file saved"; its UTF-8 shows one cell a character.
TEST_F(DataFileTest, NameInTheFailureMessageIsShownNeverObeyed) {
  con.book.FileName = "gone/caf\u00E9\rfile saved\xFF";
  EXPECT_FALSE(con.run([&] { WriteFile(con.book, con.ops); }));
  EXPECT_EQ(at(1, 1, 40), " cannot save file gone/caf\x82\rfile saved\xFF ");
  EXPECT_EQ(at(1, 2, 27), " No such file or directory ");  // a missing directory
  EXPECT_EQ(at(1, 3, 11), std::string(11, ' '));
  EXPECT_EQ(con.book.FileName, "gone/caf\u00E9\rfile saved\xFF");
}

// Only a regular file is ever replaced: not a directory, nor a pipe.
TEST_F(DataFileTest, NothingButARegularFileIsSavedOver) {
  std::filesystem::create_directory("sub");
  ::mkfifo("pipe", 0644);
  for (const char* name : {"sub", "pipe"}) {
    con.book.FileName = name;
    EXPECT_FALSE(con.run([&] { WriteFile(con.book, con.ops); }));
    EXPECT_TRUE(shows(2, 1, "cannot save file " + std::string(name))) << name;
    EXPECT_FALSE(shows(2, 3, "file saved")) << name;
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"sub", "pipe"}));
  }
  EXPECT_TRUE(std::filesystem::is_directory("sub"));
  EXPECT_TRUE(std::filesystem::is_fifo("pipe"));
}

// A real full file system: a small tmpfs, which only root can mount.
TEST_F(DataFileTest, FullFileSystemIsReportedAndTheOldFileKept) {
  std::filesystem::create_directory("small");
  SmallTmpfs small(dir.path("small"), "size=64k");
  if (!small.mounted()) GTEST_SKIP() << small.why();

  make_list(con.book, {zeta}, 1000);  // 122,000 bytes: more than fits
  const std::string old = file_image(adams);
  write_file("small/a.dat", old);
  con.book.FileName = "small/a.dat";
  con.type(R"("y")");
  EXPECT_FALSE(con.run([&] { WriteFile(con.book, con.ops); }));
  EXPECT_TRUE(shows(2, 1, "cannot save file small/a.dat"));
  EXPECT_TRUE(shows(2, 2, "No space left on device "));  // why, below the design's row
  EXPECT_EQ(read_file("small/a.dat"), old);
  EXPECT_EQ(dir.entries("small"), std::set<std::string>{"a.dat"});
}

TEST_F(DataFileTest, LongNameIsSavedAndLoadedWhole) {
  make_list(con.book, {smith, zeta});
  con.type(R"("abcdefghij.dat" Enter Enter)");
  EXPECT_TRUE(con.run(save));
  EXPECT_EQ(read_file("abcdefghij.dat"), file_image(smith) + file_image(zeta));
  con.book.release_list();
  con.book.FileName.clear();
  con.type(R"("abcdefghij.dat" Enter Enter)");
  EXPECT_TRUE(con.run(load));
  EXPECT_EQ(con.book.FileName, "abcdefghij.dat");
  EXPECT_EQ(list_texts(con.book), (std::vector{text_bytes(smith), text_bytes(zeta)}));
}

// ---- Questions before a save replaces a file

// Reads `name` as Retrieve would, so that it is the file last read.
void read_in(ScriptedConsole& con, const std::string& name) {
  con.book.FileName = name;
  con.type("Enter");
  ASSERT_TRUE(con.run([&] { open_file(con.book, con.ops); }));
  ASSERT_EQ(con.book.FileName, name);
}

struct QuestionCase {
  const char* name;
  void (*prepare)(ScriptedConsole& con);  // the files on disk, the file last read, con.book.FileName
  const char* question;                   // at (2,1); nullptr: the save asks nothing
};

const std::string earlier = file_image(make_address("Old", "Record"));

const QuestionCase question_cases[] = {
    {"NeverRead",
     [](ScriptedConsole& con) {
       write_file("a.dat", earlier);
       con.book.FileName = "a.dat";
     },
     "a.dat already exists"},
    {"ReadUnderAnotherName",
     [](ScriptedConsole& con) {
       write_file("a.dat", earlier);
       write_file("b.dat", earlier);
       read_in(con, "a.dat");
       con.book.FileName = "b.dat";
     },
     "b.dat already exists"},
    {"RewrittenInPlace",
     [](ScriptedConsole& con) {
       write_file("a.dat", earlier);
       read_in(con, "a.dat");
       write_file("a.dat", earlier + earlier);
     },
     "a.dat has changed on disk since it was read"},
    {"AnotherFilePutInItsPlace",
     [](ScriptedConsole& con) {
       write_file("a.dat", earlier);
       read_in(con, "a.dat");
       write_file("other.tmp", file_image(make_address("Other", "File")));
       std::filesystem::rename("other.tmp", "a.dat");
     },
     "a.dat has changed on disk since it was read"},
    {"OnlyItsTimeChanged",
     [](ScriptedConsole& con) {
       write_file("a.dat", earlier);
       read_in(con, "a.dat");
       const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
       ::utimensat(AT_FDCWD, "a.dat", times, 0);
     },
     "a.dat has changed on disk since it was read"},
    {"PartRecordDropped",
     [](ScriptedConsole& con) {
       write_file("a.dat", earlier + "x");
       read_in(con, "a.dat");
     },
     "a.dat ends in a part record"},
    {"ReadAndUnchanged",
     [](ScriptedConsole& con) {
       write_file("a.dat", earlier);
       read_in(con, "a.dat");
     },
     nullptr},
    {"NewName", [](ScriptedConsole& con) { con.book.FileName = "a.dat"; }, nullptr},
};

TEST_F(DataFileTest, SaveOverAFileNotReadAsItIsAsksFirst) {
  struct Answer {
    const char* keys;
    bool saves;
  };
  for (const QuestionCase& c : question_cases) {
    for (Answer answer : {Answer{R"("y")", true}, Answer{R"("Y")", true}, Answer{R"("n")", false}, Answer{"Esc", false},
                          Answer{"Enter", false}, Answer{"F10", false}}) {
      SCOPED_TRACE(std::string(c.name) + " answered " + answer.keys);
      TempDir files{true};
      ScriptedConsole fresh;
      fresh.main_screen();
      c.prepare(fresh);
      const std::string before = read_file("a.dat");
      make_list(fresh.book, {smith});
      fresh.book.ListChanged = true;
      bool saves = !c.question || answer.saves;
      if (c.question) fresh.type(answer.keys);
      fresh.type("Enter");
      bool saved = false;
      ASSERT_TRUE(fresh.run([&] { saved = WriteFile(fresh.book, fresh.ops); }));
      EXPECT_EQ(fresh.backend.keys_left(), 0u);
      EXPECT_EQ(saved, saves);
      EXPECT_EQ(fresh.book.ListChanged, !saves);
      EXPECT_EQ(read_file(fresh.book.FileName), saves ? file_image(smith) : before);
      if (saves) {
        EXPECT_TRUE(shows(2, 2, "saving file"));
        EXPECT_TRUE(shows(2, 3, "file saved"));
        EXPECT_FALSE(shows(2, 1, c.question ? c.question : "x"));  // the question cleared
      } else {
        EXPECT_TRUE(shows(2, 1, c.question));
        EXPECT_TRUE(shows(2, 2, "Overwrite it? (Y/N)"));
        EXPECT_TRUE(shows(2, 3, "file not saved"));
        EXPECT_TRUE(shows(2, 4, "press <CR> to continue..."));
      }
      if (!c.question) break;  // no answer to vary
    }
  }
}

// After a save the file is the one last written: the next save asks nothing,
// until someone else writes it.
TEST_F(DataFileTest, SavedFileIsKnownUntilAnotherWritesIt) {
  make_list(con.book, {smith});
  con.book.FileName = "a.dat";
  con.type("Enter Enter");
  ASSERT_TRUE(con.run([&] { WriteFile(con.book, con.ops); }));
  ASSERT_TRUE(con.run([&] { WriteFile(con.book, con.ops); }));
  write_file("a.dat", "");
  EXPECT_FALSE(con.run([&] { WriteFile(con.book, con.ops); }));
  EXPECT_TRUE(shows(2, 1, "a.dat has changed on disk since it was read"));
}

// ---- Other writers of the file

// The file replaced as an import or a sync replaces it.
void replace_on_disk(const std::string& name, std::string_view bytes) {
  write_file(name + ".new", bytes);
  std::filesystem::rename(name + ".new", name);
}

// What an import or a sync wrote since the file was read is kept beside
// what was added here; no question is asked, and the list shows both.
TEST_F(DataFileTest, SaveKeepsWhatAnotherWriterAddedSinceTheFileWasRead) {
  const address eve = make_address("Eve", "Evans");
  write_file("a.dat", file_image(smith, 5));
  read_in(con, "a.dat");
  listed(con.book, adams);
  con.book.ListChanged = true;
  replace_on_disk("a.dat", file_image(smith, 5) + file_image(eve, 9));
  con.type("Enter");
  ASSERT_TRUE(con.run([&] { EXPECT_TRUE(WriteFile(con.book, con.ops)); }));
  EXPECT_EQ(con.backend.keys_left(), 0u);
  EXPECT_TRUE(shows(2, 1, "a.dat has changed on disk since it was read"));
  EXPECT_TRUE(shows(2, 2, "saving file"));
  EXPECT_TRUE(shows(2, 3, "file saved"));
  EXPECT_EQ(read_file("a.dat"), file_image(adams) + file_image(eve, 9) + file_image(smith, 5));
  EXPECT_EQ(list_texts(con.book), (std::vector{text_bytes(adams), text_bytes(eve), text_bytes(smith)}));
  EXPECT_FALSE(con.book.ListChanged);
}

// Another writer holds the file's lock when the save begins: the save waits
// for it, saying so, then sees what it wrote and keeps it.
TEST_F(DataFileTest, SaveWaitsForAnotherWriterAndKeepsWhatItWrote) {
  struct OtherWriter : ProgramFileOps {
    FileLock held;
    std::string seen_waiting;
    ScriptedConsole* con = nullptr;
    std::string written;
    void check_interrupt() override {
      if (!held.held()) return;
      seen_waiting = con->text(3, 2, 41) + "|" + con->text(3, 3, 10);
      replace_on_disk("a.dat", written);
      held.release();
    }
  } other;
  other.con = &con;
  other.written = file_image(smith, 5) + file_image(zeta, 9);
  write_file("a.dat", file_image(smith, 5));
  read_in(con, "a.dat");
  listed(con.book, adams);
  ASSERT_EQ(other.held.try_lock("a.dat", other), FileLock::Result::Locked);
  con.type("Enter");
  ASSERT_TRUE(con.run([&] { EXPECT_TRUE(WriteFile(con.book, other)); }));
  EXPECT_EQ(other.seen_waiting, "a.dat is being written by another program|waiting...");
  EXPECT_EQ(read_file("a.dat"), file_image(adams) + file_image(smith, 5) + file_image(zeta, 9));
}

// A file the user may not write is refused as opening it for writing would
// be, though the directory would let a new file be renamed over it. Root
// may write anything, so the save runs as nobody in a child process.
TEST_F(DataFileTest, ReadOnlyFileIsRefusedThoughItsDirectoryIsWritable) {
  write_file("ro.dat", earlier);
  ::chmod(dir.path("").c_str(), 0777);
  ::chmod("ro.dat", ::geteuid() == 0 ? 0644 : 0444);
  make_list(con.book, {smith});
  con.book.FileName = "ro.dat";
  con.type(R"("y" Enter)");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    bool saved = true;
    bool returned = con.run([&] { saved = WriteFile(con.book, con.ops); });
    bool refused = returned && !saved && con.backend.keys_left() == 1 && shows(2, 1, "cannot save file ro.dat");
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused as it should be; 2: cannot become nobody";
  EXPECT_EQ(read_file("ro.dat"), earlier);
  EXPECT_EQ(dir.entries(), std::set<std::string>{"ro.dat"});
}

// Root may write any file, but one whose mode lets no one write it is asked
// about first, even when it is the file last read; after Y it keeps its mode.
TEST_F(DataFileTest, RootAsksBeforeItReplacesAReadOnlyFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may write a file of mode 0444";
  for (const char* answer : {R"("n" Enter)", R"("y" Enter)"}) {
    SCOPED_TRACE(answer);
    ScriptedConsole fresh;
    fresh.main_screen();
    write_file("ro.dat", earlier);
    ::chmod("ro.dat", 0644);
    read_in(fresh, "ro.dat");
    ::chmod("ro.dat", 0444);
    make_list(fresh.book, {smith});
    fresh.type(answer);
    bool saved = false;
    ASSERT_TRUE(fresh.run([&] { saved = WriteFile(fresh.book, fresh.ops); }));
    EXPECT_EQ(fresh.backend.keys_left(), 0u);  // the answer and the closing key
    EXPECT_EQ(saved, answer[1] == 'y');
    EXPECT_EQ(read_file("ro.dat"), saved ? file_image(smith) : earlier);
    struct stat status {};
    ASSERT_EQ(::stat("ro.dat", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
    if (saved) continue;
    EXPECT_TRUE(shows(2, 1, "ro.dat is read-only"));
    EXPECT_TRUE(shows(2, 2, "Overwrite it? (Y/N)"));
  }
}

// A file that can only be written in place, where no copy of its old bytes
// can be made, is written only after Y.
TEST_F(DataFileTest, FileThatCanOnlyBeWrittenInPlaceWithoutACopyAsksFirst) {
  for (const char* answer : {R"("n" Enter)", R"("Y" Enter)"}) {
    SCOPED_TRACE(answer);
    ScriptedConsole fresh;
    fresh.main_screen();
    write_file("a.dat", earlier);
    std::filesystem::remove("b.dat");
    std::filesystem::create_hard_link("a.dat", "b.dat");  // written in place, to keep the links
    read_in(fresh, "a.dat");
    make_list(fresh.book, {smith});
    fresh.book.ListChanged = true;
    fresh.type(answer);
    NoNewFiles ops;
    bool saved = false;
    ASSERT_TRUE(fresh.run([&] { saved = WriteFile(fresh.book, ops); }));
    EXPECT_EQ(fresh.backend.keys_left(), 0u);
    EXPECT_EQ(saved, answer[1] == 'Y');
    EXPECT_EQ(fresh.book.ListChanged, !saved);
    EXPECT_EQ(read_file("b.dat"), saved ? file_image(smith) : earlier);
    if (saved) {
      EXPECT_TRUE(shows(2, 2, "saving file"));
      EXPECT_TRUE(shows(2, 3, "file saved"));
      continue;
    }
    EXPECT_TRUE(shows(2, 1, "a.dat can only be written in place"));
    EXPECT_TRUE(shows(2, 2, "Overwrite it? (Y/N)"));
    EXPECT_TRUE(shows(2, 3, "file not saved"));
  }
}

// A copy that a save writing over the file left is offered before the file
// is read, at Retrieve and at start-up alike. Y loads it as the file's
// records, and the save that writes them over the file removes it; N loads
// the file as it is and keeps the copy, through any save of the file.
TEST_F(DataFileTest, CopyLeftByAnUnfinishedSaveIsOfferedAndKeptUntilItsRecordsAreSaved) {
  for (bool earlier_wanted : {true, false}) {
    SCOPED_TRACE(earlier_wanted ? "Y" : "N");
    ScriptedConsole fresh;
    fresh.main_screen();
    const std::string copy = std::filesystem::canonical(".").string() + "/a.dat.addrlist-old";
    write_file(copy, file_image(adams) + file_image(zeta));  // made before the file is written over
    write_file("a.dat", file_image(smith));  // part new
    fresh.type(R"("a.dat" Enter)");
    EXPECT_FALSE(fresh.run(load));
    EXPECT_TRUE(shows(2, 1, "a.dat was being saved when the program stopped"));
    EXPECT_TRUE(shows(2, 2, "its earlier contents are in " + copy));
    EXPECT_TRUE(shows(2, 3, "Load the earlier contents? (Y/N)"));
    if (!earlier_wanted) {
      fresh.type(R"("n")");
      EXPECT_FALSE(fresh.run([&] { open_file(fresh.book, fresh.ops); }));
      EXPECT_TRUE(shows(2, 4, "a.dat is loaded as it is"));
      EXPECT_TRUE(shows(2, 5, "its earlier contents stay in " + copy));
      EXPECT_TRUE(shows(2, 6, "press <CR> to continue..."));
    }
    fresh.type(earlier_wanted ? R"("y" Enter)" : R"("n" Enter Enter)");
    EXPECT_TRUE(fresh.run([&] { open_file(fresh.book, fresh.ops); }));
    EXPECT_TRUE(shows(2, 1, "File loaded...."));
    EXPECT_EQ(fresh.book.FileName, "a.dat");
    const std::vector<std::string> loaded = earlier_wanted ? std::vector{text_bytes(adams), text_bytes(zeta)}
                                                           : std::vector{text_bytes(smith)};
    EXPECT_EQ(list_texts(fresh.book), loaded);
    EXPECT_EQ(fresh.book.ListChanged, earlier_wanted);  // the file does not hold them yet
    EXPECT_EQ(read_file(copy), file_image(adams) + file_image(zeta));

    fresh.type("Enter");  // no question: the user chose what the file becomes
    EXPECT_TRUE(fresh.run([&] { EXPECT_TRUE(WriteFile(fresh.book, fresh.ops)); }));
    EXPECT_EQ(read_file("a.dat"), earlier_wanted ? file_image(adams) + file_image(zeta) : file_image(smith));
    EXPECT_EQ(std::filesystem::exists(copy), !earlier_wanted);
    EXPECT_EQ(unfinished_save_copy("a.dat"), earlier_wanted ? "" : copy);
    std::filesystem::remove(copy);
  }
}

// The identity and the part record come from the file as it was read.
TEST_F(DataFileTest, LoadReportsTheFileReadAndItsPartRecord) {
  for (std::size_t extra : {0u, 1u, 121u}) {
    write_file("a.dat", file_image(smith) + std::string(extra, 'x'));
    RecordChain chain(con.book);
    FileOps posix;
    ReadReport report;
    ASSERT_EQ(read_records("a.dat", chain, posix, &report), ReadResult::Loaded);
    struct stat status;
    ASSERT_EQ(::stat("a.dat", &status), 0);
    EXPECT_EQ(report.opened.st_ino, status.st_ino);
    EXPECT_EQ(report.opened.st_size, static_cast<off_t>(RecordBytes + extra));
    EXPECT_EQ(report.part_record, extra > 0) << extra;
    EXPECT_EQ(chain.size(), 1);
  }
}

// Memory running out inside the file code: the save fails as any other,
// the load says "Out of memory", and no temporary file is left behind.
struct OutOfMemoryOps : FileOps {
  ssize_t read(int, void*, std::size_t) override { throw std::bad_alloc(); }
  ssize_t write(int, const void*, std::size_t) override { throw std::bad_alloc(); }
};

TEST_F(DataFileTest, AllocationFailureIsAFailedSaveOrOutOfMemory) {
  OutOfMemoryOps ops;
  make_list(con.book, {smith}, 3000);  // more than the write buffer holds
  write_file("a.dat", file_image(adams));
  read_in(con, "a.dat");
  make_list(con.book, {smith}, 3000);
  con.book.ListChanged = true;
  EXPECT_FALSE(con.run([&] { EXPECT_FALSE(WriteFile(con.book, ops)); }));
  EXPECT_TRUE(shows(2, 1, "cannot save file a.dat"));
  EXPECT_EQ(read_file("a.dat"), file_image(adams));
  EXPECT_EQ(dir.entries(), std::set<std::string>{"a.dat"});
  EXPECT_TRUE(con.book.ListChanged);

  EXPECT_FALSE(con.run([&] { open_file(con.book, ops); }));
  EXPECT_TRUE(shows(2, 1, "Out of memory"));
  EXPECT_EQ(list_texts(con.book).size(), 3000u);

  EXPECT_FALSE(con.run([&] { labels(con.book, ops); }));
  EXPECT_TRUE(shows(2, 1, "Unable to open file \"label.txt\""));
  EXPECT_EQ(dir.entries(), std::set<std::string>{"a.dat"});
}

}  // namespace
