// Where a line of a file read ends: at LF, CR LF, CR CR LF (a CR LF file
// copied once more in text mode) or a lone CR. Cards and CSV rows alike.
#pragma once

#include <cstddef>
#include <string_view>

// The bytes the line end at the start of `rest` takes; `rest` starts with CR or LF.
inline std::size_t line_end_size(std::string_view rest) {
  if (rest.starts_with("\r\r\n")) return 3;
  if (rest.starts_with("\r\n")) return 2;
  return 1;
}
