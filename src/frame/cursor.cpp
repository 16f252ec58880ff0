// The hardware cursor's shapes.
#include "cursor.h"

#include "bios_video.h"
#include "console_lifetime.h"

// Keeps the shape found in start_state(), so initCursor must run before SetCursor changes it.
void initCursor() { start_state().OldCursor = getCursor(); }

void SetCursor(std::uint16_t shape) { set_cursor_shape(shape); }

std::uint16_t getCursor() { return cursor_shape(); }
