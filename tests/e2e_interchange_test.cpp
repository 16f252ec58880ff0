// The built program's command-line conversions with its standard streams
// redirected, and with abook and vobject on the other side.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "file_fixtures.h"

namespace {

// The path goes unquoted into shell lines that run after a cd into the test's directory, so it has
// to be absolute and free of spaces and shell characters.
const std::string binary = ADDRLIST_BINARY;

// Owns copies of both streams, so a result stays valid after a later run in the same directory
// overwrites the files they came from.
struct Finished {
  int status;
  std::string out, err;
};

// Runs `command` in `dir` under sh, with a deadline; its stdout and stderr
// go to files unless the command redirects them itself.
Finished run(const TempDir& dir, const std::string& command) {
  // The inner single quotes mean that `command` itself may hold no single quote; double quotes,
  // pipes and redirections are fine. A pipeline runs whole inside the inner sh, so the deadline
  // covers all of it and the status is that of its last command. Past the deadline, timeout gives
  // 124, which fails the status checks instead of hanging the suite.
  std::string line = "cd '" + dir.path("") + "' && timeout 60 sh -c '" + command + "' >.out 2>.err";
  int status = std::system(line.c_str());  // NOLINT(cert-env33-c): the test runs a shell pipeline
  // The value from system() is a wait status, not an exit code. -1 lies outside the exit codes 0
  // to 255, so it cannot be mistaken for one.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir.path(".out")), read_file(dir.path(".err"))};
}

// True when the shell command `test` exits with 0. A tool that is not installed makes sh return
// 127, and one that is there but fails its probe also counts as absent. The redirections are
// appended to the text, so in a pipeline they would silence the last command alone.
bool have(const std::string& test) {
  return std::system((test + " >/dev/null 2>&1").c_str()) == 0;  // NOLINT(cert-env33-c): a shell test of a tool
}

// The two phones differ in form, 555-0101 and 555 0100, so a search for one in exported text
// cannot hit the other.
const address grace = make_address("Grace", "Hopper", "1 Navy Way", "Arlington", "VA", "22202", "555-0101");
const address alan = make_address("Alan", "Turing", "Bletchley Park", "Milton Keynes", "BK", "MK3 6EB", "555 0100");

TEST(CommandLine, ExportAndImportNeedNoTerminal) {
  TempDir dir;
  write_file(dir.path("people.dat"), file_image(grace) + file_image(alan));
  Finished csv = run(dir, binary + " --export=csv people.dat </dev/null");
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.err, "");
  EXPECT_EQ(csv.out,
            "First Name,Last Name,Street,City,State,Zip,Phone\r\n"
            "Grace,Hopper,1 Navy Way,Arlington,VA,22202,555-0101\r\n"
            "Alan,Turing,Bletchley Park,Milton Keynes,BK,MK3 6EB,555 0100\r\n");
  // The export is fed straight back in, so the comparison below is a full round trip: people.dat
  // to CSV to copy.dat must give the same bytes, in the same order.
  write_file(dir.path("in.csv"), csv.out);
  Finished import = run(dir, binary + " --import=csv copy.dat <in.csv");
  EXPECT_EQ(import.status, 0);
  EXPECT_EQ(import.err, "addrlist: 2 records imported into copy.dat\n");
  EXPECT_EQ(read_file(dir.path("copy.dat")), read_file(dir.path("people.dat")));

  Finished vcard = run(dir, binary + " --export=vcard copy.dat");
  EXPECT_EQ(vcard.status, 0);
  // The leading line break ties the match to a whole N line. N puts the family name first, FN the
  // given name, so a swap of the two would show here.
  EXPECT_NE(vcard.out.find("\r\nN:Turing;Alan;;;\r\nFN:Alan Turing\r\n"), std::string::npos);
}

TEST(CommandLine, BadInputLeavesTheFileAndSaysWhy) {
  TempDir dir;
  write_file(dir.path("people.dat"), file_image(grace));
  // The doubled backslashes reach the shell's printf as \n, which it turns into line breaks. The
  // program stands last in the pipe, so the status is its own and not printf's.
  Finished broken = run(dir, "printf \"BEGIN:VCARD\\nN:A;B;;;\\n\" | " + binary + " --import=vcard people.dat");
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "addrlist: line 1: card without END; people.dat is left as it was\n");
  EXPECT_EQ(read_file(dir.path("people.dat")), file_image(grace));
  Finished missing = run(dir, binary + " --export=vcard nothing.dat");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "addrlist: cannot read file nothing.dat: No such file or directory\n");
  // A device, a FIFO and a directory. Nothing ever writes to the FIFO, so a program that simply
  // opened it for reading would block until the deadline and give 124 instead of 1.
  const std::pair<std::string, const char*> not_files[] = {
      {binary + " --export=csv /dev/null", "/dev/null"},
      {"mkfifo pipe && " + binary + " --export=vcard pipe", "pipe"},
      {"printf \"Last Name\\nSmith\\n\" | " + binary + " --import=csv .", "."}};
  for (const auto& [command, file] : not_files) {
    Finished refused = run(dir, command);
    EXPECT_EQ(refused.status, 1) << command;
    EXPECT_EQ(refused.err, "addrlist: cannot read file " + std::string(file) + ": not a regular file\n");
  }
}

TEST(CommandLine, DashDashLetsAFileStartWithADash) {
  TempDir dir;
  write_file(dir.path("-x"), file_image(grace));
  // The next test passes the same -x without the double dash and expects it to be refused as an
  // option.
  Finished dashed = run(dir, binary + " --export=csv -- -x");
  EXPECT_EQ(dashed.status, 0);
  EXPECT_NE(dashed.out.find("Grace,Hopper"), std::string::npos);
}

TEST(CommandLine, UnknownOptionsEndWithStatusTwoBeforeAnyTerminal) {
  TempDir dir;
  for (const char* option : {"--bogus", "-x"}) {
    Finished refused = run(dir, binary + " " + option + " </dev/null");
    EXPECT_EQ(refused.status, 2) << option;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "addrlist: unrecognized option '" + std::string(option) + "'\nTry 'addrlist --help' for more information.\n");
  }
  // An unknown format is a usage error and ends with 2, whereas the conversions above that fail on
  // their data end with 1.
  Finished format = run(dir, binary + " --export=xml a.dat </dev/null");
  EXPECT_EQ(format.status, 2);
}

// --find: the rows --export=csv writes of the records that hold the text in
// a field, case and accents aside, and grep's exit statuses.
TEST(CommandLine, FindWritesTheRecordsThatHoldTheText) {
  TempDir dir;
  // Data files hold one byte a character, as in code page 437: \x81 is ü, \xE1 is ß and \x89 is ë.
  // The street literal is split after \xE1 because the e that follows is a hex digit and would be
  // read as part of the escape.
  write_file(dir.path("people.dat"),
             file_image(make_address("Ann", "Adams", "1 Elm", "Leeds", "WY", "LS1", "0113 555")) +
                 file_image(make_address("J\x81rgen", "M\x81ller", "Hauptstra\xE1" "e 1", "Berlin", "", "10115")) +
                 file_image(make_address("Zo\x89", "Zed", "9 Quay", "Tenby", "DY", "SA70", "555 2")));
  const std::string header = "First Name,Last Name,Street,City,State,Zip,Phone\r\n";
  const std::string ann = "Ann,Adams,1 Elm,Leeds,WY,LS1,0113 555\r\n";
  // The same record as UTF-8: the single byte \x81 becomes C3 BC and \xE1 becomes C3 9F. The
  // missing phone leaves an empty last column, hence the comma before the line end.
  const std::string jurgen = "J\xC3\xBCrgen,M\xC3\xBCller,Hauptstra\xC3\x9F" "e 1,Berlin,,10115,\r\n";
  const std::string zoe = "Zo\xC3\xAB,Zed,9 Quay,Tenby,DY,SA70,555 2\r\n";
  const std::string all = ann + jurgen + zoe;  // NOLINT(performance-inefficient-string-concatenation)
  struct Case {
    const char* text;
    int status;
    std::string rows;
  };
  // Matching folds letters to their base: ü to u, so muller and MÜLLER both hit, and ß to ss, so
  // strasse finds Hauptstraße. möller folds to moller and finds nothing. 555 hits phones in two
  // records, at the end of one and the start of the other, and rows come in file order. An empty
  // text matches all three records.
  for (const Case& c : {Case{"muller", 0, jurgen}, Case{"M\xC3\x9CLLER", 0, jurgen}, Case{"zoe", 0, zoe},
                        Case{"strasse", 0, jurgen}, Case{"JURG", 0, jurgen}, Case{"555", 0, ann + zoe},
                        Case{"e", 0, all}, Case{"", 0, all}, Case{"zz", 1, ""},
                        Case{"m\xC3\xB6ller", 1, ""}}) {
    SCOPED_TRACE(c.text);
    Finished found = run(dir, binary + " --find=\"" + c.text + "\" people.dat </dev/null");
    EXPECT_EQ(found.status, c.status);
    // The header comes out even when no record matches, so status 1 goes with a header alone, not
    // with empty output.
    EXPECT_EQ(found.out, header + c.rows);
    EXPECT_EQ(found.err, "");
  }
  Finished missing = run(dir, binary + " --find=zoe nothing.dat");
  // For --find an unreadable file gives 2, since 1 already means that nothing matched; --export
  // gives 1 for the same file.
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "addrlist: cannot read file nothing.dat: No such file or directory\n");
  Finished usage = run(dir, binary + " --find=zoe");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "addrlist: option '--find' needs a data FILE\nTry 'addrlist --help' for more information.\n");
}

// Several files are searched as grep searches them: each row after its
// file's name, the next file read after one that cannot be, and the status
// 2 when one could not.
TEST(CommandLine, FindSearchesEveryFileAsGrepDoes) {
  TempDir dir;
  write_file(dir.path("a.dat"), file_image(make_address("Maria", "Lopez", "2 Calle Mayor")) + file_image(grace));
  write_file(dir.path("b.dat"), file_image(make_address("Ana", "Maria", "", "Braga")));
  const std::string header = "First Name,Last Name,Street,City,State,Zip,Phone\r\n";
  // The file name and colon stand before the first field, with no space. Grace is in a.dat too but
  // holds no "maria", so she must not appear.
  const std::string lopez = "a.dat:Maria,Lopez,2 Calle Mayor,,,,\r\n", braga = "b.dat:Ana,Maria,,Braga,,,\r\n";
  struct Case {
    const char* operands;
    int status;
    std::string out, err;
  };
  // A single file gets no name prefix, and a file named twice is searched twice. An unreadable
  // file turns the status into 2 even though rows were found, whether it comes before or after the
  // readable one, and the header is written once.
  const Case cases[] = {
      {"a.dat b.dat", 0, header + lopez + braga, ""},
      {"b.dat", 0, header + "Ana,Maria,,Braga,,,\r\n", ""},
      {"b.dat b.dat", 0, header + braga + braga, ""},
      {"a.dat none.dat b.dat", 2, header + lopez + braga,
       "addrlist: cannot read file none.dat: No such file or directory\n"},
      {"none.dat a.dat", 2, header + lopez, "addrlist: cannot read file none.dat: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    Finished found = run(dir, binary + " --find=MARIA " + c.operands);
    EXPECT_EQ(found.status, c.status) << c.operands;
    EXPECT_EQ(found.out, c.out) << c.operands;
    EXPECT_EQ(found.err, c.err) << c.operands;
  }
  Finished none = run(dir, binary + " --find=zz a.dat b.dat");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, header);
  // A raw line break in the name would split the row in two, so the output shows it as a backslash
  // and the octal code 012. The double quotes in the command carry the real line break to the
  // program.
  write_file(dir.path("new\nline.dat"), file_image(grace));
  Finished named = run(dir, binary + " --find=grace a.dat \"new\nline.dat\"");
  EXPECT_EQ(named.out, header + "a.dat:Grace,Hopper,1 Navy Way,Arlington,VA,22202,555-0101\r\n"
                                "new\\012line.dat:Grace,Hopper,1 Navy Way,Arlington,VA,22202,555-0101\r\n");
}

// The other conversions take one data file: a second is refused before any
// file is touched.
TEST(CommandLine, ASecondOperandIsRefusedButByFind) {
  TempDir dir;
  write_file(dir.path("in.csv"), "Last Name\nSmith\n");
  // In the third command b.dat is not taken as a value of --sync: it counts as the second operand
  // after a.dat. The fourth gives --sync its value with an equals sign and puts both files after
  // the double dash.
  for (const char* command : {" --import=csv a.dat b.dat <in.csv", " --export=vcard a.dat b.dat", " a.dat --sync b.dat",
                              " --sync=https://dav.example.org/ -- a.dat b.dat"}) {
    Finished refused = run(dir, binary + command);
    EXPECT_EQ(refused.status, 2) << command;
    EXPECT_EQ(refused.out, "") << command;
    EXPECT_EQ(refused.err, "addrlist: extra operand 'b.dat'\nTry 'addrlist --help' for more information.\n")
        << command;
  }
  // .out and .err come from run() itself. That a.dat is absent shows that the import stopped
  // before creating its target.
  EXPECT_EQ(dir.entries(), (std::set<std::string>{".err", ".out", "in.csv"}));
}

// A second import of the same cards changes nothing, and one of cards of
// which one differs adds that one alone.
TEST(CommandLine, ImportingTheSameCardsTwiceAddsThemOnce) {
  TempDir dir;
  write_file(dir.path("people.dat"), file_image(grace) + file_image(alan));
  // The redirection inside the command wins over the one run() adds, so the cards land in
  // cards.vcf and the returned `out` is empty.
  ASSERT_EQ(run(dir, binary + " --export=vcard people.dat >cards.vcf").status, 0);
  Finished first = run(dir, binary + " --import=vcard copy.dat <cards.vcf");
  ASSERT_EQ(first.err, "addrlist: 2 records imported into copy.dat\n");
  const std::string copy = read_file(dir.path("copy.dat"));
  Finished second = run(dir, binary + " --import=vcard copy.dat <cards.vcf");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "addrlist: 0 records imported into copy.dat, 2 already there\n");
  EXPECT_EQ(read_file(dir.path("copy.dat")), copy);

  std::string cards = read_file(dir.path("cards.vcf"));
  // Found by Alan's spelling of the number, with a space; Grace's has a hyphen. Only his card is
  // changed, and the replacement is as long as the original, 8 characters.
  std::size_t phone = cards.find("555 0100");
  ASSERT_NE(phone, std::string::npos);
  write_file(dir.path("changed.vcf"), cards.replace(phone, 8, "555 0199"));
  Finished changed = run(dir, binary + " --import=vcard copy.dat <changed.vcf");
  EXPECT_EQ(changed.status, 0);
  EXPECT_EQ(changed.err, "addrlist: 1 records imported into copy.dat, 1 already there\n");
  address moved = alan;
  // Overwrites the 8 characters of the old number and leaves the rest of the field as make_address
  // filled it. A text of another length would need the field's end handled as well.
  std::memcpy(moved.Phone, "555 0199", 8);
  // The changed card is a new record, not an update: both Turings stay, and the new one stands
  // before the old instead of at the end of the file.
  EXPECT_EQ(read_file(dir.path("copy.dat")), file_image(grace) + file_image(moved) + file_image(alan));
}

TEST(CommandLine, ExportOfAFileEndingInAPartRecordSaysSoWithStatusOne) {
  TempDir dir;
  // "part" adds 4 bytes after one whole record; that is the count the message must give. The whole
  // record is still exported, and the status alone tells a script that something was left out.
  write_file(dir.path("people.dat"), file_image(grace) + "part");
  Finished exported = run(dir, binary + " --export=csv people.dat");
  EXPECT_EQ(exported.status, 1);
  EXPECT_EQ(exported.out, "First Name,Last Name,Street,City,State,Zip,Phone\r\n"
                          "Grace,Hopper,1 Navy Way,Arlington,VA,22202,555-0101\r\n");
  EXPECT_EQ(exported.err, "addrlist: people.dat ends in a part record of 4 bytes, which is not exported\n");
}

// Without the sync program beside it or in its libexec (and none installed
// on the machine), --sync names the package to install.
TEST(CommandLine, SyncWithoutItsProgramNamesThePackage) {
  TempDir dir;
  std::filesystem::create_directory(dir.path("bin"));
  std::filesystem::copy_file(binary, dir.path("bin/addrlist"));
  std::filesystem::permissions(dir.path("bin/addrlist"), std::filesystem::perms::owner_all);
  Finished sync = run(dir, "bin/addrlist --sync people.dat");
  EXPECT_EQ(sync.status, 2);
  EXPECT_EQ(sync.err, "addrlist: --sync needs the package addrlist-sync, which is not installed\n");
}

TEST(CommandLine, VersionNamesTheCopyrightAndLicence) {
  TempDir dir;
  Finished version = run(dir, binary + " --version");
  EXPECT_EQ(version.status, 0);
  // If there is no line break, npos + 1 wraps to 0 and the substr below gives the whole output, so
  // the comparison fails instead of throwing.
  std::size_t first_line = version.out.find('\n') + 1;
  EXPECT_EQ(version.out.rfind("addrlist 1.", 0), 0u) << version.out;
  EXPECT_EQ(version.out.substr(first_line),
            "Copyright (c) 2026 addrlist developers\nLicense MIT: <https://opensource.org/licenses/MIT>\n");
}

TEST(CommandLine, HelpAndVersionOnAFullDiskEndWithStatusOne) {
  TempDir dir;
  for (const char* option : {"--help", "--version"}) {
    // /dev/full opens normally but fails writes with "No space left on device". Buffered output
    // may meet that error only when it is flushed, so the program has to check its output before
    // it ends. Standard error still goes to .err.
    Finished full = run(dir, binary + " " + option + " >/dev/full");
    EXPECT_EQ(full.status, 1) << option;
    EXPECT_EQ(full.err, "addrlist: write error: No space left on device\n");
  }
  Finished help = run(dir, binary + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--import=FORMAT"), std::string::npos);
}

TEST(CommandLine, HAndCapitalVAreHelpAndVersion) {
  TempDir dir;
  for (auto [short_form, long_form] : {std::pair{"-h", "--help"}, {"-V", "--version"}}) {
    Finished given = run(dir, binary + " " + short_form), expected = run(dir, binary + " " + long_form);
    EXPECT_EQ(given.status, 0) << short_form;
    EXPECT_EQ(given.out, expected.out) << short_form;
    // Without this, two empty outputs would count as equal and pass.
    EXPECT_NE(given.out, "") << short_form;
  }
}

// ---- abook

TEST(Abook, ReadsOurExport) {
  if (!have("abook --help")) GTEST_SKIP() << "abook is not installed";
  TempDir dir;
  // \x89 is stored as one byte and must come back from abook as a UTF-8 ë.
  write_file(dir.path("people.dat"), file_image(grace) + file_image(make_address("Zo\x89", "Ng", "Rue de la Paix")));
  ASSERT_EQ(run(dir, binary + " --export=vcard people.dat >our.vcf").status, 0);
  Finished abook = run(dir, "abook --convert --informat vcard --infile our.vcf --outformat abook --outfile -");
  EXPECT_EQ(abook.status, 0) << abook.err;
  EXPECT_NE(abook.out.find("name=Grace Hopper\naddress=1 Navy Way\ncity=Arlington\nstate=VA\nzip=22202\n"
                           "phone=555-0101\n"),
            std::string::npos)
      << abook.out;
  EXPECT_NE(abook.out.find("name=Zoë Ng\naddress=Rue de la Paix\n"), std::string::npos) << abook.out;
}

TEST(Abook, WeImportItsVCardExport) {
  if (!have("abook --help")) GTEST_SKIP() << "abook is not installed";
  TempDir dir;
  // The book holds more than a record can: email and country have no field here and do not appear
  // in the expected records. The second entry has only a name and a mobile number, so its other
  // fields must stay empty.
  write_file(dir.path("book"),
             "# abook addressbook file\n\n[format]\nprogram=abook\nversion=0.6.1\n\n"
             "[0]\nname=Grace Hopper\nemail=grace@example.com\naddress=1 Navy Way\naddress2=Suite 5\n"
             "city=Arlington\nstate=VA\nzip=22202\ncountry=USA\nphone=555-0101\nmobile=555-0102\n\n"
             "[1]\nname=Jörg Müller\nmobile=0170 1234\n");
  Finished abook = run(dir, "abook --convert --informat abook --infile book --outformat vcard --outfile abook.vcf");
  ASSERT_EQ(abook.status, 0) << abook.err;
  Finished import = run(dir, binary + " --import=vcard people.dat <abook.vcf");
  EXPECT_EQ(import.status, 0);
  EXPECT_EQ(import.err, "addrlist: 2 records imported into people.dat\n");
  EXPECT_EQ(read_file(dir.path("people.dat")),
            // abook writes the second address line as the extended part, and
            // its address has no kind: the cell phone is taken over the home one.
            file_image(make_address("Grace", "Hopper", "Suite 5, 1 Navy Way", "Arlington", "VA", "22202", "555-0102")) +
                file_image(make_address("J\x94rg", "M\x81ller", "", "", "", "", "0170 1234")));
}

// ---- vobject

TEST(Vobject, ParsesOurVCards) {
  const std::string python = "/usr/bin/python3";
  if (!have(python + " -c \"import vobject\"")) GTEST_SKIP() << "python3-vobject is not installed";
  TempDir dir;
  // The bytes 01 and 0A are characters of the name here, ☺ and ◙, so the second must not break a
  // line. The last name holds the comma, semicolon and backslash that vCard escapes. The 39 bytes
  // of \xB2 become 117 bytes of UTF-8, more than the 75 that vCard advises for a line, so the
  // street must also survive any folding.
  address odd = make_address("\x01\x0A", "Smith, Jr;\\", std::string(39, '\xB2'), "K\x94ln", "", "", "+1");
  write_file(dir.path("people.dat"), file_image(odd) + file_image(grace));
  ASSERT_EQ(run(dir, binary + " --export=vcard people.dat >our.vcf").status, 0);
  // The script goes through a file because it contains single quotes, which run() cannot pass on a
  // command line.
  write_file(dir.path("read.py"),
             "import vobject\n"
             "for card in vobject.readComponents(open('our.vcf', encoding='utf-8').read()):\n"
             "    a = card.adr.value\n"
             "    print('|'.join([card.n.value.given, card.n.value.family, card.fn.value, a.street, a.city,\n"
             "                    card.tel.value]))\n");
  Finished parsed = run(dir, python + " read.py");
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(
      parsed.out, "☺◙|Smith, Jr;\\|☺◙ Smith, Jr;\\|" + [] {
        std::string s;
        for (int i = 0; i < 39; ++i) s += "▓";
        return s;
      }() + "|Köln|+1\nGrace|Hopper|Grace Hopper|1 Navy Way|Arlington|555-0101\n");
}

}  // namespace

// ---- khard, vobject and abook read a larger export

namespace {

// The views are read before the call returns, so temporary strings may be passed; the result owns
// its text.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

// 50 records, every tenth with a character beyond ASCII and, with
// `escapes`, texts that vCard escapes (which abook does not undo).
std::string fifty_records(bool escapes) {
  std::string image;
  for (int i = 1; i <= 50; ++i) {
    std::string n = std::to_string(i);
    // For 10 this gives "Müller, Jr10" with `escapes` and "Müller Jr10" without, for 11 "Smith11".
    // utf8_last_name() repeats the rule in UTF-8, and the two must change together.
    std::string last = i % 10 == 0 ? (escapes ? "M\x81ller, Jr" : "M\x81ller Jr") + n : "Smith" + n;
    image += file_image(make_address("Ann" + n, last, joined({n, " High St", escapes ? "; Flat " : " Flat ", n}), "Leeds",
                                     "WY", "LS" + n, "0113 555 " + n));
  }
  return image;
}

std::string utf8_last_name(int i, bool escapes = true) {
  return i % 10 == 0 ? (escapes ? "Müller, Jr" : "Müller Jr") + std::to_string(i) : "Smith" + std::to_string(i);
}

}  // namespace

TEST(OtherReaders, KhardListsEveryRecordWithItsNameAddressAndPhone) {
  if (!have("khard --version")) GTEST_SKIP() << "khard is not installed";
  TempDir dir;
  write_file(dir.path("people.dat"), fifty_records(true));
  ASSERT_EQ(run(dir, binary + " --export=vcard people.dat >all.vcf").status, 0);
  // khard reads a directory of cards, one a file, as a sync stores them.
  std::string cards = read_file(dir.path("all.vcf"));
  std::filesystem::create_directory(dir.path("book"));
  int files = 0;
  // The end mark is 11 characters long, line break included. If it were missing, npos + 11 would
  // wrap to 10 and `at` would stop advancing, so the bound of 100 ends the loop and the count
  // check after it fails.
  for (std::size_t at = 0; at < cards.size() && files < 100; ++files) {
    std::size_t end = cards.find("END:VCARD\r\n", at) + 11;
    write_file(dir.path("book/" + std::to_string(files) + ".vcf"), cards.substr(at, end - at));
    at = end;
  }
  ASSERT_EQ(files, 50);
  write_file(dir.path("khard.conf"), "[addressbooks]\n[[people]]\npath = " + dir.path("book") + "\n");
  // HOME points into the test's directory, which keeps the user's own files out of the result. The
  // wide COLUMNS leaves room for a record on a single row, which the search below relies on.
  Finished listed =
      run(dir, "HOME=. COLUMNS=300 khard -c khard.conf list -F name,post_addresses,phone_numbers");
  EXPECT_EQ(listed.status, 0) << listed.err;
  for (int i = 1; i <= 50; ++i) {
    std::string n = std::to_string(i);
    std::string name = "Ann" + n + " " + utf8_last_name(i);
    // The line break in front ties the name to the start of a row, so a heading line has to stand
    // above the first record.
    std::size_t line = listed.out.find("\n" + name + " ");
    ASSERT_NE(line, std::string::npos) << name << "\n" << listed.out;
    std::string row = listed.out.substr(line + 1, listed.out.find('\n', line + 1) - line - 1);
    // khard prints the address as a Python dictionary. The semicolon shows bare, so the escape
    // from the export has been undone, and the street was not split there.
    EXPECT_NE(row.find(joined({"'street': '", n, " High St; Flat ", n, "', 'code': 'LS", n, "', 'city': 'Leeds'"})),
              std::string::npos)
        << row;
    EXPECT_NE(row.find("['0113 555 " + n + "']"), std::string::npos) << row;
  }
}

TEST(OtherReaders, VobjectAndAbookReadEveryCardWithItsUid) {
  const std::string python = "/usr/bin/python3";
  if (!have(python + " -c \"import vobject\"") || !have("abook --help")) GTEST_SKIP() << "vobject or abook missing";
  TempDir dir;
  // Two sets of the same 50 people: the one with escaped texts is for vobject, the plain one for
  // abook.
  write_file(dir.path("people.dat"), fifty_records(true));
  write_file(dir.path("plain.dat"), fifty_records(false));
  ASSERT_EQ(run(dir, binary + " --export=vcard people.dat >all.vcf").status, 0);
  ASSERT_EQ(run(dir, binary + " --export=vcard plain.dat >plain.vcf").status, 0);
  write_file(dir.path("read.py"),
             "import vobject\n"
             "cards = list(vobject.readComponents(open('all.vcf', encoding='utf-8').read()))\n"
             "print(len(cards), len(set(c.uid.value for c in cards)))\n"
             "for c in cards:\n"
             "    print(c.fn.value, c.adr.value.street, c.tel.value, sep='|')\n");
  Finished parsed = run(dir, python + " read.py");
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  // The first number counts the cards, the second the distinct UIDs, so a UID shared by two cards
  // would lower it.
  std::string expected = "50 50\n";
  for (int i = 1; i <= 50; ++i) {
    std::string n = std::to_string(i);
    expected += joined({"Ann", n, " ", utf8_last_name(i), "|", n, " High St; Flat ", n, "|0113 555 ", n, "\n"});
  }
  EXPECT_EQ(parsed.out, expected);
  Finished abook = run(dir, "abook --convert --informat vcard --infile plain.vcf --outformat abook --outfile -");
  EXPECT_EQ(abook.status, 0) << abook.err;
  for (int i = 1; i <= 50; ++i) {
    std::string n = std::to_string(i);
    EXPECT_NE(abook.out.find(joined({"name=Ann", n, " ", utf8_last_name(i, false), "\naddress=", n, " High St Flat ", n,
                                     "\ncity=Leeds\nstate=WY\nzip=LS", n, "\nphone=0113 555 ", n, "\n"})),
              std::string::npos)
        << n;
  }
}

// ---- Imports in little memory

namespace {

// The program, built without the sanitizers, run in an address space of
// `mib` MiB.
std::string limited(int mib) {
  // Only the program is limited, not a cat that feeds it. The sanitizers reserve a vast address
  // space of their own, so a build with them could not run under such a limit. The shift is done
  // in int, so `mib` must stay below 2048; 400 gives 419430400 bytes.
  return "prlimit --as=" + std::to_string(mib << 20) + " " + ADDRLIST_UNSANITIZED_BINARY;
}

}  // namespace

TEST(LittleMemory, ALongLineIsRefusedWithItsLineAndNothingAborts) {
  TempDir dir;
  // 100 MiB: above the 16 MiB allowed to a line or field, within the 400 MiB limit of the first
  // two runs and beyond the 60 MiB of the third.
  std::string huge(100 << 20, 'x');
  write_file(dir.path("long.vcf"), "BEGIN:VCARD\r\nN:" + huge + "\r\nEND:VCARD\r\n");
  write_file(dir.path("long.csv"), "Last Name,City\r\nSmith,\"" + huge + "\"\r\n");
  huge.clear();
  huge.shrink_to_fit();
  // Through a pipe, so that the input is read into memory, not mapped.
  Finished line = run(dir, "cat long.vcf | " + limited(400) + " --import=vcard a.dat");
  EXPECT_EQ(line.status, 1);
  EXPECT_EQ(line.err, "addrlist: line 2: a line longer than 16 MiB; a.dat is left as it was\n");
  Finished field = run(dir, "cat long.csv | " + limited(400) + " --import=csv a.dat");
  EXPECT_EQ(field.status, 1);
  EXPECT_EQ(field.err, "addrlist: line 2: a field longer than 16 MiB; a.dat is left as it was\n");
  // The input cannot even be read into memory here, so the line check is not what stops it. The
  // program must still end with its own message and status 1, not by an uncaught exception.
  Finished short_of_memory = run(dir, "cat long.vcf | " + limited(60) + " --import=vcard a.dat");
  EXPECT_EQ(short_of_memory.status, 1);
  EXPECT_EQ(short_of_memory.err, "addrlist: out of memory reading standard input\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path("a.dat")));
}

TEST(LittleMemory, AnImportNeedsAFewTimesItsInput) {
  TempDir dir;
  std::string cards;
  // The number goes into the name, street and phone, so no two cards are alike and none may be
  // counted as already there.
  for (int i = 0; i < 100'000; ++i)
    cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Last" + std::to_string(i) + ";First;;;\r\nFN:First Last" +
             std::to_string(i) + "\r\nADR;TYPE=HOME:;;" + std::to_string(i) + " Long Street;Town;ZZ;12345;\r\n"
             "TEL;TYPE=CELL:555 " + std::to_string(i) + "\r\nEND:VCARD\r\n";
  write_file(dir.path("cards.vcf"), cards);
  auto mib = static_cast<int>(cards.size() >> 20);
  // The input is about 15.36 million bytes, which the shift rounds down to 14 MiB, so the limit is
  // 4 * 14 + 64 = 120 MiB. An import that needed many times its input would exceed it.
  Finished imported = run(dir, limited(4 * mib + 64) + " --import=vcard a.dat <cards.vcf");
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "addrlist: 100000 records imported into a.dat\n");
}
