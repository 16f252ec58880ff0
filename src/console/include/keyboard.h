// The keyboard services: keys waited for and read, typed lines, the tone
// that refuses a key, and the check for an end asked for between key waits.
#pragma once

// The next keystroke: scan code * 256 + character code.
int bioskey();
// The next key's character code; for a key without one, 0 and then its scan
// code at the next call.
int getch();
// A line typed into buffer + 2, echoed on the standard output stream:
// buffer[0] holds its room (the terminating zero byte included), buffer[1]
// is given its length. Returns buffer + 2.
char* cgets(char* buffer);
// The refusal tone.
void Beep();
// Ends long work between key waits as a key wait would end: throws
// ConsoleClosed when the process has been asked to end.
void check_signals();
// The next keystroke as bioskey reads it, but with the keystroke of a typed
// character that cp437 lacks (Scan::ForeignChar) let through, for the line
// editor and cgets to refuse; bioskey drops those, so that no question takes one for
// an answer.
int typed_keystroke();
