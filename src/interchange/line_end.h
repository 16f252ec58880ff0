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

// The bytes of the line break at `at` of a text held (a field, a value):
// 2 for CR LF, 1 for a lone CR or LF, 0 for none. Unlike a file's line
// end, CR CR LF in a text is two breaks: nothing copied it in text mode.
inline std::size_t break_size(std::string_view text, std::size_t at) {
  if (text[at] != '\r' && text[at] != '\n') return 0;
  return text.substr(at).starts_with("\r\n") ? 2 : 1;
}
