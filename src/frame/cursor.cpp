// The hardware cursor's shapes.
#include "cursor.h"

#include "bios_video.h"

std::uint16_t OldCursor = 0;

// Must run before any SetCursor, or OldCursor would hold a changed shape.
void initCursor() { OldCursor = getCursor(); }

void SetCursor(std::uint16_t shape) { set_cursor_shape(shape); }

std::uint16_t getCursor() { return cursor_shape(); }
