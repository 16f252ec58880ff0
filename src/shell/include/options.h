// The command line: options and the data file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "interchange.h"

struct Options {
  enum class Mode { FullScreen, Help, Version, Export, Import, Find, Sync, Error };
  Mode mode = Mode::FullScreen;
  std::optional<Interchange> format;  // for Export and Import
  const char* find_text = nullptr;    // for Find
  std::string url;                    // for Sync: empty for the one the last sync kept
  bool force_delete = false;          // for Sync
  std::optional<std::string> file;    // the first operand, if any
  std::vector<std::string> files;     // for Find: every operand, the first among them
  std::string error;                  // for Error: the lines for standard error
};

// Reads the options of `argv` with getopt_long, which may reorder argv.
// The full-screen start ignores operands after the data file, --find
// searches each, and the other modes refuse them.
Options parse_options(int argc, char** argv);

// The text of --help, and that of --version after its first line.
extern const char usage[];
extern const char version_notice[];
