// Texts from files and the command line fit for a message on a terminal.
#pragma once

#include <string>
#include <string_view>

// `text` with every control character (and every byte that is not UTF-8)
// shown as '?', fit for a message on a terminal.
std::string printable(std::string_view text);
// `text` as printable() shows it, at most 40 characters of it, "…" after
// them when it was longer: for a message.
std::string brief(std::string_view text);
// brief(text) in double quotes.
std::string quoted(std::string_view text);
