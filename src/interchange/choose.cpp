// The choice among a card's or a row's names, addresses and phones.
#include "choose.h"

#include "ascii_case.h"

namespace {

bool no_kind(const Kinds& kinds) {
  return !kinds.pref && !kinds.home && !kinds.work && !kinds.cell && !kinds.fax && !kinds.other;
}

// Lower is better.
int address_rank(const Kinds& kinds) {
  // The order of the tests is the ranking: an address marked both PREF and WORK gets 0, not 3.
  if (kinds.pref) return 0;
  if (kinds.home) return 1;
  if (no_kind(kinds)) return 2;
  if (kinds.work) return 3;
  return 4;
}

int phone_rank(const Kinds& kinds, const Kinds& address) {
  // Tested before pref, so that even a preferred fax comes after every other phone; one that is
  // also a cell is ranked as a cell.
  if (kinds.fax && !kinds.cell) return 6;
  if (kinds.pref) return 0;
  // A phone that goes with the chosen address: beside a work address, a work phone (1) beats a
  // cell (2); beside a home address, home and cell tie.
  if ((address.home && (kinds.home || kinds.cell)) || (address.work && kinds.work)) return 1;
  if (kinds.cell) return 2;
  if (kinds.home || no_kind(kinds)) return 3;
  if (kinds.work) return 4;
  return 5;
}

template <class Rank>
std::optional<std::size_t> best(const std::vector<Offer>& offers, Rank rank) {
  std::optional<std::size_t> chosen;
  int chosen_rank = 0;
  for (std::size_t i = 0; i < offers.size(); ++i) {
    // A blank offer cannot win, however good its kind.
    if (!offers[i].has_text) continue;
    int r = rank(offers[i].kinds);
    // Strictly less, so the earliest of equals stays. chosen_rank means nothing until something is
    // chosen.
    if (!chosen || r < chosen_rank) {
      chosen = i;
      chosen_rank = r;
    }
  }
  return chosen;
}

}  // namespace

// True when the word set a kind other than `other`. Unknown words set `other` and give false.
bool mark_kind(std::string_view word, Kinds& kinds) {
  // By length first: a card marks most of its lines with one or two kinds.
  switch (word.size()) {
    case 0: return false;
    case 3:
      if (same_letters(word, "FAX")) return kinds.fax = true;
      break;
    case 4:
      if (same_letters(word, "HOME")) return kinds.home = true;
      if (same_letters(word, "CELL")) return kinds.cell = true;
      if (same_letters(word, "WORK")) return kinds.work = true;
      if (same_letters(word, "PREF")) return kinds.pref = true;
      if (same_letters(word, "MAIN")) return false;  // what every phone is unless said otherwise
      break;
    case 5:
      // Leaves `other` unset, so a phone marked only VOICE still counts as having no kind and
      // ranks 3, not 5.
      if (same_letters(word, "VOICE")) return false;
      // Counted as a fax so that phone_rank puts it last too.
      if (same_letters(word, "PAGER")) return kinds.fax = true;
      break;
    case 6:
      if (same_letters(word, "MOBILE") || same_letters(word, "IPHONE")) return kinds.cell = true;
      break;
    case 8:
      if (same_letters(word, "BUSINESS")) return kinds.work = true;
      break;
    default: break;
  }
  kinds.other = true;
  return false;
}

std::optional<std::size_t> choose_address(const std::vector<Offer>& addresses) {
  return best(addresses, address_rank);
}

std::optional<std::size_t> choose_phone(const std::vector<Offer>& phones, const Kinds& address) {
  // The phone's rank depends on the address's kinds, so the address has to be chosen first.
  return best(phones, [&](const Kinds& kinds) { return phone_rank(kinds, address); });
}

std::string_view trim(std::string_view text) {
  auto space = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
  std::size_t start = 0, end = text.size();
  while (start < end && space(text[start])) ++start;
  while (end > start && space(text[end - 1])) --end;
  return text.substr(start, end - start);
}

// Tries the name's parts, then the full name, then the organisation. With `exact`, structured
// parts are taken even when blank, and no text is trimmed.
ChosenName choose_name(const NameOffer& offer, bool exact) {
  auto cleaned = [&](std::string_view text) { return std::string(exact ? text : trim(text)); };
  ChosenName name;
  if ((offer.structured && exact) || has_text(offer.last) || has_text(offer.first)) {
    name.last = cleaned(offer.last);
    name.first = cleaned(offer.first);
    name.from = ChosenName::From::Parts;
  } else if (has_text(offer.full)) {
    std::string full = cleaned(offer.full);
    // Cut at the last space: "Mary Ann Smith" gives "Mary Ann" and "Smith". Without a space, npos
    // makes the whole text the first name and the last stays empty.
    std::size_t space = full.rfind(' ');
    name.first = full.substr(0, space);
    if (space != std::string::npos) name.last = full.substr(space + 1);
    name.from = ChosenName::From::Full;
  } else if (has_text(offer.organisation)) {
    name.last = cleaned(offer.organisation);
    name.from = ChosenName::From::Organisation;
  }
  return name;
}

std::string join_street(const std::vector<std::string_view>& parts, bool exact) {
  std::string street;
  for (std::string_view part : parts) {
    std::string_view text = exact ? part : trim(part);
    // Skipped before the separator is added: "1 High St", "", "Flat 2" gives "1 High St, Flat 2".
    // With `exact`, a part of spaces is not empty and stays.
    if (text.empty()) continue;
    if (!street.empty()) street += ", ";
    street += text;
  }
  return street;
}
