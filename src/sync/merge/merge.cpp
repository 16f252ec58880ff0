// The merge: pairing the records with the state's items, then each item
// three-way, field by field.
#include "merge.h"

#include <cstring>
#include <functional>
#include <unordered_map>

std::string_view field_of(const Fields& fields, int field) {
  const FieldPlace& place = field_places[field];
  return field_text(fields.data() + place.offset, place.width);
}

FieldMask differing(const Fields& a, const Fields& b) {
  FieldMask mask = 0;
  for (int f = 0; f < ContactFields; ++f)
    if (field_of(a, f) != field_of(b, f)) mask |= 1u << f;
  return mask;
}

// ---- One item

namespace {

void copy_field(const Fields& from, int field, Fields& to) {
  const FieldPlace& place = field_places[field];
  std::memcpy(to.data() + place.offset, from.data() + place.offset, place.width);
}

// The state's item for a card as the server has it; `uid` when it has none.
Item item_of(const Card& card, std::uint32_t id, const std::string& uid) {
  return Item{id, card.uid.empty() ? uid : card.uid, card.href, card.etag, card.fields, card.text};
}

// The card of the server: the one just read, or the state's copy when the
// server's is the same.
Card there_card(const Pairing& pairing) {
  if (pairing.there.kind == There::Changed) return pairing.there.card;
  const Item& state = *pairing.state;
  return Card{state.href, state.etag, state.card, state.base, 0, state.uid};
}

Write new_card(Makers& makers, const Fields& fields, std::uint32_t id, const std::string& copied, FieldMask mask) {
  std::string uid = makers.uid();
  return Write{Write::Create, uid + ".vcf", uid, copied, mask, fields, id, ""};
}

// The item's card is gone from the server.
void merge_gone(const Pairing& pairing, Plan& plan) {
  if (!pairing.here) return;  // gone on both sides
  const Item& state = *pairing.state;
  FieldMask changed = differing(pairing.here->fields, state.base);
  if (!changed) {
    plan.outcomes.push_back({std::nullopt, pairing.here_index, std::nullopt, std::nullopt});
    ++plan.counts.removed_here;
    return;
  }
  // An edit beats a removal: the card made again from the state's copy.
  Write write{Write::Create, state.href, state.uid, state.card, changed, pairing.here->fields, state.id, ""};
  plan.outcomes.push_back({Record{state.id, pairing.here->fields}, pairing.here_index, state, write});
  ++plan.counts.added_there;
}

// The record is gone from the file.
void merge_removed(const Pairing& pairing, const Card& there, Plan& plan) {
  const Item& state = *pairing.state;
  if (pairing.there.kind == There::Same || there.fields == state.base) {
    Write write{Write::Delete, there.href, state.uid, "", 0, state.base, state.id, there.etag};
    plan.outcomes.push_back({std::nullopt, -1, item_of(there, state.id, state.uid), write});
    ++plan.counts.removed_there;
    return;
  }
  // An edit beats a removal: the server's version comes back.
  plan.outcomes.push_back({Record{state.id, there.fields}, -1, item_of(there, state.id, state.uid), std::nullopt});
  ++plan.counts.added_here;
}

void add_conflict(const Pairing& pairing, const Card& there, FieldMask fields, Makers& makers, Plan& plan) {
  const Item& state = *pairing.state;
  const Fields& local = pairing.here->fields;
  // The record and the card keep the server's version ...
  plan.outcomes.push_back({Record{state.id, there.fields}, pairing.here_index, item_of(there, state.id, state.uid),
                           std::nullopt});
  // ... and the local one becomes a record and a card of its own, a copy of
  // the server's card so that nothing of it is lost.
  std::uint32_t id = makers.id();
  plan.outcomes.push_back(
      {Record{id, local}, -1, std::nullopt, new_card(makers, local, id, there.text, differing(local, there.fields))});
  ++plan.counts.changed_here;
  ++plan.counts.added_here;
  ++plan.counts.added_there;
  plan.conflicts.push_back({local, fields});
}

// The item on both sides: three-way, field by field, against the state's base.
void merge_both(const Pairing& pairing, const Card& there, Makers& makers, Plan& plan) {
  const Item& state = *pairing.state;
  const Fields& here = pairing.here->fields;
  FieldMask here_changed = differing(here, state.base), there_changed = differing(there.fields, state.base);
  FieldMask conflicting = here_changed & there_changed & differing(here, there.fields);
  if (conflicting) return add_conflict(pairing, there, conflicting, makers, plan);

  Fields merged = there.fields;
  for (int f = 0; f < ContactFields; ++f)
    if (here_changed & (1u << f)) copy_field(here, f, merged);
  Outcome outcome{Record{state.id, merged}, pairing.here_index, item_of(there, state.id, state.uid), std::nullopt};
  if (differing(merged, here)) ++plan.counts.changed_here;
  // Only the fields changed here are written: a text import had to cut or
  // transliterate goes back only when the user edited it.
  if (FieldMask send = differing(merged, there.fields)) {
    outcome.write = Write{Write::Patch, there.href, state.uid, there.text, send, merged, state.id, there.etag};
    ++plan.counts.changed_there;
  }
  plan.outcomes.push_back(std::move(outcome));
}

// A record of the file or a card of the server with no item yet.
void merge_new(const Pairing& pairing, Makers& makers, Plan& plan) {
  if (pairing.here) {
    Record record = *pairing.here;
    if (record.id == 0) record.id = makers.id();
    Outcome outcome{record, pairing.here_index, std::nullopt, std::nullopt};
    if (pairing.there.kind == There::Changed) {  // a card paired by what it holds: one item
      Item paired = item_of(pairing.there.card, record.id, "");
      // With no base, the card is taken as one: what the record holds else goes up.
      if (differing(record.fields, paired.base)) {
        Pairing both{record, pairing.here_index, paired, There{There::Same, {}}};
        return merge_both(both, there_card(both), makers, plan);
      }
      outcome.settled = std::move(paired);
    } else
      outcome.write = new_card(makers, record.fields, record.id, "", AllFields), ++plan.counts.added_there;
    plan.outcomes.push_back(std::move(outcome));
    return;
  }
  Record record{makers.id(), pairing.there.card.fields};
  plan.outcomes.push_back({record, -1, item_of(pairing.there.card, record.id, ""), std::nullopt});
  ++plan.counts.added_here;
}

}  // namespace

void merge_item(const Pairing& pairing, Makers& makers, Plan& plan) {
  if (!pairing.state) return merge_new(pairing, makers, plan);
  const Item& state = *pairing.state;
  if (pairing.there.kind == There::Unknown) {
    std::optional<Record> record = pairing.here;
    if (record) record->id = state.id;
    plan.outcomes.push_back({record, pairing.here_index, state, std::nullopt});
    return;
  }
  if (pairing.there.kind == There::Gone) return merge_gone(pairing, plan);
  Card there = there_card(pairing);
  if (!pairing.here) return merge_removed(pairing, there, plan);
  merge_both(pairing, there, makers, plan);
}

// ---- Pairing

namespace {

struct Pairer {
  const std::vector<Item>& state;
  const std::vector<Record>& here;
  std::vector<int> here_of_state, state_of_here;

  Pairer(const std::vector<Item>& items, const std::vector<Record>& records)
      : state(items), here(records), here_of_state(items.size(), -1), state_of_here(records.size(), -1) {}

  void pair(int item, int record) {
    here_of_state[static_cast<std::size_t>(item)] = record;
    state_of_here[static_cast<std::size_t>(record)] = item;
  }

  void by_id() {
    std::unordered_map<std::uint32_t, int> bearers, item_of_id;
    for (const Record& record : here)
      if (record.id) ++bearers[record.id];
    for (std::size_t i = 0; i < state.size(); ++i) item_of_id.emplace(state[i].id, static_cast<int>(i));
    for (std::size_t j = 0; j < here.size(); ++j) {
      auto item = item_of_id.find(here[j].id);
      if (here[j].id && bearers[here[j].id] == 1 && item != item_of_id.end() &&
          here_of_state[static_cast<std::size_t>(item->second)] < 0)
        pair(item->second, static_cast<int>(j));
    }
  }

  // Pairs the items and records left whose key is equal and found once on
  // each side; an empty key pairs nothing.
  template <typename Key>
  void by(Key key) {
    struct Sides {
      int items = 0, records = 0, item = -1, record = -1;
    };
    std::unordered_map<std::string, Sides> groups;
    for (std::size_t i = 0; i < state.size(); ++i)
      if (here_of_state[i] < 0)
        if (std::string k = key(state[i].base); !k.empty()) {
          Sides& sides = groups[k];
          ++sides.items, sides.item = static_cast<int>(i);
        }
    for (std::size_t j = 0; j < here.size(); ++j)
      if (state_of_here[j] < 0)
        if (std::string k = key(here[j].fields); !k.empty()) {
          Sides& sides = groups[k];
          ++sides.records, sides.record = static_cast<int>(j);
        }
    for (const auto& [k, sides] : groups)
      if (sides.items == 1 && sides.records == 1) pair(sides.item, sides.record);
  }
};

std::string joined(const Fields& fields, std::initializer_list<int> which) {
  std::string key;
  bool any = false;
  for (int f : which) {
    std::string_view text = field_of(fields, f);
    any |= !text.empty();
    key.append(text).push_back('\0');
  }
  return any ? key : std::string();
}

// The keys records and cards are paired by when their fields are not equal.
const std::function<std::string(const Fields&)> ContentKeys[] = {
    [](const Fields& f) { return joined(f, {FirstNameField, LastNameField}); },
    [](const Fields& f) { return joined(f, {PhoneField}); },
    [](const Fields& f) { return joined(f, {StreetField, ZipField}); },
};

// Pairs the records and new cards left, neither with an item, whose key is
// found once on each side.
void pair_left_by_content(const std::vector<Record>& here, const std::vector<Card>& added,
                          const std::vector<int>& state_of_here, std::vector<int>& card_of,
                          std::vector<bool>& card_taken) {
  for (const auto& key : ContentKeys) {
    struct Sides {
      int records = 0, cards = 0, record = -1, card = -1;
    };
    std::unordered_map<std::string, Sides> groups;
    for (std::size_t j = 0; j < here.size(); ++j)
      if (state_of_here[j] < 0 && card_of[j] < 0)
        if (std::string k = key(here[j].fields); !k.empty()) ++groups[k].records, groups[k].record = static_cast<int>(j);
    for (std::size_t c = 0; c < added.size(); ++c)
      if (!card_taken[c])
        if (std::string k = key(added[c].fields); !k.empty()) ++groups[k].cards, groups[k].card = static_cast<int>(c);
    for (const auto& [k, sides] : groups)
      if (sides.records == 1 && sides.cards == 1) {
        card_of[static_cast<std::size_t>(sides.record)] = sides.card;
        card_taken[static_cast<std::size_t>(sides.card)] = true;
      }
  }
}

}  // namespace

std::vector<Pairing> pair_items(const std::vector<Item>& state, const std::vector<Record>& here,
                                std::vector<There> there, std::vector<Card> added) {
  Pairer pairer(state, here);
  pairer.by_id();
  pairer.by([](const Fields& f) { return std::string(f.begin(), f.end()); });
  for (const auto& key : ContentKeys) pairer.by(key);

  std::vector<Pairing> pairings;
  pairings.reserve(state.size() + here.size() + added.size());
  for (std::size_t i = 0; i < state.size(); ++i) {
    Pairing pairing{std::nullopt, pairer.here_of_state[i], state[i], std::move(there[i])};
    if (pairing.here_index >= 0) {
      pairing.here = here[static_cast<std::size_t>(pairing.here_index)];
      pairing.here->id = state[i].id;
    }
    pairings.push_back(std::move(pairing));
  }
  // Records left over go with new cards of equal fields, each card once;
  // then by content, as the state's items do.
  std::unordered_multimap<std::string, std::size_t> cards;
  for (std::size_t k = 0; k < added.size(); ++k) cards.emplace(std::string(added[k].fields.begin(), added[k].fields.end()), k);
  std::vector<int> card_of(here.size(), -1);
  std::vector<bool> card_taken(added.size());
  for (std::size_t j = 0; j < here.size(); ++j) {
    if (pairer.state_of_here[j] >= 0) continue;
    auto [first, end] = cards.equal_range(std::string(here[j].fields.begin(), here[j].fields.end()));
    for (auto card = first; card != end; ++card)
      if (!card_taken[card->second]) {
        card_taken[card->second] = true, card_of[j] = static_cast<int>(card->second);
        break;
      }
  }
  pair_left_by_content(here, added, pairer.state_of_here, card_of, card_taken);
  for (std::size_t j = 0; j < here.size(); ++j) {
    if (pairer.state_of_here[j] >= 0) continue;
    Record record{0, here[j].fields};  // an id the state does not know is not trusted
    There card = card_of[j] >= 0 ? There{There::Changed, std::move(added[static_cast<std::size_t>(card_of[j])])}
                                 : There{There::Gone, {}};
    pairings.push_back({record, static_cast<int>(j), std::nullopt, std::move(card)});
  }
  for (std::size_t k = 0; k < added.size(); ++k)
    if (!card_taken[k])
      pairings.push_back({std::nullopt, -1, std::nullopt, There{There::Changed, std::move(added[k])}});
  return pairings;
}

Plan merge(const std::vector<Item>& state, const std::vector<Record>& here, std::vector<There> there,
           std::vector<Card> added, Makers& makers) {
  std::vector<Pairing> pairings = pair_items(state, here, std::move(there), std::move(added));
  Plan plan;
  plan.outcomes.reserve(pairings.size());  // an outcome a pairing at most
  for (Pairing& pairing : pairings) {
    merge_item(pairing, makers, plan);
    Pairing done = std::move(pairing);  // what the plan needs of its card, the plan holds: let it go
  }
  return plan;
}

Removals count_removals(const Plan& plan, std::size_t state_items, std::size_t here_before,
                        std::size_t there_before) {
  Removals removals{plan.counts.removed_here, plan.counts.removed_there, false};
  auto over_half = [](long removed, std::size_t before) { return 2 * static_cast<std::size_t>(removed) > before; };
  bool any = removals.here + removals.there > 0;
  removals.guarded = any && ((state_items > 0 && (here_before == 0 || there_before == 0)) ||
                             over_half(removals.here, here_before) || over_half(removals.there, there_before));
  return removals;
}
