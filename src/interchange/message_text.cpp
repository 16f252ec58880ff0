// Texts fit for a message on a terminal.
#include "message_text.h"

#include "utf8_reading.h"

// Reads a text character by character and replaces what could disturb a terminal; brief() cuts
// first and then calls this, so a long text is never read past the cut.
std::string printable(std::string_view text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t start = at;
    char32_t c = next_utf8(text, at);
    if (c == NotUtf8 || is_control(c))
      shown += '?';
    else
      shown.append(text.substr(start, at - start));
  }
  return shown;
}

std::string brief(std::string_view text) {
  constexpr std::size_t Most = 40;
  std::size_t at = 0;
  // A bad byte counts as one character, and the cut falls between sequences.
  for (std::size_t characters = 0; at < text.size() && characters < Most; ++characters) next_utf8(text, at);
  return at < text.size() ? printable(text.substr(0, at)) + "…" : printable(text);
}

std::string quoted(std::string_view text) { return '"' + brief(text) + '"'; }
