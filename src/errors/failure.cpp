/*
 * Turns a failed step into one line of text and writes it to standard error. Failure::text() joins
 * step, name and reason; the name passes through shown_name(), which walks it character by
 * character with shown_character().
 */
#include "failure.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "utf8_reading.h"

// The result points into `name` or into `escape`, so both must outlive it. Seventeen chars hold
// four bytes at four each, such as \302, plus snprintf's terminating NUL.
std::string_view shown_character(std::string_view name, std::size_t at, std::size_t& length, char (&escape)[17]) {
  std::size_t next = at;
  char32_t c = next_utf8(name, next);
  length = next - at;
  if (c != NotUtf8 && !is_control(c) && c != '\\') return name.substr(at, length);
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
  // A colon follows a step, only a space a bare name.
  if (!reason.empty()) line += (line.empty() ? "" : what.empty() ? " " : ": ") + reason;
  return line;
}

Failure system_failure(std::string what, std::string_view name, int error) {
  // Copied into a string, as a later strerror() may overwrite its buffer.
  return {std::move(what), std::string(name), std::strerror(error), error};
}

void report(std::string_view line) {
  std::string whole(ProgramName);
  whole.append(line).push_back('\n');
  std::fputs(whole.c_str(), stderr);
}
