// The window and colour services: the text mode, the current window, the
// cursor inside it and the attribute that text is written in.
#pragma once

#include "colours.h"

struct text_info {
  unsigned char winleft, wintop, winright, winbottom;
  unsigned char attribute, normattr;
  unsigned char currmode;
  unsigned char screenheight, screenwidth;
  unsigned char curx, cury;
};

void gettextinfo(text_info* info);
// The 80x25 colour text mode afresh: the screen cleared in the attribute
// under the cursor, the whole screen as window, the mode's cursor shape.
void textmode();
void window(int left, int top, int right, int bottom);
void clrscr();
void gotoxy(int x, int y);
void textcolor(int color);
void textbackground(int color);
void textattr(int attribute);
