// One card read, and the UIDs of an export.
#include "card.h"

#include <cstdio>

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
    for (char ch : bytes) hash = (hash ^ static_cast<unsigned char>(ch)) * 0x100000001b3;
  };
  add(field_text(record.FirstName));
  add(std::string_view("\0", 1));
  add(field_text(record.LastName));
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccd;
  hash ^= hash >> 33;
  return hash | 1;  // never zero, the table's free slot
}

std::string uid_text(std::uint64_t hash, int occurrence) {
  char text[40];
  int size = occurrence > 1 ? std::snprintf(text, sizeof text, "%016llx-%d", static_cast<unsigned long long>(hash), occurrence)
                            : std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace

std::optional<ParseError> read_card(std::string_view text, CardRead& card) {
  card = CardRead{};
  FirstCard first(card);
  return read_vcards(text, first);
}

std::string card_uid(const address& record, int occurrence) { return uid_text(name_hash(record), occurrence); }

std::size_t CardUids::slot(std::uint64_t hash) const {
  std::size_t mask = hashes_.size() - 1, at = hash & mask;
  while (hashes_[at] && hashes_[at] != hash) at = (at + 1) & mask;
  return at;
}

int CardUids::occurrence(std::uint64_t hash) {
  if (2 * (used_ + 1) > hashes_.size()) {
    std::vector<std::uint64_t> hashes(std::max<std::size_t>(1024, 2 * hashes_.size()), 0);
    std::vector<int> counts(hashes.size(), 0);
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

std::string CardUids::next(const address& record) {
  if (lookup_ && *lookup_)
    if (std::optional<std::string> uid = (*lookup_)(record)) return *uid;
  std::uint64_t hash = name_hash(record);
  return uid_text(hash, occurrence(hash));
}
