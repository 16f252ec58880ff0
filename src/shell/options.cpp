// The command line, read with getopt_long.
#include "options.h"

#include <getopt.h>

#include "failure.h"

// The extern declaration in options.h, included above, gives this array external linkage; a const
// at namespace scope would otherwise be private to this file, and main could not link to it.
const char usage[] =
    "Usage: addrlist [FILE]\n"
    "       addrlist --export=FORMAT FILE > CONTACTS\n"
    "       addrlist --import=FORMAT FILE < CONTACTS\n"
    "       addrlist --find=TEXT FILE...\n"
    "       addrlist --sync[=URL] [--force-delete] FILE\n"
    "A full-screen address list. FILE, if given, is the data file loaded at start.\n"
    "\n"
    "Keys in the boxes: letters type, Left/Right/Home/End move, Ctrl-Left and\n"
    "Ctrl-Right move by word, Backspace/Del delete, Esc goes to the start,\n"
    "Enter/Down/PgDn go to the next box, Up/PgUp to the one before.\n"
    "Browse: Enter next, PgUp/Up prior, F10 edit, Esc leave.\n"
    "\n"
    "  --export=FORMAT  write FILE's records to standard output, FORMAT vcard\n"
    "                   (vCard 3.0) or csv, and exit\n"
    "  --import=FORMAT  add the contacts on standard input, FORMAT vcard or csv,\n"
    "                   to FILE (made if missing), each in its place by name,\n"
    "                   but for those FILE holds already\n"
    "  --find=TEXT      write as CSV each FILE's records that hold TEXT in a field,\n"
    "                   without regard to case or accents, each row after its\n"
    "                   FILE's name and ':' when there are several; status 0 if\n"
    "                   any, 1 if none, 2 on an error\n"
    "  --sync[=URL]     sync FILE both ways with the CardDAV address book at URL\n"
    "                   (or found from a server or account URL); later syncs\n"
    "                   take the URL from FILE.sync. The login is read from\n"
    "                   ~/.netrc (or $NETRC). Exit status 0 in step, 3 in step\n"
    "                   with conflicts kept both ways, 1 an error, 2 a usage error;\n"
    "                   the sync is in the package addrlist-sync: addrlist-sync(7)\n"
    "  --force-delete   let a sync remove more than half of a side's contacts\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "  --               end of the options: a FILE that begins with '-' follows\n";

const char version_notice[] =
    "Copyright (c) 2026 addrlist developers\n"
    "License MIT: <https://opensource.org/licenses/MIT>\n";

namespace {

// The codes start at 1000, above any character value, so one int can hold either a short option's
// letter or a long option's code, and refused() can tell the two apart by comparing with Help.
enum OptionCode { Help = 1000, Version, Export, Import, Find, Sync, ForceDelete };

// With a null flag field, getopt_long returns the last field of the entry it matched. The optional
// argument of --sync is taken only when joined by '=': in "--sync a.dat" the name stays an
// operand. The entry of zeros ends the table for getopt_long, so new options go before it.
constexpr option long_options[] = {
    {"help", no_argument, nullptr, Help},
    {"version", no_argument, nullptr, Version},
    {"export", required_argument, nullptr, Export},
    {"import", required_argument, nullptr, Import},
    {"find", required_argument, nullptr, Find},
    {"sync", optional_argument, nullptr, Sync},
    {"force-delete", no_argument, nullptr, ForceDelete},
    {nullptr, 0, nullptr, 0},
};

// Turns a code back into the option's name for messages, so that an abbreviation such as --vers is
// reported in full. Callers pass only codes from OptionCode: 0 would match the closing entry and
// return its null name.
const char* long_name(int code) {
  for (const option& entry : long_options)
    if (entry.val == code) return entry.name;
  return "";
}

// A usage error; what the user typed is in it as shown_name() shows it.
Options failed(const std::string& message) {
  // Starts from fresh Options, so nothing parsed before the error reaches the caller: file, format
  // and the rest hold their defaults.
  Options options;
  options.mode = Options::Mode::Error;
  options.error = std::string(ProgramName) + message + "\nTry 'addrlist --help' for more information.\n";
  return options;
}

// The option getopt_long refused, as the user wrote it: a long one is the
// argument just passed.
std::string refused(char** argv) {
  // getopt_long leaves the reason in optopt: the long option's code when it was given a value it
  // doesn't take, the letter of an unknown short option, or 0 for a long option it could not
  // match. So "--help=yes" leaves 1000, "-hv" leaves 'v', and "--bogus=1" leaves 0. The test for
  // codes must come first, since 1000 is nonzero too and would be cut down to a char.
  if (optopt >= Help) return std::string("option '--") + long_name(optopt) + "' doesn't allow an argument";
  if (optopt != 0) return "unrecognized option '-" + shown_name(std::string(1, static_cast<char>(optopt))) + "'";
  return "unrecognized option '" + shown_name(argv[optind - 1]) + "'";
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options options;
  bool help = false, version = false;
  int converting = 0;  // Export, Import, Find or Sync, when one was given
  optind = 0;  // a full reset, so that it can be called again
  // Keeps getopt_long from printing its own messages; the caller gets the text in options.error
  // instead.
  opterr = 0;
  for (;;) {
    // The leading ':' makes an option without its required argument come back as ':' instead of
    // '?', so that it gets a message of its own. Only long options take arguments here, so optopt
    // then holds a code that long_name() knows.
    int code = getopt_long(argc, argv, ":hV", long_options, nullptr);
    if (code == -1) break;
    if (code == ':') return failed(std::string("option '--") + long_name(optopt) + "' requires an argument");
    if (code == '?') return failed(refused(argv));
    if (code == Help || code == 'h') help = true;
    if (code == Version || code == 'V') version = true;
    if (code == ForceDelete) options.force_delete = true;
    if (code == Export || code == Import || code == Find || code == Sync) {
      // The same option may be repeated, and its last value wins; two different ones are refused
      // at once, even if --help would follow.
      if (converting && converting != code)
        return failed("only one of --export, --import, --find and --sync can be given");
      converting = code;
      options.mode = code == Export   ? Options::Mode::Export
                     : code == Import ? Options::Mode::Import
                     : code == Find   ? Options::Mode::Find
                                      : Options::Mode::Sync;
      if (code == Find) {
        // Points into argv and is not copied, so the argument strings must outlive the returned
        // Options.
        options.find_text = optarg;
        continue;
      }
      if (code == Sync) {
        // optarg is null for a bare --sync, and a std::string must not be assigned a null pointer.
        // A later bare --sync also clears a URL given earlier.
        options.url = optarg ? optarg : "";
        continue;
      }
      // Only --export and --import get this far, and both require an argument, so optarg is not
      // null here, though it may be empty, as in "--import=".
      options.format = interchange_named(optarg);
      if (!options.format)
        return failed("unknown format '" + shown_name(optarg) + "' for '--" + long_name(code) +
                      "': it is vcard or csv");
    }
  }
  // By now getopt_long has moved the operands behind the options, and optind is the index of the
  // first one, or argc when there is none.
  if (optind < argc) options.file = argv[optind];
  if (converting == Find) options.files.assign(argv + optind, argv + argc);
  // Help and version are settled after the loop so that they win over the checks below, wherever
  // they stand on the line, but not over an error already returned from the loop. "--import=csv a
  // b --help" gives Help, with format and file still set, while without --help the operand b is
  // refused: optind is 2 and argc is 4, so argv[3] is extra. A full-screen start passes through
  // these checks with its further operands ignored.
  if (help)
    options.mode = Options::Mode::Help;
  else if (version)
    options.mode = Options::Mode::Version;
  else if (options.force_delete && converting != Sync)
    return failed("option '--force-delete' is given only with '--sync'");
  else if (converting && !options.file)
    return failed(std::string("option '--") + long_name(converting) + "' needs a data FILE");
  else if (converting && converting != Find && optind + 1 < argc)
    return failed("extra operand '" + shown_name(argv[optind + 1]) + "'");
  return options;
}
