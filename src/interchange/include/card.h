// One vCard at a time, for a program that keeps cards elsewhere in step
// with a data file: a card read as import reads it, with where its
// properties lie so that only changed ones need be written back, and the
// UIDs the export gives the records.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contact.h"
#include "fields.h"
#include "list.h"

struct CardRead {
  address record{};                              // the seven fields as import stores them
  std::array<unsigned, ContactFields> altered{};  // each field's Alteration bits
  std::vector<Report> reports;                   // what import would say of it, with lines of the text
  std::array<std::string, ContactFields> texts;  // the UTF-8 texts the fields were made of
  // The lines in the text of the N, FN and ORG properties, the ADR and TEL
  // taken for the record, and the UID; none where the card has none.
  std::array<std::optional<ByteRange>, CardProperties> ranges;
  std::array<CardVersion, CardProperties> versions{};  // of the card where each line was read
  std::string uid;     // as written, escapes undone; empty when it has none
  bool empty = false;  // nothing this program keeps: import skips such a card
  bool exact = false;  // written by this program: its texts taken as they are
  NameSource name_from = NameSource::None;
  CardVersion version = CardVersion::V30;  // as its first VERSION says
  std::size_t end = 0;  // where its END line begins
};

// The first card in `text` (BEGIN:VCARD to END:VCARD, UTF-8, as a server
// gives it) into `card`; an error, and `card` of no worth, when the text
// holds no whole card.
std::optional<Failure> read_card(std::string_view text, CardRead& card);

// A record's UID when the records' UIDs are kept somewhere (a synced card's
// UID on its server); none to derive it.
using UidLookup = std::function<std::optional<std::string>(const address& record)>;

// The UIDs of the cards of one export, in its order. A derived UID is 16
// hexadecimal digits of a hash of the record's first and last names, so that
// two exports of one file give the same UIDs and an edit of any other field
// keeps them; the second record of an export with the same hash gets "-2"
// after it, the third "-3", and so on, so that they are unique.
class CardUids {
 public:
  // The UIDs of the records from `first` on, in the list's order.
  explicit CardUids(const address* first, const UidLookup* lookup = nullptr);
  // The UID of the next record, valid until the next call.
  std::string_view next(const address& record);

 private:
  [[nodiscard]] std::size_t slot(std::uint64_t hash) const;
  int occurrence(std::uint64_t hash);

  const UidLookup* lookup_;
  // Without a lookup, the hashes more than one record has, sorted: only
  // they are counted in the table, the rest occur once.
  std::vector<std::uint64_t> repeated_;
  std::vector<std::uint64_t> derived_hashes_;  // without a lookup: each record's, in order
  std::size_t next_ = 0;
  std::vector<std::uint64_t> hashes_;  // open addressing; zero is a free slot
  std::vector<int> counts_;
  std::size_t used_ = 0;
  std::string looked_up_;
  std::array<char, 32> derived_{};
};
