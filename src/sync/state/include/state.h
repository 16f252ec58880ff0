// The state a sync leaves beside the data file, and the journal of the
// server writes of a sync under way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card.h"
#include "failure.h"
#include "merge.h"

struct State {
  std::string url;    // the address book's, without a login
  std::string token;  // the server's sync token; empty when it gave none
  std::vector<Item> items;
};

// The 122 bytes of a record as the data file holds it: its texts and its id.
std::string base_image(const Fields& fields, std::uint32_t id);

// A state as it is to be written, its items where they are, each with its
// `fresh` as the state is to hold it.
struct ItemRef {
  const Item* item;
  bool fresh;
};
struct StateRefs {
  std::string_view url, token;
  std::vector<ItemRef> items;
};
StateRefs refs_of(const State& state);

// The state file's bytes, and the state read back from them; none, with
// what is wrong as `failure`'s reason, when they are not one.
std::string state_text(const State& state);
std::optional<State> parse_state(std::string_view text, Failure& failure);

// Reads the state at `path`; none, with why, when it cannot be read or is
// not one: the code ENOENT when there is none.
std::optional<State> read_state(const std::string& path, Failure& failure);
// Replaces the state at `path` as Save replaces a file, readable by its
// owner only; its text is written as it is made, never whole in memory.
// Why it could not be, when it could not.
std::optional<Failure> write_state(const std::string& path, const StateRefs& state);
// The file at `path` holds `state` already, byte for byte: false too when
// it cannot be read, and is then written.
bool holds_state(const std::string& path, const StateRefs& state);

// The UIDs of the state's cards, for an export: a record's by the id the
// state knows, else by its texts when they equal one item's base alone.
UidLookup known_uids(const State& state);

// ---- The journal: one entry a server write, each on disk before the next write

// Appends to an open journal; the file is made (0600), whole, with the
// first entry.
class Journal {
 public:
  explicit Journal(std::string path) : path_(std::move(path)) {}
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();
  // A card written: the state's item for it now. Why the entry could not
  // be written, when it could not.
  std::optional<Failure> put(const Item& item);
  // A card deleted.
  std::optional<Failure> remove(const std::string& href);

 private:
  std::optional<Failure> append(const std::string& entry);
  std::string path_;
  int fd_ = -1;
};

// The text of the journal at `path`; none, with why, when it cannot be
// read: the code ENOENT when there is none.
std::optional<std::string> read_journal(const std::string& path, Failure& failure);
// Applies the journal's entries to `state`, in order. Only the last entry
// may be cut short, by a crash during its write: it is left out (the write
// is conditional, and redone if need be), and an empty journal, or one cut
// short in its first line, holds none. Why the journal was refused, with
// `state` part applied, when it is not one or an entry is damaged
// otherwise: one cut short or changed before the last.
std::optional<Failure> apply_journal(std::string_view text, State& state);
// The item of `state` for `href`, compared as the server may write it.
Item* find_item(State& state, const std::string& href);
// The form of an href two spellings of it share: its %-escapes undone.
std::string href_key(std::string_view href);
