// A contact's texts into a record's fields: trimmed, in the PC's character
// set, shortened so that what is kept stays true, and said where changed.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "contact.h"
#include "list.h"

// What became of a text on its way into its field (bits).
enum Alteration : unsigned {
  Unaltered = 0,
  Transliterated = 1,  // a character the PC lacks written otherwise
  Shortened = 2,       // made shorter by a rule (a phone's marks, a state's code, a ZIP+4)
  Cut = 4,             // cut at the field's width
};

struct Report {
  long line;
  std::string message;  // without its line
};

struct FittedContact {
  address record{};
  std::array<unsigned, ContactFields> altered{};
  std::vector<Report> reports;  // in the order of the input's lines
  bool empty = false;           // nothing this program keeps, and not a card of its own
};

// The record of `contact` into `fitted`, which is cleared first.
void fit_contact(const Contact& contact, FittedContact& fitted);

// The postal code of the US state or territory or Canadian province or
// territory named `name` (any case); empty when it names none.
std::string_view region_code(std::string_view name);
