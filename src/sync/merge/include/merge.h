// The merge of a sync: from the state of the last sync, the records of the
// file and the cards of the server to a plan of what each side is to become.
// Pure: no file, no network.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contact.h"
#include "list.h"

// A record's seven texts, its 118-byte image.
using Fields = std::array<char, RecordTextBytes>;
std::string_view field_of(const Fields& fields, int field);
// One bit a field, in ContactField order.
using FieldMask = unsigned;
inline constexpr FieldMask AllFields = (1u << ContactFields) - 1;
// The fields in which `a` and `b` differ.
FieldMask differing(const Fields& a, const Fields& b);

// An item as the last sync left it: a record of the file and a card of the
// server that were the same then.
struct Item {
  std::uint32_t id = 0;  // the record's
  std::string uid, href, etag;
  Fields base{};       // the record as last synced
  std::string card;    // the server's card as last fetched
  bool fresh = false;  // made by this program after the sync token kept, which may not name it
};

// A card as the server has it now, read into a record as import reads it.
struct Card {
  std::string href, etag, text;
  Fields fields{};
  FieldMask lossy = 0;  // the fields import had to cut or transliterate
  std::string uid;      // its UID property; empty when it has none
};

// What the server has of an item of the state.
struct There {
  enum Kind { Same, Changed, Gone, Unknown } kind = Same;  // Unknown: not read this time, left alone
  Card card;                                              // for Changed
};

struct Record {
  std::uint32_t id = 0;
  Fields fields{};
};

// ---- The plan

// A write to the server.
struct Write {
  enum Kind { Patch, Create, Delete } kind = Patch;
  std::string href, uid;
  std::string card;      // Patch: the card to change; Create: the card to copy, empty for a new one
  FieldMask fields = 0;  // the fields to write into it
  Fields record{};       // their texts, and the base once it is written
  std::uint32_t id = 0;
  std::string if_match;  // empty: If-None-Match: *
};

// One item after the merge: what the file's record becomes, what the state
// holds if its write fails or is not needed, and the write if one is.
struct Outcome {
  std::optional<Record> record;  // none: the record is gone from the file
  int here = -1;                 // the record of the file it was, -1 for a new one
  std::optional<Item> settled;   // the state's item until the write is done
  std::optional<Write> write;
};

struct Counts {
  long added_here = 0, added_there = 0, changed_here = 0, changed_there = 0, removed_here = 0, removed_there = 0;

  Counts& operator+=(const Counts& other) {
    added_here += other.added_here, added_there += other.added_there;
    changed_here += other.changed_here, changed_there += other.changed_there;
    removed_here += other.removed_here, removed_there += other.removed_there;
    return *this;
  }
};

struct Conflict {
  Fields local;
  FieldMask fields;
};

struct Plan {
  std::vector<Outcome> outcomes;
  Counts counts;
  std::vector<Conflict> conflicts;
};

// The side of an item before the merge: its record here (none when removed)
// and its state.
struct Pairing {
  std::optional<Record> here;
  int here_index = -1;
  std::optional<Item> state;
  There there;
};

// Gives a new record id and a new card UID; ids never 0 nor one in use.
struct Makers {
  std::function<std::uint32_t()> id;
  std::function<std::string()> uid;
};

// The three-way merge of one item, field by field; adds to `plan`.
void merge_item(const Pairing& pairing, Makers& makers, Plan& plan);

// Pairs the records of the file with the state's items: by id where the
// state knows it and only one record bears it, then by content (equal
// fields, then name, then phone, then street and zip, each only where the
// pair is unique); records left over with new cards of equal fields, then by
// content as the items. Every item, record and card appears in exactly one
// pairing.
std::vector<Pairing> pair_items(const std::vector<Item>& state, const std::vector<Record>& here,
                                std::vector<There> there, std::vector<Card> added);

// The whole merge; the cards are taken, and each let go once merged.
Plan merge(const std::vector<Item>& state, const std::vector<Record>& here, std::vector<There> there,
           std::vector<Card> added, Makers& makers);

// How many the plan removes here and there, and whether that is more than
// the guards let a sync remove without --force-delete: any when the state is
// not empty and a side is now empty, or more than half of either side.
struct Removals {
  long here = 0, there = 0;
  bool guarded = false;
};
Removals count_removals(const Plan& plan, std::size_t state_items, std::size_t here_before,
                        std::size_t there_before);
