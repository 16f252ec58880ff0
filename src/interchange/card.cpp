// One card read, and the UIDs of an export.
#include "card.h"

#include <algorithm>
#include <charconv>

#include "derived_uid.h"
#include "vcard.h"

namespace {

// Keeps the first card's contact, fitted, and every report.
class FirstCard final : public ContactSink {
 public:
  explicit FirstCard(CardRead& card) : card_(card) {}
  void take(const Contact& contact) override {
    if (taken_) return;
    taken_ = true;
    FittedContact fitted;
    fit_contact(contact, fitted);
    card_.record = fitted.record;
    card_.altered = fitted.altered;
    card_.empty = fitted.empty;
    card_.texts = contact.text;
    card_.ranges = contact.ranges;
    card_.versions = contact.versions;
    card_.uid = contact.uid;
    card_.exact = contact.exact;
    card_.name_from = contact.name_from;
    card_.version = contact.version;
    card_.end = contact.end;
    for (Report& report : fitted.reports) card_.reports.push_back(std::move(report));
  }
  void report(long line, std::string message) override {
    if (!taken_) card_.reports.push_back({line, std::move(message)});
  }

 private:
  CardRead& card_;
  bool taken_ = false;
};

std::uint64_t name_hash(const address& record) {
  // FNV-1a over the names, a zero between them, then mixed so that the low
  // bits spread (they index the table of an export).
  std::uint64_t hash = 0xcbf29ce484222325;
  auto add = [&](std::string_view bytes) {
    // The cast stops a byte above 0x7F from being sign-extended, which would flip the upper bits
    // of the hash too.
    for (char ch : bytes) hash = (hash ^ static_cast<unsigned char>(ch)) * 0x100000001b3;
  };
  add(field_text(record.FirstName));
  // The zero keeps "Ab" + "c" apart from "A" + "bc". The length is given because a view of the
  // bare literal would be empty.
  add(std::string_view("\0", 1));
  add(field_text(record.LastName));
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccd;
  hash ^= hash >> 33;
  return hash | 1;  // never zero, the table's free slot
}

// "%016llx", then "-%d" after the first occurrence, at `text`.
std::string_view uid_text(std::uint64_t hash, int occurrence, std::array<char, 32>& text) {
  static constexpr char Digits[] = "0123456789abcdef";
  for (std::size_t i = 16; i-- > 0; hash >>= 4) text[i] = Digits[hash & 15];
  char* end = text.data() + 16;
  if (occurrence > 1) {
    *end++ = '-';
    end = std::to_chars(end, text.data() + text.size(), occurrence).ptr;
  }
  return {text.data(), static_cast<std::size_t>(end - text.data())};
}

}  // namespace

std::optional<Failure> read_card(std::string_view text, CardRead& card) {
  card = CardRead{};
  FirstCard first(card);
  return read_vcards(text, first);
}

std::string card_uid(const address& record, int occurrence) {
  std::array<char, 32> text{};
  return std::string(uid_text(name_hash(record), occurrence, text));
}

// A table of every hash costs a cache miss a record; the names' hashes
// sorted once show the few that repeat, and only those are counted.
CardUids::CardUids(const address* first, const UidLookup* lookup) : lookup_(lookup) {
  if (lookup_ && *lookup_) return;
  std::vector<std::uint64_t>& hashes = derived_hashes_;
  for (const address* record = first; record; record = record->Next) hashes.push_back(name_hash(*record));
  // Sorted by their top 16 bits into buckets of a few each (the bits are
  // well mixed), then bucket by bucket while it is in the cache.
  constexpr int Shift = 48;
  std::vector<std::size_t> starts((std::size_t{1} << (64 - Shift)) + 1, 0);
  for (std::uint64_t hash : hashes) ++starts[(hash >> Shift) + 1];
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  std::vector<std::uint64_t> sorted(hashes.size());
  std::vector<std::size_t> ends(starts.begin(), starts.end() - 1);
  for (std::uint64_t hash : hashes) sorted[ends[hash >> Shift]++] = hash;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    auto begin = sorted.begin() + static_cast<std::ptrdiff_t>(starts[i]);
    auto end = sorted.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]);
    std::sort(begin, end);
    for (auto at = begin; (at = std::adjacent_find(at, end)) != end; at = std::upper_bound(at, end, *at))
      repeated_.push_back(*at);
  }
}

// Gives the index of `hash`, or of the free slot where it belongs. The size must be a power of two
// for the mask to work, and a slot must be free, or the probe would not end; occurrence sees to
// both.
std::size_t CardUids::slot(std::uint64_t hash) const {
  std::size_t mask = hashes_.size() - 1, at = hash & mask;
  while (hashes_[at] && hashes_[at] != hash) at = (at + 1) & mask;
  return at;
}

int CardUids::occurrence(std::uint64_t hash) {
  // Keeps the table at most half full. The first call makes 1024 slots; the 513th distinct hash
  // gives 1026 > 1024 and doubles them.
  if (2 * (used_ + 1) > hashes_.size()) {
    std::vector<std::uint64_t> hashes(std::max<std::size_t>(1024, 2 * hashes_.size()), 0);
    std::vector<int> counts(hashes.size(), 0);
    // After the swap the members are the new, empty tables, so slot() probes those while the loop
    // reads the old ones.
    hashes.swap(hashes_);
    counts.swap(counts_);
    for (std::size_t i = 0; i < hashes.size(); ++i)
      if (hashes[i]) {
        std::size_t at = slot(hashes[i]);
        hashes_[at] = hashes[i];
        counts_[at] = counts[i];
      }
  }
  std::size_t at = slot(hash);
  if (!hashes_[at]) {
    hashes_[at] = hash;
    ++used_;
  }
  return ++counts_[at];
}

std::string_view CardUids::next(const address& record) {
  if (lookup_ && *lookup_)
    if (std::optional<std::string> uid = (*lookup_)(record)) return looked_up_ = std::move(*uid);
  std::uint64_t hash = next_ < derived_hashes_.size() ? derived_hashes_[next_++] : name_hash(record);
  bool counted = (lookup_ && *lookup_) || std::binary_search(repeated_.begin(), repeated_.end(), hash);
  return uid_text(hash, counted ? occurrence(hash) : 1, derived_);
}
