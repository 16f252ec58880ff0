// Which of what a card or a row offers becomes the record: the name, the
// one address and the one phone. The vCard and CSV readers both choose here.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The kinds an address or a phone is marked with (vCard TYPE values, CSV
// column names, Google's "Type" cells).
struct Kinds {
  bool pref = false, home = false, work = false, cell = false, fax = false;  // fax: fax or pager
  bool other = false;  // a kind that is none of these (and not "voice")
};
// Sets the kind that `word` names, in any case; false when it names none
// this program tells apart.
bool mark_kind(std::string_view word, Kinds& kinds);

// An address or phone on offer: its kinds and whether it holds any text
// this program keeps.
struct Offer {
  Kinds kinds;
  bool has_text = false;
};
// The address to take, an index into `addresses`: never one without text
// over one with text; then marked preferred, home, no kind, work, others;
// the first of equals. None when no address has text.
std::optional<std::size_t> choose_address(const std::vector<Offer>& addresses);
// The phone to take: a fax or pager only when there is no other; then
// preferred, then the kind of the address taken (home or cell for a home
// address, work for a work one), then cell, no kind, work, others. None
// when no phone has text. `address` is the kinds of the address taken.
std::optional<std::size_t> choose_phone(const std::vector<Offer>& phones, const Kinds& address);

// The name parts offered: the structured name's last and first parts, the
// whole name as shown, the organisation.
struct NameOffer {
  std::string_view last, first, full, organisation;
  bool structured = false;  // a structured name was there, even if empty
};
struct ChosenName {
  std::string first, last;
  enum class From { Parts, Full, Organisation, None } from = From::None;
};
// The structured parts when any of them has text (or, with `exact`, when
// there were any); else the whole name, split at its last space; else the
// organisation as the last name. Texts are trimmed unless `exact`.
ChosenName choose_name(const NameOffer& offer, bool exact);

// `text` without leading and trailing white space.
std::string_view trim(std::string_view text);
// True when `text` holds more than white space; with `exact` (a card or
// row this program wrote, whose spaces are its texts), when it holds anything.
inline bool has_text(std::string_view text, bool exact = false) { return exact ? !text.empty() : !trim(text).empty(); }

// The street of an address: the non-empty of its post-office box, extended
// part and street, in that order, ", " between them.
std::string join_street(const std::vector<std::string_view>& parts, bool exact);
