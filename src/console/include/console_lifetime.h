// The console's lifetime: the emulated PC text screen of 80x25 cells opened
// on a Backend, which shows the cells and supplies the keys, shown, handed
// to another program and back, and let go of. Nothing above this layer
// knows a terminal.
#pragma once

#include <cstdint>

#include "backend.h"
#include "window.h"

// What start-up notes of the console, put back before the command shell and
// at exit. It is part of the one console, made afresh by console_open.
struct StartState {
  // The console as the program found it, filled first thing at start; its
  // attribute is the start-up attribute.
  text_info textinfo{};
  // The shape in effect when initCursor ran: the text mode's own.
  std::uint16_t OldCursor = 0;
};

// A fresh console on `backend`: every cell a blank in 0x07, the whole screen
// as window, cursor at (1,1), attribute 0x07.
void console_open(Backend& backend);
// Shows the screen on the backend now.
void console_present();
// Hands the terminal to another program (the screen's text down to the
// cursor's row stays visible) and takes it back, repainting everything.
void console_suspend();
void console_resume();
// Lets go of the backend: keys read from now on end in ConsoleClosed{0}.
// Called before the backend it was opened on goes away.
void console_close();
// The one console's start-up notes.
StartState& start_state();
