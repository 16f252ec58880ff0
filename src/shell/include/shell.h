// The top of the program: start-up, the main loop, the exit sequence and the
// command shell.
#pragma once

#include <climits>

#include "address_book.h"
#include "file_ops.h"
#include "options.h"

// The console set up as the program starts on it: its mode and colours, the
// cursor shapes; then the data file of `options`, if one is given, loaded
// into `book` through `ops`; then the frame and the working window.
void start_up(AddressBook& book, const Options& options, FileOps& ops);
// The program on the console already opened, with a fresh `book` that it
// leaves as the run ended; its files are read and written through `ops`.
// Returns the exit status.
int addrlist_main(AddressBook& book, const Options& options, FileOps& ops);
// Reads a menu choice, 1 to 10.
int menu_select();
// Choice 10. Returns true when the program is to end; false on Esc, and
// when the save asked for before it failed.
bool exit_sequence(AddressBook& book, FileOps& ops);
// spawnit, choice 9: starts the user's interactive shell on the whole
// terminal and waits for it to end.
void spawnit();

// An end of the program that the user did not choose: the signal that ended
// it, or the fatal error, and the line that tells where the unsaved records went.
// Its texts are held in buffers of their own: the end may come because
// memory ran out.
struct AbnormalEnd {
  int signal = 0;
  bool fatal = false;
  bool out_of_memory = false;  // the fatal error is that memory ran out
  char error[256] = {};        // what the fatal exception says
  char unsaved[4 * PATH_MAX + 128] = {};  // empty when the list held nothing unsaved
};
inline constexpr int FatalErrorStatus = 70;
// Runs addrlist_main. When a signal or an exception ends it, fills `end` and,
// while the console is still open, writes unsaved records to a recovery
// file. Returns the exit status: 128 + the signal, or FatalErrorStatus.
int run_addrlist(AddressBook& book, const Options& options, FileOps& ops, AbnormalEnd& end);
// The full-screen program on the terminal of standard input and output,
// from opening it to giving it back, and the lines of an abnormal end after
// that. Returns the exit status, or ends the process by the signal that
// ended the program.
int run_full_screen(const Options& options, FileOps& ops);
// The lines of `end` for standard error, once the terminal is given back.
void report_abnormal_end(const AbnormalEnd& end);
