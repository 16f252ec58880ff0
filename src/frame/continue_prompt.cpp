/*
 * Shows the prompt, then blocks until a key arrives.
 */
#include "continue_prompt.h"

#include "keyboard.h"
#include "text_output.h"
#include "window.h"

void press_cr_to_continue(int row) {
  gotoxy(2, row);
  cputs("press <CR> to continue...");
  getch();
}
