/*
 * Feeds command lines to parse_options and compares the Options that come back. Most are rows of
 * one table, run by a single parameterized test that builds an argv from each row; an error row is
 * judged by its message alone, the others by mode, format, text and file. Separate tests cover
 * what the table has no column for: the URL, the forced delete and the list of files. Many command
 * lines are parsed in one process, which works because parse_options resets getopt's state on each
 * call. The last test looks for the options in the help text.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One command line and what must come of it. In an Error row only the mode and the message are
// compared, so its format and file are left empty.
struct Case {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  std::vector<std::string> args;  // after argv[0]
  Options::Mode mode;
  std::optional<Interchange> format;
  const char* file;   // nullptr: none
  // The line includes the program's name; the test itself adds the hint about --help that follows
  // it.
  std::string error;  // the first line for standard error
  // Last and with a default, so that rows without --find can leave it out.
  const char* find_text = nullptr;
};

// GoogleTest finds this overload through the namespace of Case and prints the row's name in its
// messages instead of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

using Mode = Options::Mode;
// Several rows pin down an order of precedence. In UnknownShortBunch, "-hv" accepts h and then
// fails on v, so the error wins over the help already seen. In ExportExtraOperand the operands
// a.dat, b.dat and c stand on both sides of the option; they keep their order, so b.dat is the one
// reported. The rows with control characters expect each such byte as a backslash and three octal
// digits: 0x1B as \033, 0x9B as \233.
const Case cases[] = {
    {"NoArguments", {}, Mode::FullScreen, {}, nullptr, ""},
    {"File", {"people.dat"}, Mode::FullScreen, {}, "people.dat", ""},
    {"FurtherOperandsIgnored", {"a.dat", "b.dat"}, Mode::FullScreen, {}, "a.dat", ""},
    {"DashDashEndsOptions", {"--", "-x"}, Mode::FullScreen, {}, "-x", ""},
    {"DashDashThenHelpIsAFile", {"--", "--help"}, Mode::FullScreen, {}, "--help", ""},
    {"LoneDashIsAFile", {"-"}, Mode::FullScreen, {}, "-", ""},
    {"Help", {"--help"}, Mode::Help, {}, nullptr, ""},
    {"HelpAfterFile", {"a.dat", "--help"}, Mode::Help, {}, "a.dat", ""},
    {"HelpWinsOverVersion", {"--version", "--help"}, Mode::Help, {}, nullptr, ""},
    {"Version", {"--version"}, Mode::Version, {}, nullptr, ""},
    {"Abbreviated", {"--vers"}, Mode::Version, {}, nullptr, ""},
    {"ExportVcard", {"--export=vcard", "a.dat"}, Mode::Export, Interchange::VCard, "a.dat", ""},
    {"ExportCsvSeparate", {"--export", "csv", "a.dat"}, Mode::Export, Interchange::Csv, "a.dat", ""},
    {"ImportCsv", {"a.dat", "--import=csv"}, Mode::Import, Interchange::Csv, "a.dat", ""},
    {"ImportDashFile", {"--import=vcard", "--", "-x"}, Mode::Import, Interchange::VCard, "-x", ""},
    {"UnknownLong", {"--bogus"}, Mode::Error, {}, nullptr, "addrlist: unrecognized option '--bogus'"},
    {"UnknownLongWithValue", {"--bogus=1", "a"}, Mode::Error, {}, nullptr, "addrlist: unrecognized option '--bogus=1'"},
    {"UnknownShort", {"-x"}, Mode::Error, {}, nullptr, "addrlist: unrecognized option '-x'"},
    {"UnknownShortBunch", {"a.dat", "-hv"}, Mode::Error, {}, nullptr, "addrlist: unrecognized option '-v'"},
    {"ShortHelp", {"-h"}, Mode::Help, {}, nullptr, ""},
    {"ShortVersion", {"a.dat", "-V"}, Mode::Version, {}, "a.dat", ""},
    {"ShortHelpAndVersionBunched", {"-Vh"}, Mode::Help, {}, nullptr, ""},
    {"UnknownBeforeHelp", {"-x", "--help"}, Mode::Error, {}, nullptr, "addrlist: unrecognized option '-x'"},
    {"HelpTakesNoValue",
     {"--help=yes"},
     Mode::Error,
     {},
     nullptr,
     "addrlist: option '--help' doesn't allow an argument"},
    {"ExportWithoutFormat", {"--export"}, Mode::Error, {}, nullptr, "addrlist: option '--export' requires an argument"},
    {"ExportUnknownFormat",
     {"--export=ldif", "a.dat"},
     Mode::Error,
     {},
     nullptr,
     "addrlist: unknown format 'ldif' for '--export': it is vcard or csv"},
    {"ImportEmptyFormat",
     {"--import=", "a.dat"},
     Mode::Error,
     {},
     nullptr,
     "addrlist: unknown format '' for '--import': it is vcard or csv"},
    {"FormatIsCaseSensitive",
     {"--import=VCARD", "a.dat"},
     Mode::Error,
     {},
     nullptr,
     "addrlist: unknown format 'VCARD' for '--import': it is vcard or csv"},
    {"ExportWithoutFile", {"--export=csv"}, Mode::Error, {}, nullptr, "addrlist: option '--export' needs a data FILE"},
    {"ExportAndImport",
     {"--export=csv", "--import=csv", "a"},
     Mode::Error,
     {},
     nullptr,
     "addrlist: only one of --export, --import, --find and --sync can be given"},
    {"Find", {"--find=m\xC3\xBCller", "a.dat"}, Mode::Find, {}, "a.dat", "", "m\xC3\xBCller"},
    {"FindEmptyText", {"a.dat", "--find="}, Mode::Find, {}, "a.dat", "", ""},
    {"FindTwiceTakesTheLast", {"--find=a", "--find", "b", "a.dat"}, Mode::Find, {}, "a.dat", "", "b"},
    {"FindWithoutText", {"--find"}, Mode::Error, {}, nullptr, "addrlist: option '--find' requires an argument"},
    {"FindWithoutFile", {"--find=zoe"}, Mode::Error, {}, nullptr, "addrlist: option '--find' needs a data FILE"},
    {"FindAndExport",
     {"--find=zoe", "--export=csv", "a.dat"},
     Mode::Error,
     {},
     nullptr,
     "addrlist: only one of --export, --import, --find and --sync can be given"},
    {"SyncWithUrl", {"--sync=https://h/b/", "a.dat"}, Mode::Sync, {}, "a.dat", "", nullptr},
    {"SyncLater", {"a.dat", "--sync"}, Mode::Sync, {}, "a.dat", "", nullptr},
    {"SyncForceDelete", {"--force-delete", "--sync", "a.dat"}, Mode::Sync, {}, "a.dat", "", nullptr},
    {"SyncWithoutFile", {"--sync=https://h/"}, Mode::Error, {}, nullptr, "addrlist: option '--sync' needs a data FILE"},
    {"ForceDeleteAlone",
     {"--force-delete", "a.dat"},
     Mode::Error,
     {},
     nullptr,
     "addrlist: option '--force-delete' is given only with '--sync'"},
    {"ImportExtraOperand",
     {"--import=csv", "a.dat", "b.dat"},
     Mode::Error,
     {},
     nullptr,
     "addrlist: extra operand 'b.dat'"},
    {"ExportExtraOperand", {"a.dat", "b.dat", "--export=vcard", "c"}, Mode::Error, {}, nullptr,
     "addrlist: extra operand 'b.dat'"},
    {"SyncExtraOperandAfterDashDash", {"--sync", "--", "a.dat", "-b"}, Mode::Error, {}, nullptr,
     "addrlist: extra operand '-b'"},
    {"ExtraOperandShownWithoutItsControls", {"--import=csv", "a", "b\x1B[2J\n"}, Mode::Error, {}, nullptr,
     "addrlist: extra operand 'b\\033[2J\\012'"},
    {"UnknownOptionShownWithoutItsControls", {"--\x1B]0;x\a", "a"}, Mode::Error, {}, nullptr,
     "addrlist: unrecognized option '--\\033]0;x\\007'"},
    {"UnknownFormatShownWithoutItsControls", {"--export=\x9B\xE9", "a"}, Mode::Error, {}, nullptr,
     "addrlist: unknown format '\\233\\351' for '--export': it is vcard or csv"},
    {"HelpDespiteAnExtraOperand", {"--import=csv", "a", "b", "--help"}, Mode::Help, Interchange::Csv, "a", ""},
    {"SyncAndExport",
     {"--sync", "--export=csv", "a"},
     Mode::Error,
     {},
     nullptr,
     "addrlist: only one of --export, --import, --find and --sync can be given"},
};

// Adds nothing of its own; it only ties the tests to a Case parameter.
struct OptionsTest : ::testing::TestWithParam<Case> {};

TEST_P(OptionsTest, Parses) {
  const Case& c = GetParam();
  // Owns the characters that argv points to. getopt_long may reorder the pointers but the strings
  // stay here, and they must live until the end of the test because options.find_text points into
  // one of them.
  std::vector<std::string> storage = {"addrlist"};
  storage.insert(storage.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& arg : storage) argv.push_back(arg.data());
  // Ends argv with a null pointer, as main's argv does; the count passed below leaves it out.
  argv.push_back(nullptr);
  Options options = parse_options(static_cast<int>(storage.size()), argv.data());
  EXPECT_EQ(options.mode, c.mode);
  if (c.mode == Mode::Error) {
    EXPECT_EQ(options.error, c.error + "\nTry 'addrlist --help' for more information.\n");
    // After an error the other fields are at their defaults and say nothing about the command
    // line.
    return;
  }
  // Compared for Help rows too: HelpDespiteAnExtraOperand expects Csv, since --help changes the
  // mode but leaves a format read before it.
  EXPECT_EQ(options.format, c.format);
  // Takes two null pointers as equal but null and "" as different, so FindEmptyText shows that an
  // empty search text is kept apart from none at all.
  EXPECT_STREQ(options.find_text, c.find_text);
  // The null pointer is turned into an empty optional first, because a std::string cannot be made
  // from it.
  EXPECT_EQ(options.file, c.file ? std::optional<std::string>(c.file) : std::nullopt);
}

// Runs the test once for each row and names it after the row, so that a single command line can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Argv, OptionsTest, ::testing::ValuesIn(cases),
                         [](const auto& test) { return test.param.name; });

// The argument strings die when this returns, so find_text of the result must not be read. The
// tests below look only at fields that hold values of their own, such as url, file and files.
Options parsed(std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return parse_options(static_cast<int>(args.size()), argv.data());
}

TEST(SyncOptions, KeepTheUrlAndTheForce) {
  Options first = parsed({"addrlist", "--sync=https://host/book/", "a.dat"});
  EXPECT_EQ(first.url, "https://host/book/");
  EXPECT_FALSE(first.force_delete);
  // A bare --sync leaves the URL empty, and --force-delete stays an option of its own rather than
  // being taken as the value of --sync.
  Options later = parsed({"addrlist", "--sync", "--force-delete", "a.dat"});
  EXPECT_EQ(later.url, "");
  EXPECT_TRUE(later.force_delete);
}

// --find takes every operand; the other modes keep only the first.
TEST(FindOptions, TakeEveryOperand) {
  // Reordering puts --find=zoe and "--" ahead of the operands, so optind is 3 of 6 and files takes
  // the last three arguments. The "--" itself is dropped, and -c after it counts as a file.
  Options several = parsed({"addrlist", "a.dat", "--find=zoe", "b.dat", "--", "-c"});
  EXPECT_EQ(several.mode, Mode::Find);
  EXPECT_EQ(several.file, "a.dat");
  EXPECT_EQ(several.files, (std::vector<std::string>{"a.dat", "b.dat", "-c"}));
  // Without --find the list stays empty even with two operands; only file is set, to the first.
  EXPECT_TRUE(parsed({"addrlist", "a.dat", "b.dat"}).files.empty());
}

TEST(Usage, ListsTheConversions) {
  std::string text = usage;
  // Only the presence of each piece is checked, not its place or wording; a piece that is not
  // found is named in the failure.
  for (const char* part : {"--export=FORMAT", "--import=FORMAT", "--find=TEXT", "--sync[=URL]", "--force-delete",
                           "netrc", "vcard", "csv", "-h, --help", "-V, --version", "--", "FILE..."})
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

}  // namespace
