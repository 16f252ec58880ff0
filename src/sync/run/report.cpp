/*
 * Turns a carried-out plan into its closing messages and exit status: two helpers render a
 * conflict's contact and its fields as text, and report_end gives each conflict a line before the
 * summary.
 */
#include "report.h"

#include "failure.h"
#include "glyph_writers.h"
#include "message_text.h"

namespace {

std::string names_of(const Fields& fields) {
  std::string first, last;
  append_glyphs(field_of(fields, FirstNameField), first);
  append_glyphs(field_of(fields, LastNameField), last);
  // The space goes in only when both names have text, so a lone last name gets no leading blank.
  std::string name = first + (first.empty() || last.empty() ? "" : " ") + last;
  return printable(name.empty() ? NoName : name);
}

std::string field_names(FieldMask mask) {
  std::string names;
  // Bit f of the mask stands for field_places[f]: a mask of 5 gives the names at 0 and 2, joined
  // by a comma.
  for (int f = 0; f < ContactFields; ++f)
    if (mask & (1u << f)) names += (names.empty() ? "" : ", ") + std::string(field_places[f].name);
  return names;
}

}  // namespace

int report_end(const Plan& plan, const std::string& file, const std::string& book, bool failed) {
  for (const Conflict& conflict : plan.conflicts)
    report("conflict: " + names_of(conflict.local) + ": " + field_names(conflict.fields) +
        " changed here and on the server; both kept");
  // Failure outranks conflicts: with both, the conflict lines are already out, but the status is
  // 1, not 3.
  if (failed) return 1;
  const Counts& c = plan.counts;
  std::string line = "synced " + shown_name(file) + " with " + shown_name(book) + ": " + std::to_string(c.added_here) +
                     " added here, " + std::to_string(c.added_there) + " added there, " +
                     std::to_string(c.changed_here) + " changed here, " + std::to_string(c.changed_there) +
                     " changed there, " + std::to_string(c.removed_here) + " removed here, " +
                     std::to_string(c.removed_there) + " removed there";
  if (!plan.conflicts.empty()) line += ", " + std::to_string(plan.conflicts.size()) + " conflicts kept both ways";
  report(line);
  return plan.conflicts.empty() ? 0 : 3;
}
