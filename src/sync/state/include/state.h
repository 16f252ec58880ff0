// The state a sync leaves beside the data file, and the journal of the
// server writes of a sync under way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card.h"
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

// The state file's bytes, and the state read back from them; on failure,
// `why` says what is wrong.
std::string state_text(const State& state);
std::optional<State> parse_state(std::string_view text, std::string& why);

// Reads the state at `path`: none without an error when it does not exist.
std::optional<State> read_state(const std::string& path, std::string& why, bool& missing);
// Replaces the state at `path` as Save replaces a file, readable by its
// owner only; its text is written as it is made, never whole in memory.
bool write_state(const std::string& path, const StateRefs& state);
// The file at `path` holds `state` already, byte for byte.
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
  // A card written: the state's item for it now.
  bool put(const Item& item);
  // A card deleted.
  bool remove(const std::string& href);
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  bool append(const std::string& entry);
  std::string path_;
  int fd_ = -1;
};

// The text of the journal at `path`; false, with errno set, when it cannot
// be read, and `missing` too when there is none.
bool read_journal(const std::string& path, std::string& text, bool& missing);
// Applies the journal's entries to `state`, in order; an entry cut short by
// a crash is left out (its write is conditional, and redone if need be), and
// an empty journal, or one cut short in its first line, holds none.
// False, with `why`, when the journal is not one.
bool apply_journal(std::string_view text, State& state, std::string& why);
// The item of `state` for `href`, compared as the server may write it.
Item* find_item(State& state, const std::string& href);
// The form of an href two spellings of it share: its %-escapes undone.
std::string href_key(std::string_view href);
