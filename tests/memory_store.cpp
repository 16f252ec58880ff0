/*
 * Answers a card store's requests from a MemoryBook held in memory. Listing, get, put and remove
 * each log themselves in the book and then ask its `before` hook, whose answer, if it gives one,
 * replaces the normal one. Each write or removal takes the next number of one change counter and
 * stamps it on the entry, and a listing hands that counter out as its token, so a later listing
 * can tell what changed since. The store keeps only a reference, so the book must outlive it.
 */
#include "memory_store.h"

#include <charconv>

namespace {

constexpr long Written = 201, NoContent = 204, NotFound = 404, PreconditionFailed = 412;

// The change count a token names; none for a token this book never gave.
std::optional<long> count_of(const std::string& token) {
  long count = 0;
  if (token.size() < 2 || token[0] != 't') return std::nullopt;
  auto [end, error] = std::from_chars(token.data() + 1, token.data() + token.size(), count);
  // The number must fill the rest of the token: "t12" gives 12, while "t12x" or a number too large
  // for a long gives none.
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return count;
}

}  // namespace

class MemoryStore final : public CardStore {
 public:
  explicit MemoryStore(MemoryBook& book) : book_(book) {}

  [[nodiscard]] const std::string& path() const override { return book_.path; }

  std::optional<Listing> list(const std::string& token, StoreAnswer& refused) override {
    if (std::optional<StoreAnswer> answer = asked("LIST", book_.path)) return refused = *answer, std::nullopt;
    std::optional<long> since = count_of(token);
    Listing listing;
    // A token that cannot be read gets a whole listing, not a refusal.
    listing.whole = !since;
    for (const auto& [path, entry] : book_.entries) {
      // With token "t5", an entry last changed at 5 is skipped and one changed at 6 is reported.
      if (since && entry.changed <= *since) continue;
      if (!entry.gone) listing.present.push_back({path, entry.etag});
      // A card made and removed since the token is left out, as RFC 6578 lets a server.
      else if (since && entry.created <= *since) listing.gone.insert(path);
    }
    listing.token = "t" + std::to_string(book_.changes);
    return listing;
  }

  CardTexts read(const std::vector<std::string>& paths) override {
    CardTexts cards;
    book_.requests.push_back("READ " + std::to_string(paths.size()));
    for (const std::string& path : paths) {
      // Any answer from the hook leaves the path out of the result, which differs from reporting
      // it as Gone.
      if (book_.before && book_.before("READ", path)) continue;
      const MemoryBook::Entry* entry = find(path);
      cards.cards[path] = entry ? CardText{CardText::Read, entry->etag, entry->text} : CardText{CardText::Gone, {}, {}};
    }
    return cards;
  }

  StoreAnswer get(const std::string& path) override {
    if (std::optional<StoreAnswer> answer = asked("GET", path)) return *answer;
    const MemoryBook::Entry* entry = find(path);
    return entry ? StoreAnswer{200, entry->etag, {}, entry->text} : failed(NotFound, "cannot read", path);
  }

  StoreAnswer put(const std::string& path, const std::string& card, const std::string& if_match) override {
    if (std::optional<StoreAnswer> answer = asked("PUT", path)) return *answer;
    const MemoryBook::Entry* entry = find(path);
    // An empty `if_match` asks for a new card and fails if a live one is there; otherwise the live
    // card's etag must match.
    if (if_match.empty() ? entry != nullptr : !entry || entry->etag != if_match)
      return failed(PreconditionFailed, "cannot write", path);
    std::string etag = book_.write(path, card);
    return {entry ? NoContent : Written, book_.etag_on_put ? etag : "", {}, ""};
  }

  StoreAnswer remove(const std::string& path, const std::string& if_match) override {
    if (std::optional<StoreAnswer> answer = asked("DELETE", path)) return *answer;
    MemoryBook::Entry* entry = find(path);
    if (!entry) return failed(NotFound, "cannot write", path);
    if (entry->etag != if_match) return failed(PreconditionFailed, "cannot write", path);
    // The entry stays in the map, marked and stamped, so that later listings can report the
    // removal.
    entry->gone = true, entry->changed = ++book_.changes;
    return {NoContent, "", {}, ""};
  }

 private:
  std::optional<StoreAnswer> asked(const std::string& method, const std::string& path) {
    book_.requests.push_back(method + " " + path);
    // The hook runs before the entry is looked up, so the request sees whatever the hook changed
    // in the book.
    return book_.before ? book_.before(method, path) : std::nullopt;
  }
  MemoryBook::Entry* find(const std::string& path) {
    auto entry = book_.entries.find(path);
    return entry == book_.entries.end() || entry->second.gone ? nullptr : &entry->second;
  }
  static StoreAnswer failed(long status, const char* what, const std::string& path) {
    return {status, "", {what, path, "the server answered " + std::to_string(status), static_cast<int>(status)}, ""};
  }

  MemoryBook& book_;
};

std::unique_ptr<CardStore> MemoryBook::store() { return std::make_unique<MemoryStore>(*this); }

std::string MemoryBook::write(const std::string& at, const std::string& text) {
  Entry& entry = entries[at];
  // A removed card written again starts as a new entry, with its creation number taken afresh
  // below.
  if (entry.gone || entry.etag.empty()) entry = Entry{};
  entry.text = text, entry.etag = "\"e" + std::to_string(++etags) + "\"";
  entry.changed = ++changes;
  if (!entry.created) entry.created = entry.changed;
  return entry.etag;
}

std::string MemoryBook::put(const std::string& name, const std::string& text) {
  write(path_of(name), text);
  return path_of(name);
}

void MemoryBook::remove(const std::string& name) {
  auto entry = entries.find(path_of(name));
  // Removing an absent card uses up no change number, so tokens stay as they were.
  if (entry == entries.end() || entry->second.gone) return;
  entry->second.gone = true, entry->second.changed = ++changes;
}

std::map<std::string, std::string> MemoryBook::cards() const {
  std::map<std::string, std::string> cards;
  for (const auto& [at, entry] : entries)
    if (!entry.gone) cards.emplace(at, entry.text);
  return cards;
}
