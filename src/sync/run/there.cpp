#include "there.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "failure.h"
#include "message_text.h"
#include "patch.h"
#include "progress.h"
#include "run.h"
#include "state.h"

namespace {

// A card read for the merge; none when it could not be, and then its item is left alone.
struct Fetched {
  enum Kind { Read, Gone, Failed, Ignored } kind = Failed;
  Card card;
};

Fetched card_from(const std::string& path, const std::string& etag, const std::string& text) {
  Failure failure;
  std::vector<std::string> notes;
  std::optional<Card> card = read_server_card(text, failure, &notes);
  for (const std::string& note : notes) report(shown_name(path) + ": " + printable(note));
  if (!card && failure.reason.empty()) return {Fetched::Ignored, {}};  // a card import would skip too
  if (!card) {
    report(shown_name(path) + " is not a card the sync can read (" + printable(failure.reason) + "); left alone");
    return {};
  }
  card->href = path, card->etag = etag;
  return {Fetched::Read, std::move(*card)};
}

// `unanswered` becomes true when the server gave no answer at all.
Fetched get_card(CardStore& store, const std::string& path, bool& unanswered) {
  StoreAnswer answer = store.get(path);
  if (answer.status == 404 || answer.status == 410) return {Fetched::Gone, {}};
  if (answer.unanswered) unanswered = true;
  if (answer.status / 100 != 2) {
    report(answer.failure.text() + "; left alone");
    return {};
  }
  if (answer.etag.empty()) {
    report(shown_name(path) + " has no ETag; left alone");
    return {};
  }
  return card_from(path, answer.etag, answer.body);
}

// Reads the cards at `paths` in one go, each card the answer leaves out one
// by one; once the server gives no answer at all, the cards left are not
// asked for, and are read at the next sync.
std::unordered_map<std::string, Fetched> fetch_cards(CardStore& store, const std::vector<std::string>& paths) {
  std::unordered_map<std::string, Fetched> fetched;
  if (paths.empty()) return fetched;  // nothing to ask the server
  Progress progress(paths.size());
  CardTexts texts = store.read(paths);
  for (const Failure& note : texts.notes) report(note);
  std::unordered_map<std::string, CardText>& read = texts.cards;
  bool unanswered = false;
  std::size_t not_asked = 0;
  for (std::size_t i = 0; i < paths.size() && !stop_requested; ++i) {
    std::string key = href_key(paths[i]);
    auto got = read.find(key);
    if (fetched.contains(key)) continue;
    if (got == read.end() && unanswered) ++not_asked, fetched[key] = {};
    else if (got == read.end()) fetched[key] = get_card(store, paths[i], unanswered);
    else if (got->second.kind == CardText::Read) fetched[key] = card_from(paths[i], got->second.etag, got->second.text);
    else fetched[key] = {got->second.kind == CardText::Gone ? Fetched::Gone : Fetched::Failed, {}};
    if (got != read.end()) read.erase(got);  // its text is in the card now
    progress.show(i + 1);
  }
  if (not_asked == 1) report("the server did not answer; 1 more card is read at the next sync");
  if (not_asked > 1)
    report("the server did not answer; " + std::to_string(not_asked) + " more cards are read at the next sync");
  return fetched;
}

There::Kind kind_of(const Fetched& card) {
  return card.kind == Fetched::Read ? There::Changed : card.kind == Fetched::Gone ? There::Gone : There::Unknown;
}

}  // namespace

std::optional<ServerSide> read_server(CardStore& store, const Listing& listing, const std::vector<Item>& items) {
  ServerSide side;
  std::unordered_map<std::string, const Member*> listed;
  for (const Member& member : listing.present) listed.emplace(href_key(member.path), &member);
  std::unordered_set<std::string> known;
  std::vector<std::string> to_read;
  side.there.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string key = href_key(items[i].href);
    known.insert(key);
    auto member = listed.find(key);
    bool unnamed = member == listed.end() && !listing.whole && !listing.gone.contains(key);
    // A listing from before a card was made may leave out its removal.
    bool changed = unnamed ? items[i].fresh
                           : member != listed.end() && (member->second->etag.empty() || member->second->etag != items[i].etag);
    if (changed) side.there[i].kind = There::Changed, to_read.push_back(items[i].href);
    else if (member == listed.end()) side.there[i].kind = unnamed ? There::Same : There::Gone;
  }
  for (const Member& member : listing.present)
    if (!known.contains(href_key(member.path))) to_read.push_back(member.path);
  std::unordered_map<std::string, Fetched> fetched = fetch_cards(store, to_read);
  if (stop_requested) return std::nullopt;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (side.there[i].kind != There::Changed) continue;
    Fetched& card = fetched[href_key(items[i].href)];
    side.there[i].kind = card.kind == Fetched::Read && card.card.etag == items[i].etag ? There::Same : kind_of(card);
    if (side.there[i].kind == There::Changed) side.there[i].card = std::move(card.card);
    side.failed |= card.kind == Fetched::Failed;
  }
  for (const Member& member : listing.present) {
    if (known.contains(href_key(member.path))) continue;
    Fetched& card = fetched[href_key(member.path)];
    if (card.kind == Fetched::Read) side.added.push_back(std::move(card.card));
    side.failed |= card.kind == Fetched::Failed;
  }
  return side;
}

There read_again(CardStore& store, const std::string& path) {
  bool unanswered = false;
  Fetched now = get_card(store, path, unanswered);
  return There{kind_of(now), std::move(now.card)};
}
