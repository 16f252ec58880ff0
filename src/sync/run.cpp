// One sync: the writers' lock on FILE, the state and its journal, the address book found,
// both sides listed and read, the merge planned, then carried out: the data
// file, the state, and the server's writes one at a time, each journalled.
#include "run.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "address_book.h"
#include "file_lock.h"
#include "file_ops.h"
#include "glyph_writers.h"
#include "merge.h"
#include "message_text.h"
#include "outcomes.h"
#include "patch.h"
#include "read_records.h"
#include "replacement_file.h"
#include "say.h"
#include "signal_scope.h"
#include "state.h"

volatile std::sig_atomic_t stop_requested = 0;

namespace {

constexpr int MostRounds = 2;  // of a write answered 412, for one item

extern "C" void request_stop(int) { stop_requested = 1; }

std::uint32_t random_word() {
  std::uint32_t word = 0;
  if (::getrandom(&word, sizeof word, 0) != static_cast<ssize_t>(sizeof word)) word = std::random_device()();
  return word;
}

// Random ids, never 0 nor one in use; random UIDs.
Makers makers_avoiding(std::unordered_set<std::uint32_t>& used) {
  Makers makers;
  makers.id = [&used] {
    for (;;)
      if (std::uint32_t id = random_word(); id != 0 && used.insert(id).second) return id;
  };
  makers.uid = [] {
    char text[40];
    std::snprintf(text, sizeof text, "addrlist-%08x-%08x-%08x", random_word(), random_word(), random_word());
    return std::string(text);
  };
  return makers;
}

std::string names_of(const Fields& fields) {
  std::string first, last;
  append_glyphs(field_of(fields, FirstNameField), first);
  append_glyphs(field_of(fields, LastNameField), last);
  std::string name = first + (first.empty() || last.empty() ? "" : " ") + last;
  return printable(name.empty() ? "(no name)" : name);
}

std::string field_names(FieldMask mask) {
  std::string names;
  for (int f = 0; f < ContactFields; ++f)
    if (mask & (1u << f)) names += (names.empty() ? "" : ", ") + std::string(field_places[f].name);
  return names;
}

// ---- Reading the cards

// A card read for the merge; none when it could not be, and then its item is left alone.
struct Fetched {
  enum Kind { Read, Gone, Failed, Ignored } kind = Failed;
  Card card;
};

Fetched card_from(const std::string& path, const std::string& etag, const std::string& text) {
  std::string why;
  std::optional<Card> card = read_server_card(text, why);
  if (!card && why.empty()) return {Fetched::Ignored, {}};  // a card import would skip too
  if (!card) {
    say(printable(path) + " is not a card the sync can read (" + printable(why) + "); left alone");
    return {};
  }
  card->href = path, card->etag = etag;
  return {Fetched::Read, std::move(*card)};
}

Fetched get_card(CardStore& store, const std::string& path) {
  StoreAnswer answer = store.get(path);
  if (answer.status == 404 || answer.status == 410) return {Fetched::Gone, {}};
  if (answer.status / 100 != 2) {
    say("cannot read " + printable(path) + ": " + answer.why + "; left alone");
    return {};
  }
  if (answer.etag.empty()) {
    say(printable(path) + " has no ETag; left alone");
    return {};
  }
  return card_from(path, answer.etag, answer.body);
}

// Reads the cards at `paths` in one go, each card the answer leaves out one by one.
std::unordered_map<std::string, Fetched> fetch_cards(CardStore& store, const std::vector<std::string>& paths) {
  std::unordered_map<std::string, Fetched> fetched;
  Progress progress(paths.size());
  std::unordered_map<std::string, CardText> read = store.read(paths);
  for (std::size_t i = 0; i < paths.size() && !stop_requested; ++i) {
    std::string key = href_key(paths[i]);
    auto got = read.find(key);
    if (fetched.contains(key)) continue;
    if (got == read.end()) fetched[key] = get_card(store, paths[i]);
    else if (got->second.kind == CardText::Read) fetched[key] = card_from(paths[i], got->second.etag, got->second.text);
    else fetched[key] = {got->second.kind == CardText::Gone ? Fetched::Gone : Fetched::Failed, {}};
    progress.show(i + 1);
  }
  return fetched;
}

// ---- The run

struct Run {
  const SyncRequest& request;
  const SyncParts& parts;
  std::string file, state_path, journal_path;
  State state;
  std::string state_on_disk;  // the state file's text as last read or written
  std::unique_ptr<CardStore> server;
  AddressBook data;  // FILE's records
  std::vector<address*> records;
  bool failed = false;
  long writes_done = 0;

  Run(const SyncRequest& r, const SyncParts& p)
      : request(r), parts(p), file(r.file), state_path(r.file + ".sync"), journal_path(r.file + ".sync.journal") {
    data.FileName = file;
  }

  int damaged(const std::string& why) {
    say(printable(state_path) + " is damaged: " + why + "; move it away to sync afresh");
    return 1;
  }

  // The state read, with a journal left by a sync that did not end applied to it.
  int read_state_and_journal() {
    std::string why;
    bool missing = false;
    std::optional<State> read = read_state(state_path, why, missing);
    if (!read && !missing) return damaged(why);
    if (read) state = std::move(*read), state_on_disk = state_text(state);
    std::string text;
    if (!read_journal(journal_path, text, missing))
      return missing ? 0 : damaged("its journal cannot be read: " + std::string(std::strerror(errno)));
    if (!apply_journal(text, state, why)) return damaged(why);
    if (!save_state(state)) return cannot_write_state();
    ::unlink(journal_path.c_str());
    return 0;
  }

  // Replaces the state file, unless it holds this state already.
  bool save_state(const State& next) {
    std::string text = state_text(next);
    if (text == state_on_disk) return true;
    if (!write_state(state_path, next)) return false;
    state_on_disk = std::move(text);
    return true;
  }

  int cannot_write_state() {
    say("cannot write " + printable(state_path) + ": " + std::strerror(errno));
    return 1;
  }

  // The URL `text` parsed; none, with the status of the usage error said,
  // when it is none the sync may use.
  static std::optional<Url> usable(const std::string& text, int& status) {
    status = 2;
    std::optional<Url> url = parse_url(text);
    if (!url)
      say("not an http or https URL: " + printable(text));
    else if (url->password)
      say("put the password in ~/.netrc, not in the URL");
    else if (url->scheme == "http" && !is_loopback(url->host))
      say("will not send a login over plain http to " + printable(url->host) + "; use https");
    else
      return url;
    return std::nullopt;
  }

  // The address book: the state's, or the one found from the URL given.
  int find_book(Url& book) {
    int status = 0;
    std::optional<Url> given;
    if (!request.url.empty() && !(given = usable(request.url, status))) return status;
    std::optional<Url> kept = state.url.empty() ? std::nullopt : parse_url(state.url);
    std::string kept_shown = kept ? kept->shown() : state.url;
    if (given && !state.url.empty() && as_collection(*given).shown() != kept_shown && given->shown() != kept_shown) {
      say(printable(file) + " is synced with " + printable(kept_shown) + "; move " + printable(state_path) +
          " away to sync it with another book");
      return 2;
    }
    if (!state.url.empty()) {
      if (!(kept = usable(state.url, status))) return status;
      book = *kept;
      if (given && !given->user.empty()) book.user = given->user;
      return 0;
    }
    if (!given) {
      say(printable(file) + " has not been synced yet: give the address book's URL, addrlist --sync=URL " +
          printable(file));
      return 2;
    }
    std::optional<Url> url = given;
    Found found = parts.discover(*url);
    if (found.books.empty() && stop_requested) return stopped();
    if (found.books.empty() && found.status == 401) return unauthorised(found.why);
    if (found.books.empty()) {
      say("found no address book at " + printable(url->shown()) + (found.why.empty() ? "" : ": " + printable(found.why)));
      return 1;
    }
    if (found.books.size() > 1) {
      for (const Url& one : found.books) std::fprintf(stderr, "%s\n", printable(one.shown()).c_str());
      say(printable(url->host) + " has several address books; give one of them as --sync=URL");
      return 2;
    }
    book = found.books[0];
    if (book.shown() != as_collection(*url).shown()) say("using the address book " + printable(book.shown()));
    return 0;
  }

  // The file's records; `existed` is false when there is no file yet.
  bool load_file(bool& existed) {
    FileOps posix;
    ReadResult result = read_book(data, posix);
    existed = result == ReadResult::Loaded;
    if (existed || (result == ReadResult::CannotOpen && errno == ENOENT)) return true;
    say("cannot read file " + printable(file) +
        (result == ReadResult::OutOfMemory ? ": out of memory" : ": " + std::string(std::strerror(errno))));
    return false;
  }

  // What the server has of each item of the state, and its new cards.
  bool read_server(const Listing& listing, std::vector<There>& there, std::vector<Card>& added) {
    std::unordered_map<std::string, const Member*> listed;
    for (const Member& member : listing.present) listed.emplace(href_key(member.path), &member);
    std::unordered_set<std::string> known;
    std::vector<std::string> to_read;
    there.resize(state.items.size());
    for (std::size_t i = 0; i < state.items.size(); ++i) {
      const Item& item = state.items[i];
      std::string key = href_key(item.href);
      known.insert(key);
      auto member = listed.find(key);
      if (member == listed.end())
        there[i].kind = listing.whole || listing.gone.contains(key) ? There::Gone : There::Same;
      else if (member->second->etag.empty() || member->second->etag != item.etag)
        there[i].kind = There::Changed, to_read.push_back(item.href);
    }
    for (const Member& member : listing.present)
      if (!known.contains(href_key(member.path))) to_read.push_back(member.path);
    std::unordered_map<std::string, Fetched> fetched = fetch_cards(*server, to_read);
    if (stop_requested) return false;
    auto take = [&](const std::string& path) -> Fetched& { return fetched[href_key(path)]; };
    for (std::size_t i = 0; i < state.items.size(); ++i) {
      if (there[i].kind != There::Changed) continue;
      Fetched& card = take(state.items[i].href);
      there[i].kind = card.kind == Fetched::Read ? There::Changed : card.kind == Fetched::Gone ? There::Gone : There::Unknown;
      if (card.kind == Fetched::Read) there[i].card = std::move(card.card);
      if (card.kind == Fetched::Failed) failed = true;
    }
    for (const Member& member : listing.present) {
      if (known.contains(href_key(member.path))) continue;
      Fetched& card = take(member.path);
      if (card.kind == Fetched::Read) added.push_back(std::move(card.card));
      if (card.kind == Fetched::Failed) failed = true;
    }
    return true;
  }

  // FILE replaced by the list, unless another writer, one that does not
  // take the lock, changed it since it was read.
  bool save_file() {
    FileOps posix;
    struct stat now {};
    bool exists = ::stat(file.c_str(), &now) == 0;
    if (data.known_file ? !exists || !FileIdentity(now).unchanged(data.known_file->identity) : exists) {
      say(printable(file) + " changed while it was synced; it is left as it was; sync it again");
      return false;
    }
    SaveResult result = save_book(data, posix);
    if (result == SaveResult::Saved) return true;
    say("cannot save file " + printable(file) + ": " +
        (result == SaveResult::Failed ? std::string(std::strerror(errno))
                                      : "it can only be written in place, and no copy of it can be made") +
        "; it is left as it was");
    return false;
  }

  [[nodiscard]] State state_of(const std::vector<Outcome>& outcomes, const std::string& token, const Url& book) const {
    State next{book.kept(), token, {}};
    next.items.reserve(outcomes.size());
    for (const Outcome& outcome : outcomes)
      if (outcome.settled) next.items.push_back(*outcome.settled);
    return next;
  }

  // ---- The writes

  enum class Done { Written, Changed, Failed };

  Done perform(const Write& write, std::optional<Item>& written) {
    StoreAnswer answer;
    if (write.kind == Write::Delete) {
      answer = server->remove(write.href, write.if_match);
      if (answer.status / 100 == 2 || answer.status == 404) return written.reset(), Done::Written;
    } else {
      std::optional<std::string> patched =
          write.kind == Write::Create && write.card.empty()
              ? new_card(write.record, write.uid)
              : patch_card(write.card, write.record, write.fields,
                           write.kind == Write::Create ? write.uid : std::string());
      if (!patched) {
        say("cannot write " + printable(write.href) + ": its card on the server cannot be read");
        return Done::Failed;
      }
      const std::string& card = *patched;
      answer = server->put(write.href, card, write.if_match);
      if (answer.status / 100 == 2) {
        // Servers rewrite cards: the one kept is the one read back.
        StoreAnswer back = server->get(write.href);
        bool read_back = back.status / 100 == 2 && !back.etag.empty();
        written = Item{write.id, write.uid, write.href, read_back ? back.etag : answer.etag, write.record,
                       read_back ? back.body : card};
        return Done::Written;
      }
    }
    if (answer.status == 412) return Done::Changed;
    say("cannot write " + printable(write.href) + ": " + answer.why);
    return Done::Failed;
  }

  // The item of `outcome` merged again with the card as the server has it now.
  Plan merge_again(const Outcome& outcome, Makers& makers) {
    Pairing pairing{outcome.record, outcome.here, outcome.settled, {}};
    if (!outcome.settled) {
      pairing.there.kind = There::Gone;  // a new card whose href was taken: another one
    } else {
      Fetched now = get_card(*server, outcome.write->href);
      pairing.there.kind = now.kind == Fetched::Read   ? There::Changed
                           : now.kind == Fetched::Gone ? There::Gone
                                                       : There::Unknown;
      pairing.there.card = std::move(now.card);
    }
    Plan plan;
    merge_item(pairing, makers, plan);
    return plan;
  }

  void uncount(const Write& write, Counts& counts) {
    if (write.kind == Write::Delete) --counts.removed_there;
    else if (write.kind == Write::Patch) --counts.changed_there;
    else --counts.added_there;
  }

  // After a 412 on the write of item `i`: the item merged again with the
  // card as it is now, or its write given up after MostRounds. True when
  // the item is to be written again.
  bool merge_changed(Plan& plan, std::size_t i, std::vector<int>& rounds, Makers& makers) {
    uncount(*plan.outcomes[i].write, plan.counts);
    if (++rounds[i] > MostRounds) {
      say(printable(plan.outcomes[i].write->href) + " changed on the server while syncing; it is left for the next sync");
      plan.outcomes[i].write.reset();
      failed = true;
      return false;
    }
    Plan again = merge_again(plan.outcomes[i], makers);
    for (const Conflict& conflict : again.conflicts) plan.conflicts.push_back(conflict);
    plan.counts += again.counts;
    plan.outcomes[i] = std::move(again.outcomes.at(0));
    for (std::size_t k = 1; k < again.outcomes.size(); ++k) {
      plan.outcomes.push_back(std::move(again.outcomes[k]));
      rounds.push_back(0);
    }
    return true;
  }

  // Carries out the writes of `plan` one at a time, each journalled; a 412
  // merges the item again, at most twice. False when one failed or a signal stopped them.
  bool write_all(Plan& plan, Makers& makers, bool& file_changed) {
    Journal journal(journal_path);
    std::vector<int> rounds(plan.outcomes.size());
    std::size_t writes = 0;
    for (const Outcome& outcome : plan.outcomes) writes += outcome.write.has_value();
    Progress progress(writes);
    std::size_t done = 0;
    for (std::size_t i = 0; i < plan.outcomes.size(); ++i) {
      if (!plan.outcomes[i].write) continue;
      if (stop_requested) return false;
      std::string& href = plan.outcomes[i].write->href;
      if (!href.starts_with('/')) href.insert(0, server->path());  // a new card's, in the book
      std::optional<Item> written;
      Done result = perform(*plan.outcomes[i].write, written);
      if (result == Done::Failed) return false;
      if (result == Done::Changed) {
        file_changed = true;
        if (merge_changed(plan, i, rounds, makers)) --i;  // this item again
        continue;
      }
      const Write& write = *plan.outcomes[i].write;
      if (!(written ? journal.put(*written) : journal.remove(write.href))) {
        say("cannot write " + printable(journal.path()) + ": " + std::strerror(errno));
        return false;
      }
      plan.outcomes[i].settled = written;
      plan.outcomes[i].write.reset();
      progress.show(++done);
      ++writes_done;
      if (parts.after_write) parts.after_write(writes_done);
    }
    return true;
  }

  // ---- All of it

  int run() {
    // The writers' lock on FILE, for the whole run: no other writer of FILE
    // comes between its reading and its replacing, nor another sync.
    FileLock lock;
    FileOps posix;
    if (lock.try_lock(file, posix) == FileLock::Result::Busy) {
      say(printable(file) + " is being written by another program; sync it again once that is done");
      return 1;
    }
    if (int status = read_state_and_journal()) return status;
    Url book;
    if (int status = find_book(book)) return status;
    server = parts.open(book);

    bool file_existed = false;
    if (!load_file(file_existed)) return 1;
    std::unordered_set<std::uint32_t> used;
    std::vector<Record> here = records_here(used);

    StoreAnswer refused;
    std::optional<Listing> listing = server->list(state.token, refused);
    if (!listing) {
      if (stop_requested) return stopped();
      if (refused.status == 401) return unauthorised(refused.why);
      say("cannot list " + printable(book.shown()) + ": " + printable(refused.why));
      return 1;
    }
    std::vector<There> there;
    std::vector<Card> added;
    if (!read_server(*listing, there, added)) return stopped();

    Makers makers = makers_avoiding(used);
    Plan plan = merge(state.items, here, there, added, makers);
    std::size_t there_before = added.size();
    for (const There& one : there) there_before += one.kind != There::Gone;
    Removals removals = count_removals(plan, state.items.size(), here.size(), there_before);
    if (removals.guarded && !request.force_delete) {
      say("the sync would remove " + std::to_string(removals.here) + " here and " + std::to_string(removals.there) +
          " on the server; addrlist --sync --force-delete " + printable(file) + " lets it");
      return 1;
    }
    if (stop_requested) return stopped();

    if (int status = carry_out(plan, makers, listing->token, book, file_existed)) return status;
    return report(plan, book);
  }

  // The records of the file, in list order, each noted in `records`; `used`
  // gets every id in use here or in the state.
  std::vector<Record> records_here(std::unordered_set<std::uint32_t>& used) {
    std::vector<Record> here;
    for (address* record = data.FirstRecord; record; record = record->Next) {
      records.push_back(record);
      here.push_back({record->Id, fields_of(*record)});
      used.insert(record->Id);
    }
    for (const Item& item : state.items) used.insert(item.id);
    return here;
  }

  // The plan carried out: the file first, then the state, then the server's
  // writes. A write not yet done is planned again by the next sync, from
  // what both now hold. Zero when every write was done.
  int carry_out(Plan& plan, Makers& makers, const std::string& token, const Url& book, bool file_existed) {
    bool file_changed = false;
    if (!apply_outcomes(data, plan.outcomes, records, file_changed)) return out_of_memory();
    if ((file_changed || !file_existed) && !save_file()) return 1;
    if (!save_state(state_of(plan.outcomes, token, book))) return cannot_write_state();

    bool any_write = false;
    for (const Outcome& outcome : plan.outcomes) any_write |= outcome.write.has_value();
    if (parts.before_writes && any_write) parts.before_writes();

    bool changed_again = false;
    bool written = write_all(plan, makers, changed_again);
    if (changed_again) {
      bool changed = false;
      if (!apply_outcomes(data, plan.outcomes, records, changed)) return out_of_memory();
      if (changed && !save_file()) return 1;
    }
    if (!save_state(state_of(plan.outcomes, token, book))) return cannot_write_state();
    ::unlink(journal_path.c_str());
    if (!written) return stop_requested ? stopped() : 1;
    return 0;
  }

  // The conflicts kept and the counts, once everything is written; the exit status.
  int report(const Plan& plan, const Url& book) {
    for (const Conflict& conflict : plan.conflicts)
      say("conflict: " + names_of(conflict.local) + ": " + field_names(conflict.fields) +
          " changed here and on the server; both kept");
    if (failed) return 1;
    const Counts& c = plan.counts;
    std::string line = "synced " + printable(file) + " with " + printable(book.shown()) + ": " +
                       std::to_string(c.added_here) + " added here, " + std::to_string(c.added_there) +
                       " added there, " + std::to_string(c.changed_here) + " changed here, " +
                       std::to_string(c.changed_there) + " changed there, " + std::to_string(c.removed_here) +
                       " removed here, " + std::to_string(c.removed_there) + " removed there";
    if (!plan.conflicts.empty()) line += ", " + std::to_string(plan.conflicts.size()) + " conflicts kept both ways";
    say(line);
    return plan.conflicts.empty() ? 0 : 3;
  }

  int stopped() {
    say("the sync of " + printable(file) + " was stopped; the next sync completes it");
    return 1;
  }
  int out_of_memory() {
    say("out of memory; " + printable(file) + " is left as it was");
    return 1;
  }
  // `why` says what login was sent.
  int unauthorised(const std::string& why) {
    say(printable(why));
    return 1;
  }
};

}  // namespace

int run_sync(const SyncRequest& request, const SyncParts& parts) {
  constexpr int Stopping[] = {SIGINT, SIGTERM, SIGHUP};
  SignalScope stopping(Stopping, request_stop);
  Run run(request, parts);
  return run.run();
}
