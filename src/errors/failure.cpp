#include "failure.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// How many bytes the UTF-8 character at `at` takes: 0 when it is not one.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                     : lead >= 0xF0 && lead < 0xF5                   ? 4
                                                                     : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  // Too long a form, a surrogate, or past U+10FFFF.
  if ((lead == 0xE0 && byte(at + 1) < 0xA0) || (lead == 0xED && byte(at + 1) >= 0xA0) ||
      (lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) >= 0x90))
    return 0;
  return length;
}

}  // namespace

std::string_view shown_character(std::string_view name, std::size_t at, std::size_t& length, char (&escape)[17]) {
  length = utf8_length(name, at);
  auto c1 = [&] { return static_cast<unsigned char>(name[at]) == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0; };
  unsigned char lead = static_cast<unsigned char>(name[at]);
  bool control = length == 0 || (length == 1 && (lead < 0x20 || lead == 0x7F || lead == '\\')) || (length == 2 && c1());
  if (!control) return name.substr(at, length);
  if (length == 0) length = 1;
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; ++i)
    used += static_cast<std::size_t>(std::snprintf(escape + used, sizeof escape - used, "\\%03o",
                                                   static_cast<unsigned char>(name[at + i])));
  return {escape, used};
}

std::string shown_name(std::string_view name) {
  std::string shown;
  char escape[17];
  for (std::size_t at = 0, length = 0; at < name.size(); at += length) shown += shown_character(name, at, length, escape);
  return shown;
}

std::string Failure::text() const {
  std::string line = what;
  if (!name.empty()) line += (line.empty() ? "" : " ") + shown_name(name);
  if (!reason.empty()) line += (line.empty() ? "" : what.empty() ? " " : ": ") + reason;
  return line;
}

Failure system_failure(std::string what, std::string_view name, int error) {
  return {std::move(what), std::string(name), std::strerror(error), error};
}

void report(std::string_view line) {
  std::string whole(ProgramName);
  whole.append(line).push_back('\n');
  std::fputs(whole.c_str(), stderr);
}
