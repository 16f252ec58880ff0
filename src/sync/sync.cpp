// One sync: the lock, the state and its journal, the address book found,
// both sides listed and read, the merge planned, then carried out: the data
// file, the state, and the server's writes one at a time, each journalled.
#include "sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "address_book.h"
#include "dav.h"
#include "file_ops.h"
#include "glyph_writers.h"
#include "interrupted.h"
#include "list.h"
#include "merge.h"
#include "message_text.h"
#include "multistatus.h"
#include "patch.h"
#include "read_records.h"
#include "replacement_file.h"
#include "signal_scope.h"
#include "state.h"

namespace {

// Bounds a single card, 1048576 bytes, both as the body of a GET and inside a multistatus answer.
// The "larger than 1 MiB" message in fetch_cards names the same figure and has to change with it.
constexpr std::size_t CardLimit = std::size_t{1} << 20;
constexpr std::size_t AnswerLimit = std::size_t{256} << 20;
constexpr long DefaultSilenceSeconds = 30;
// A batch's answer has to fit in AnswerLimit: 268435456 bytes over 5000 cards leaves about 53 KB a
// card on average.
constexpr std::size_t MultigetBatch = 5000;
constexpr int MostRounds = 2;         // of a write answered 412, for one item
constexpr std::size_t ProgressFrom = 300;  // cards; fewer go by too fast to show
constexpr int MostListingRounds = 1000;    // of a sync-collection the server cuts short

// The handler does nothing but set this flag, in the type the language lets a handler write. The
// run looks at it between steps, and Server hands its address to Dav.
volatile std::sig_atomic_t stop_requested = 0;
extern "C" void request_stop(int) { stop_requested = 1; }

void say(const std::string& line) { std::fputs(("addrlist: " + line + "\n").c_str(), stderr); }

// ---- Test seams: read from the environment by this program only
//   ADDRLIST_SYNC_SILENCE=SECONDS       the silence after which a request fails, for 30
//   ADDRLIST_SYNC_KILL_AFTER_WRITES=N   SIGKILL right after the N-th server write is journalled
//   ADDRLIST_SYNC_BEFORE_WRITES=COMMAND run with /bin/sh -c after planning, before the first write

long seam_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // The whole text has to be a positive number: "30s" leaves the "s" unread and "0" is not
  // positive, so both give the fallback.
  return *end == '\0' && value > 0 ? value : fallback;
}

// Runs `command` with /bin/sh -c and waits for it; its status is not looked at.
void run_shell(const char* command) {
  pid_t child = ::fork();
  // The child leaves by exec or _exit, so it neither runs the parent's destructors nor flushes a
  // copy of its buffered output. When the fork fails nothing is run and the sync goes on.
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (child > 0) retry_interrupted([&] { return ::waitpid(child, &status, 0); });
}

// Shown on a terminal only, rewritten in place, and wiped at the end.
class Progress {
 public:
  explicit Progress(std::size_t total) : total_(total), shown_(total >= ProgressFrom && isatty(STDERR_FILENO)) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }
  void show(std::size_t done) {
    // Redrawn at each hundredth card and at the last: 350 cards show 100, 200, 300 and 350.
    if (shown_ && (done % 100 == 0 || done == total_))
      std::fprintf(stderr, "\raddrlist: %zu of %zu cards", done, total_);
  }

 private:
  std::size_t total_;
  bool shown_;
};

// The flock held for the whole run.
class RunLock {
 public:
  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // True when the lock is held. Otherwise `busy` tells another holder from a real error, for which
  // errno still has the reason when the caller reports it. The lock goes when the destructor
  // closes the descriptor.
  bool take(const std::string& path, bool& busy) {
    // O_CLOEXEC keeps the lock out of the shell that run_shell starts; an inherited descriptor
    // would hold the flock for as long as that process lived. O_NOFOLLOW refuses a path whose last
    // part is a symbolic link.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    busy = false;
    if (fd_ < 0) return false;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    busy = errno == EWOULDBLOCK;
    return false;
  }

 private:
  int fd_ = -1;
};

std::uint32_t random_word() {
  std::uint32_t word = 0;
  // A failed or short read leaves the word unusable, so it is drawn from random_device instead.
  if (::getrandom(&word, sizeof word, 0) != static_cast<ssize_t>(sizeof word)) word = std::random_device()();
  return word;
}

// Random ids, never 0 nor one in use; random UIDs.
Makers makers_avoiding(std::unordered_set<std::uint32_t>& used) {
  Makers makers;
  // Inserting reports whether the id was new, so an id already taken is drawn again and an
  // accepted one is reserved at once. The lambda refers to the caller's set, which must outlive
  // the Makers.
  makers.id = [&used] {
    for (;;)
      if (std::uint32_t id = random_word(); id != 0 && used.insert(id).second) return id;
  };
  makers.uid = [] {
    // The text needs 36 bytes: 9 for "addrlist-", 24 hex digits, 2 dashes and the final zero.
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

// Bit f of the mask stands for field f, so a mask of 5 gives the names of fields 0 and 2, joined
// by a comma.
std::string field_names(FieldMask mask) {
  std::string names;
  for (int f = 0; f < ContactFields; ++f)
    if (mask & (1u << f)) names += (names.empty() ? "" : ", ") + std::string(field_places[f].name);
  return names;
}

// ---- The server

class Server {
 public:
  Server(const Url& book, long silence) : dav_(book, silence, &stop_requested), book_(book) {}
  [[nodiscard]] const Url& book() const { return book_; }

  // Depth 0 asks about the resource itself, depth 1 about its direct members too. `props` goes
  // into the body as it stands, so it has to be XML using the prefixes that xml() declares.
  Answer propfind(const std::string& url, int depth, const std::string& props) {
    return dav_.send({"PROPFIND", url, xml("d:propfind", "<d:prop>" + props + "</d:prop>"),
                      "application/xml; charset=utf-8", {"Depth: " + std::to_string(depth)}, AnswerLimit},
                     true);
  }
  Answer report(const std::string& body, int depth) {
    return dav_.send({"REPORT", book_.shown(), body, "application/xml; charset=utf-8",
                      {"Depth: " + std::to_string(depth)}, AnswerLimit},
                     true);
  }
  [[nodiscard]] bool went_silent() const { return dav_.went_silent(); }
  Answer get(const std::string& path) { return dav_.send({"GET", url_of(path), "", "", {}, CardLimit}, true); }
  Answer put(const std::string& path, const std::string& card, const std::string& if_match) {
    return dav_.send({"PUT", url_of(path), card, "text/vcard; charset=utf-8", {condition(if_match)}, CardLimit},
                     false);
  }
  Answer remove(const std::string& path, const std::string& if_match) {
    return dav_.send({"DELETE", url_of(path), "", "", {condition(if_match)}, CardLimit}, false);
  }
  [[nodiscard]] std::string url_of(const std::string& path) const { return book_.origin() + path; }

  // A request body whose root element is `root`, with its prefix.
  static std::string xml(const std::string& root, const std::string& inside) {
    // `inside` is not escaped here: callers pass tokens and hrefs through xml_escaped first. The
    // root's own prefix must be d or c, the two declared on it.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + root +
           " xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">" + inside + "</" + root + ">";
  }

 private:
  // Makes each write conditional. With an ETag it succeeds only while the server still holds that
  // version; with none, only while nothing exists at the path. A server whose condition fails
  // answers 412, which perform() turns into Done::Changed.
  static std::string condition(const std::string& if_match) {
    return if_match.empty() ? "If-None-Match: *" : "If-Match: " + if_match;
  }
  Dav dav_;
  Url book_;
};

// The path an href names, on the host of `base`; none when it is on another.
std::optional<std::string> path_of(const std::string& href, const Url& base) {
  // A path is taken as it is, and an absolute URL gives its path when host and port agree with
  // `base`. A relative name replaces what follows the last slash: "a.vcf" against "/u/book/" gives
  // "/u/book/a.vcf", but against "/u/book" it gives "/u/a.vcf". A name with a colon that does not
  // parse as a URL gives none.
  if (href.starts_with("/")) return href;
  if (std::optional<Url> url = parse_url(href)) {
    if (url->host != base.host || url->port != base.port) return std::nullopt;
    return url->path;
  }
  if (href.empty() || href.find(':') != std::string::npos) return std::nullopt;
  return base.path.substr(0, base.path.rfind('/') + 1) + href;  // relative
}

std::string describe(const Answer& answer) {
  // A status of 0 stands for a request that got no HTTP answer; the reason is then in `error`.
  return answer.status ? "the server answered " + std::to_string(answer.status) : answer.error;
}

// Callers have only the reason's text left, not the status, so it is compared with what describe()
// says for a 401. The test holds only while such reasons come from describe() unaltered.
bool refused_login(const std::string& why) { return why == describe(Answer{401, {}, {}, {}, {}}); }

std::optional<Multistatus> multistatus_of(const Answer& answer, std::string& why) {
  // Only 207 carries a multistatus body; another status, even 200, becomes the reason for having
  // no result.
  if (answer.status != 207) {
    why = describe(answer);
    return std::nullopt;
  }
  return read_multistatus(answer.body, CardLimit, why);
}

// XML hands line ends over as line feeds: a card is sent with CR LF.
std::string with_crlf(std::string card) {
  // A card that has a CR anywhere is returned unchanged, so its line ends are not doubled.
  // Otherwise "a\nb" becomes "a\r\nb".
  if (card.find('\r') != std::string::npos) return card;
  std::string out;
  out.reserve(card.size() + card.size() / 20);
  for (char ch : card) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

// ---- Discovery

const std::string FindProps =
    "<d:resourcetype/><d:current-user-principal/><c:addressbook-home-set/>";

struct Found {
  std::vector<Url> books;
  std::string why;
};

std::optional<Url> resolved(const std::string& href, const Url& base) {
  if (std::optional<Url> url = parse_url(href)) return url->scheme == "https" || url->host == base.host ? url : std::nullopt;
  std::optional<std::string> path = path_of(href, base);
  if (!path) return std::nullopt;
  Url url = base;
  url.path = *path;
  return url;
}

// The final slash matters: take_members compares by prefix, and "/u/book/" does not match
// "/u/book2/x" as "/u/book" would. It also makes relative hrefs resolve inside the book.
Url as_collection(Url url) {
  if (!url.path.ends_with('/')) url.path += '/';
  return url;
}

// Tries the cheapest answer first. The URL given may itself be an address book; if not, its
// principal or home sets are used, and when it names neither, those of /.well-known/carddav. A
// principal without home sets is asked for them. Each home is then listed one level deep and its
// address books collected. `why` keeps the last failure noted on the way, which matters to the
// caller only when no book was found.
Found discover(const Url& given, long silence) {
  Found found;
  Server server(given, silence);
  std::string why;
  // The URL that hrefs are resolved against; it moves along with the resource that supplied them.
  Url at = given;
  std::optional<Multistatus> first = multistatus_of(server.propfind(given.shown(), 0, FindProps), why);
  if (first && !first->responses.empty() && first->responses[0].addressbook) {
    found.books.push_back(as_collection(given));
    return found;
  }
  std::string principal;
  std::vector<std::string> homes;
  if (first && !first->responses.empty()) principal = first->responses[0].principal, homes = first->responses[0].home_set;
  if (principal.empty() && homes.empty()) {
    Answer known = server.propfind(given.origin() + "/.well-known/carddav", 0, FindProps);
    if (std::optional<Multistatus> answer = multistatus_of(known, why); answer && !answer->responses.empty()) {
      // The hrefs in this answer belong to the URL in known.url, which need not be the well-known
      // one that was asked.
      if (std::optional<Url> moved = parse_url(known.url)) at = *moved;
      if (answer->responses[0].addressbook) {
        found.books.push_back(as_collection(at));
        return found;
      }
      principal = answer->responses[0].principal, homes = answer->responses[0].home_set;
    }
  }
  if (homes.empty() && !principal.empty())
    if (std::optional<Url> place = resolved(principal, at)) {
      Server there(*place, silence);
      if (std::optional<Multistatus> answer = multistatus_of(there.propfind(place->shown(), 0, FindProps), why);
          answer && !answer->responses.empty())
        homes = answer->responses[0].home_set, at = *place;
    }
  // With no home set known, the given path is listed itself, in case the books lie directly below
  // it.
  if (homes.empty()) homes.push_back(given.path);
  // Keyed by the URL with its final slash, so a book that turns up under two homes, or spelled
  // with and without the slash, is offered once.
  std::set<std::string> seen;
  for (const std::string& home : homes) {
    std::optional<Url> place = resolved(home, at);
    if (!place) continue;
    Server there(*place, silence);
    std::optional<Multistatus> answer = multistatus_of(there.propfind(place->shown(), 1, "<d:resourcetype/>"), why);
    if (!answer) continue;
    for (const DavResponse& response : answer->responses)
      if (response.addressbook)
        if (std::optional<Url> book = resolved(response.href, *place))
          if (seen.insert(as_collection(*book).shown()).second) found.books.push_back(as_collection(*book));
  }
  found.why = why;
  return found;
}

// ---- Listing and reading the cards

struct Member {
  std::string path, etag;
};
// In a partial listing a card that is not named is unchanged; in a whole one it is gone.
// read_server depends on `whole` to tell these apart, so a partial listing marked whole would make
// unchanged cards look deleted.
struct Listing {
  bool whole = false;  // every card is listed: one not listed is gone
  std::vector<Member> present;
  std::unordered_set<std::string> gone;  // href keys
  std::string token;
};

// Takes the responses of a listing that name cards of the book.
void take_members(const Multistatus& answer, const Url& book, Listing& listing,
                  std::unordered_set<std::string>& seen) {
  // Paths are compared by href_key, since a server may spell an href differently from the book's
  // URL.
  std::string book_key = href_key(book.path);
  for (const DavResponse& response : answer.responses) {
    std::optional<std::string> path = path_of(response.href, book);
    std::string key = path ? href_key(*path) : std::string();
    // The book's own entry, with or without its final slash, and collections inside it are not
    // cards and are passed over without a message.
    if (key == book_key || key + "/" == book_key || response.collection) continue;
    // A slash after the book's own path means a resource deeper down: with the book at /u/book/,
    // /u/book/a.vcf is taken and /u/book/x/a.vcf is not.
    if (!path || !key.starts_with(book_key) || key.find('/', book_key.size()) != std::string::npos) {
      say(printable(response.href) + " is outside the address book; left alone");
      continue;
    }
    // Comes before the general status check, which would drop a 404 and lose the deletion it
    // reports.
    if (response.status == 404) {
      listing.gone.insert(key);
      continue;
    }
    if (response.status / 100 != 2) continue;
    if (!seen.insert(key).second) {
      say(printable(response.href) + " is listed twice; taken once");
      continue;
    }
    listing.present.push_back({*path, response.etag});
  }
}

std::optional<Listing> sync_collection(Server& server, const std::string& token, std::string& why) {
  Listing listing;
  // An empty token asks for everything, so this listing is complete; with a token the server names
  // just what changed since.
  listing.whole = token.empty();
  // Shared by all rounds, so a card that comes up again in a later part of a cut listing is still
  // taken once.
  std::unordered_set<std::string> seen;
  std::string asked = token;
  for (int round = 0; round < MostListingRounds; ++round) {
    std::string body = Server::xml("d:sync-collection", "<d:sync-token>" + xml_escaped(asked) +
                                                          "</d:sync-token><d:sync-level>1</d:sync-level>"
                                                          "<d:prop><d:getetag/></d:prop>");
    std::optional<Multistatus> answer = multistatus_of(server.report(body, 0), why);
    if (!answer) return std::nullopt;
    if (answer->sync_token.empty()) {
      why = "no sync token in its answer";
      return std::nullopt;
    }
    take_members(*answer, server.book(), listing, seen);
    listing.token = answer->sync_token;
    // A server may cut a long answer short, saying so with 507 for the book.
    bool cut = false;
    for (const DavResponse& response : answer->responses)
      cut |= response.status == 507 && href_key(path_of(response.href, server.book()).value_or("")) ==
                                           href_key(server.book().path);
    // A cut answer is continued from its new token. If the token did not move, asking again would
    // repeat the same question, so what has been gathered is returned.
    if (!cut || answer->sync_token == asked) return listing;
    asked = answer->sync_token;
  }
  why = "its listing does not end";
  return std::nullopt;
}

// Leaves the token empty. The state then stores an empty one, and the next sync starts with a full
// listing in place of a list of changes.
std::optional<Listing> propfind_listing(Server& server, std::string& why) {
  std::optional<Multistatus> answer =
      multistatus_of(server.propfind(server.book().shown(), 1, "<d:resourcetype/><d:getetag/>"), why);
  if (!answer) return std::nullopt;
  Listing listing;
  listing.whole = true;
  std::unordered_set<std::string> seen;
  take_members(*answer, server.book(), listing, seen);
  return listing;
}

// Each listing is tried when the one before it is refused; a server that
// fell silent is not asked again, so silence ends the sync after one wait.
std::optional<Listing> list_book(Server& server, const std::string& token, std::string& why) {
  // When the server refuses the stored token, the same report is asked without one. That listing
  // is whole, so deletions show by absence and nothing rests on the old token.
  if (!token.empty())
    if (std::optional<Listing> listing = sync_collection(server, token, why); listing || server.went_silent())
      return listing;
  if (std::optional<Listing> listing = sync_collection(server, "", why); listing || server.went_silent())
    return listing;
  return propfind_listing(server, why);
}

// A card read for the merge; none when it could not be, and then its item is left alone.
struct Fetched {
  // Failed is the default, so an empty result means a card left alone, and it makes the run end
  // with status 1. Ignored also leaves the card alone but does not count as a failure.
  enum Kind { Read, Gone, Failed, Ignored } kind = Failed;
  Card card;
};

Fetched card_from(const std::string& path, const std::string& etag, const std::string& text) {
  std::string why;
  std::optional<Card> card = read_server_card(text, why);
  // No card and no reason is how the reader marks a card to pass over, so nothing is said about
  // it.
  if (!card && why.empty()) return {Fetched::Ignored, {}};  // a card import would skip too
  if (!card) {
    say(printable(path) + " is not a card the sync can read (" + printable(why) + "); left alone");
    return {};
  }
  card->href = path, card->etag = etag;
  return {Fetched::Read, std::move(*card)};
}

Fetched get_card(Server& server, const std::string& path) {
  Answer answer = server.get(path);
  if (answer.status == 404 || answer.status == 410) return {Fetched::Gone, {}};
  if (answer.status / 100 != 2) {
    say("cannot read " + printable(path) + ": " + describe(answer) + "; left alone");
    return {};
  }
  // Later writes to the card are tied to its ETag. An empty one would turn into "If-None-Match:
  // *", which asks that no card exist there.
  if (answer.etag.empty()) {
    say(printable(path) + " has no ETag; left alone");
    return {};
  }
  return card_from(path, answer.etag, answer.body);
}

// Reads the cards at `paths` with addressbook-multiget, each card the
// answer leaves out or gives no ETag for with GET.
std::unordered_map<std::string, Fetched> fetch_cards(Server& server, const std::vector<std::string>& paths) {
  // Keyed by href_key, so the server's spelling of an href finds the path that was asked for.
  // After a stop request the map may lack some paths, and the caller must check the flag before
  // using it.
  std::unordered_map<std::string, Fetched> fetched;
  Progress progress(paths.size());
  for (std::size_t start = 0; start < paths.size() && !stop_requested; start += MultigetBatch) {
    std::string hrefs;
    std::size_t end = std::min(paths.size(), start + MultigetBatch);
    for (std::size_t i = start; i < end; ++i) hrefs += "<d:href>" + xml_escaped(paths[i]) + "</d:href>";
    std::string body = Server::xml("c:addressbook-multiget", "<d:prop><d:getetag/><c:address-data/></d:prop>" + hrefs);
    std::string why;
    std::optional<Multistatus> answer = multistatus_of(server.report(body, 1), why);
    // Without an answer the loop below has nothing to go through, and each path of this batch is
    // then fetched with GET.
    if (!answer) say("the address book's cards could not be read at once (" + printable(why) + "); reading them one by one");
    for (const DavResponse& response : answer ? answer->responses : std::vector<DavResponse>()) {
      std::optional<std::string> path = path_of(response.href, server.book());
      if (!path) continue;
      std::string key = href_key(*path);
      // An entry is stored as Failed, so the loop below does not ask for the oversized card again
      // with GET.
      if (response.card_too_large) {
        say(printable(*path) + " is larger than 1 MiB; left alone");
        fetched[key] = {};
      } else if (response.status == 404) {
        fetched[key] = {Fetched::Gone, {}};
      } else if (response.status / 100 == 2 && !response.card.empty() && !response.etag.empty()) {
        fetched[key] = card_from(*path, response.etag, with_crlf(response.card));
      }
    }
    for (std::size_t i = start; i < end; ++i) {
      if (!fetched.contains(href_key(paths[i]))) fetched[href_key(paths[i])] = get_card(server, paths[i]);
      progress.show(i + 1);
    }
  }
  return fetched;
}

// ---- The data file during a sync

Fields fields_of(const address& record) {
  Fields fields;
  // Relies on the text fields lying at the very start of the record, in the same order as in
  // Fields.
  std::memcpy(fields.data(), &record, fields.size());
  return fields;
}

// Makes the list what the outcomes say, records placed as store_record
// places them; an outcome's new record is given its place in `records`.
// False when memory ran out.
bool apply_outcomes(AddressList& list, std::vector<Outcome>& outcomes, std::vector<address*>& records, bool& changed) {
  // `here` indexes `records`, and is negative for a record the list does not have yet. carry_out
  // may call this twice with the same outcomes. The second time, records that already match are
  // skipped, and the index given to a new record keeps it from being added again.
  for (Outcome& outcome : outcomes) {
    address* at = outcome.here >= 0 ? records[static_cast<std::size_t>(outcome.here)] : nullptr;
    if (!outcome.record) {
      // The slot is set to null, not erased, because the other outcomes still refer to later slots
      // by index.
      if (at) list.take_record(at), records[static_cast<std::size_t>(outcome.here)] = nullptr, changed = true;
      continue;
    }
    const Record& wanted = *outcome.record;
    if (at && fields_of(*at) == wanted.fields && at->Id == wanted.id) continue;
    changed = true;
    // A changed record is taken out and stored anew rather than edited in place, so that
    // store_record decides its position from the new texts.
    RecordPtr record = at ? list.take_record(at) : list.new_record();
    if (!record) return false;
    std::memcpy(record.get(), wanted.fields.data(), wanted.fields.size());
    record->Id = wanted.id;
    at = list.store_record(std::move(record));
    if (outcome.here < 0) {
      outcome.here = static_cast<int>(records.size());
      records.push_back(at);
    } else {
      records[static_cast<std::size_t>(outcome.here)] = at;
    }
  }
  return true;
}

// ---- The run

struct Run {
  // Held by reference, so the request must outlive the run.
  const SyncRequest& request;
  std::string file, state_path, journal_path;
  State state;
  std::string state_on_disk;  // the state file's text as last read or written
  std::unique_ptr<Server> server;
  AddressBook data;  // FILE's records
  std::vector<address*> records;
  // Set when a card could not be read or a write was given up. The sync carries on with the rest,
  // but report() then returns 1 without the summary line.
  bool failed = false;
  long writes_done = 0;
  long silence = seam_number("ADDRLIST_SYNC_SILENCE", DefaultSilenceSeconds);

  explicit Run(const SyncRequest& r)
      : request(r), file(r.file), state_path(r.file + ".sync"), journal_path(r.file + ".sync.journal") {
    // read_book and save_book are given no path, just this book, so its name has to be set first.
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
    // A state that exists but cannot be read ends the run. Going on with an empty one would forget
    // what both sides last agreed on.
    if (!read && !missing) return damaged(why);
    if (read) state = std::move(*read), state_on_disk = state_text(state);
    std::string text;
    if (!read_journal(journal_path, text, missing))
      return missing ? 0 : damaged("its journal cannot be read: " + std::string(std::strerror(errno)));
    if (!apply_journal(text, state, why)) return damaged(why);
    // The merged state is saved before the journal is unlinked, so the writes it records are on
    // disk in at least one of the two at each moment.
    if (!save_state(state)) return cannot_write_state();
    ::unlink(journal_path.c_str());
    return 0;
  }

  // Replaces the state file, unless it holds this state already.
  bool save_state(const State& next) {
    std::string text = state_text(next);
    if (text == state_on_disk) return true;
    if (!write_state(state_path, next)) return false;
    // Updated after a successful write only, so a failed write is not taken for done by the
    // comparison above.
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
    // Set before the checks and meant for the caller only when no URL comes back. Plain http is
    // accepted for a loopback host alone.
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
    if (given && !state.url.empty() && as_collection(*given).shown() != state.url && given->shown() != state.url) {
      say(printable(file) + " is synced with " + printable(state.url) + "; move " + printable(state_path) +
          " away to sync it with another book");
      return 2;
    }
    // The stored URL goes through the same checks as one from the command line, and no discovery
    // is done for it.
    if (!state.url.empty()) {
      std::optional<Url> kept = usable(state.url, status);
      if (kept) book = *kept;
      return kept ? 0 : status;
    }
    if (!given) {
      say(printable(file) + " has not been synced yet: give the address book's URL, addrlist --sync=URL " +
          printable(file));
      return 2;
    }
    std::optional<Url> url = given;
    Found found = discover(*url, silence);
    // A refused login gets its own message, which tells the user where to put it; it would
    // otherwise read as a missing address book.
    if (found.books.empty() && refused_login(found.why)) return unauthorised(*url);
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
    // A file that does not exist is no error: a first sync starts from an empty list, and
    // carry_out then creates the file.
    if (existed || (result == ReadResult::CannotOpen && errno == ENOENT)) return true;
    say("cannot read file " + printable(file) +
        (result == ReadResult::OutOfMemory ? ": out of memory" : ": " + std::string(std::strerror(errno))));
    return false;
  }

  // What the server has of each item of the state, and its new cards.
  bool read_server(const Listing& listing, std::vector<There>& there, std::vector<Card>& added) {
    std::unordered_map<std::string, const Member*> listed;
    // The map points into listing.present, which must stay unchanged while it is used.
    for (const Member& member : listing.present) listed.emplace(href_key(member.path), &member);
    std::unordered_set<std::string> known;
    std::vector<std::string> to_read;
    there.resize(state.items.size());
    for (std::size_t i = 0; i < state.items.size(); ++i) {
      const Item& item = state.items[i];
      std::string key = href_key(item.href);
      known.insert(key);
      auto member = listed.find(key);
      // An item listed with the ETag the state holds keeps its default kind and is not read. One
      // with another ETag, or with none to compare, is read. One not listed is gone if the listing
      // is whole or names it as gone, and otherwise the same.
      if (member == listed.end())
        there[i].kind = listing.whole || listing.gone.contains(key) ? There::Gone : There::Same;
      else if (member->second->etag.empty() || member->second->etag != item.etag)
        there[i].kind = There::Changed, to_read.push_back(item.href);
    }
    for (const Member& member : listing.present)
      if (!known.contains(href_key(member.path))) to_read.push_back(member.path);
    std::unordered_map<std::string, Fetched> fetched = fetch_cards(*server, to_read);
    // Has to come before the results are used: paths not reached yet would be looked up as Failed.
    if (stop_requested) return false;
    auto take = [&](const std::string& path) -> Fetched& { return fetched[href_key(path)]; };
    for (std::size_t i = 0; i < state.items.size(); ++i) {
      if (there[i].kind != There::Changed) continue;
      Fetched& card = take(state.items[i].href);
      // Changed was provisional until the card was read. It becomes Gone if the card vanished in
      // the meantime, and Unknown if it could not be read or was passed over.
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

  bool save_file() {
    FileOps posix;
    SaveResult result = save_book(data, posix);
    if (result == SaveResult::Saved) return true;
    say("cannot save file " + printable(file) + ": " +
        (result == SaveResult::Failed ? std::string(std::strerror(errno))
                                      : "it can only be written in place, and no copy of it can be made") +
        "; it is left as it was");
    return false;
  }

  // Only settled items enter the state. Before the server's writes this records what is agreed so
  // far; after them, write_all has put each finished write into `settled`.
  [[nodiscard]] State state_of(const std::vector<Outcome>& outcomes, const std::string& token, const Url& book) const {
    State next{book.shown(), token, {}};
    next.items.reserve(outcomes.size());
    for (const Outcome& outcome : outcomes)
      if (outcome.settled) next.items.push_back(*outcome.settled);
    return next;
  }

  // ---- The writes

  enum class Done { Written, Changed, Failed };

  // Sends one write and tells what became of it. For a finished PUT `written` holds the new item;
  // for a finished deletion it is empty, which is how write_all knows to journal a removal.
  Done perform(const Write& write, std::optional<Item>& written) {
    Answer answer;
    if (write.kind == Write::Delete) {
      answer = server->remove(write.href, write.if_match);
      // A 404 counts as done, as the card is gone either way.
      if (answer.status / 100 == 2 || answer.status == 404) return written.reset(), Done::Written;
    } else {
      // A creation with no card to start from builds one. One that has a card patches it and gives
      // it the new UID, while a plain patch passes an empty UID.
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
        Answer back = server->get(write.href);
        // If the card cannot be read back, the text sent is kept with the PUT's own ETag. Should
        // that be empty too, a later listing's entry for the card counts as changed and the card
        // is read again.
        bool read_back = back.status / 100 == 2 && !back.etag.empty();
        written = Item{write.id, write.uid, write.href, read_back ? back.etag : answer.etag, write.record,
                       read_back ? back.body : card};
        return Done::Written;
      }
    }
    if (answer.status == 412) return Done::Changed;
    say("cannot write " + printable(write.href) + ": " + describe(answer));
    return Done::Failed;
  }

  // The item of `outcome` merged again with the card as the server has it now.
  Plan merge_again(const Outcome& outcome, Makers& makers) {
    // Rebuilds the input merge_item would have had, with a fresh look at the server's side. Needs
    // outcome.write to be set still, as its href is the one fetched.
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

  // Takes back what the plan counted for this write, since the new merge brings counts of its own
  // and the item would otherwise be counted twice.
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
    // With MostRounds at 2, the first and second 412 each lead to a new merge, and the third gives
    // the write up.
    if (++rounds[i] > MostRounds) {
      say(printable(plan.outcomes[i].write->href) + " changed on the server while syncing; it is left for the next sync");
      plan.outcomes[i].write.reset();
      failed = true;
      return false;
    }
    Plan again = merge_again(plan.outcomes[i], makers);
    for (const Conflict& conflict : again.conflicts) plan.conflicts.push_back(conflict);
    plan.counts += again.counts;
    // The first outcome replaces this item's, so index i keeps its meaning. Further ones go to the
    // end, each with its own entry in `rounds`, and the loop in write_all reaches them because it
    // reads the size afresh.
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
    long kill_after = seam_number("ADDRLIST_SYNC_KILL_AFTER_WRITES", 0);
    std::vector<int> rounds(plan.outcomes.size());
    std::size_t writes = 0;
    for (const Outcome& outcome : plan.outcomes) writes += outcome.write.has_value();
    Progress progress(writes);
    std::size_t done = 0;
    for (std::size_t i = 0; i < plan.outcomes.size(); ++i) {
      if (!plan.outcomes[i].write) continue;
      if (stop_requested) return false;
      std::string& href = plan.outcomes[i].write->href;
      // Done once: on a second attempt an href already completed begins with a slash and is left
      // as it is.
      if (!href.starts_with('/')) href.insert(0, server->book().path);  // a new card's, in the book
      std::optional<Item> written;
      Done result = perform(*plan.outcomes[i].write, written);
      if (result == Done::Failed) return false;
      if (result == Done::Changed) {
        // The new merge may change the local record too, so carry_out has to apply the outcomes to
        // the file again.
        file_changed = true;
        // Stepping back cancels the loop's own ++i. At i = 0 the unsigned index wraps round and
        // returns to 0.
        if (merge_changed(plan, i, rounds, makers)) --i;  // this item again
        continue;
      }
      const Write& write = *plan.outcomes[i].write;
      // Journalled as soon as the server has accepted the write and before the next one is sent.
      // If that fails no further write goes out, as it could not be recorded either.
      if (!(written ? journal.put(*written) : journal.remove(write.href))) {
        say("cannot write " + printable(journal.path()) + ": " + std::strerror(errno));
        return false;
      }
      plan.outcomes[i].settled = written;
      plan.outcomes[i].write.reset();
      progress.show(++done);
      // The default of 0 is never reached, because the count is already 1 at the first comparison.
      if (++writes_done == kill_after) std::raise(SIGKILL);
    }
    return true;
  }

  // ---- All of it

  int run() {
    bool busy = false;
    RunLock lock;
    // Taken before the state is read, as another sync could otherwise replace the state, journal
    // or data file between this run's reading and writing. It is held until run() returns.
    if (!lock.take(request.file + ".sync.lock", busy)) {
      if (busy) say("another sync of " + printable(file) + " is running");
      else say("cannot lock " + printable(file + ".sync.lock") + ": " + std::strerror(errno));
      return 1;
    }
    if (int status = read_state_and_journal()) return status;
    Url book;
    if (int status = find_book(book)) return status;
    server = std::make_unique<Server>(book, silence);

    bool file_existed = false;
    if (!load_file(file_existed)) return 1;
    std::unordered_set<std::uint32_t> used;
    std::vector<Record> here = records_here(used);

    std::string why;
    std::optional<Listing> listing = list_book(*server, state.token, why);
    if (!listing) {
      // Asked first, because a request broken off by a signal also leaves no listing and would be
      // reported as a server failure.
      if (stop_requested) return stopped();
      if (refused_login(why)) return unauthorised(book);
      say("cannot list " + printable(book.shown()) + ": " + printable(why));
      return 1;
    }
    std::vector<There> there;
    std::vector<Card> added;
    if (!read_server(*listing, there, added)) return stopped();

    Makers makers = makers_avoiding(used);
    Plan plan = merge(state.items, here, there, added, makers);
    std::size_t there_before = added.size();
    // Counts the cards on the server before the sync: with 3 new cards and 10 items of which 2 are
    // gone there, 3 + 8 = 11.
    for (const There& one : there) there_before += one.kind != There::Gone;
    Removals removals = count_removals(plan, state.items.size(), here.size(), there_before);
    // So far there is only a plan, so refusing here leaves the data file and the server's cards as
    // they were.
    if (removals.guarded && !request.force_delete) {
      say("the sync would remove " + std::to_string(removals.here) + " here and " + std::to_string(removals.there) +
          " on the server; addrlist --sync --force-delete " + printable(file) + " lets it");
      return 1;
    }
    // The last check before the data file may be replaced; later stops are noticed between the
    // server's writes.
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
    // Includes items whose record is no longer in the file, so a new record cannot get an id the
    // state still uses for another card.
    for (const Item& item : state.items) used.insert(item.id);
    return here;
  }

  // The plan carried out: the file first, then the state, then the server's
  // writes. A write not yet done is planned again by the next sync, from
  // what both now hold. Zero when every write was done.
  int carry_out(Plan& plan, Makers& makers, const std::string& token, const Url& book, bool file_existed) {
    bool file_changed = false;
    if (!apply_outcomes(data, plan.outcomes, records, file_changed)) return out_of_memory();
    // A file that did not exist is saved even when nothing was added, so that it exists after a
    // first sync.
    if ((file_changed || !file_existed) && !save_file()) return 1;
    if (!save_state(state_of(plan.outcomes, token, book))) return cannot_write_state();

    bool any_write = false;
    for (const Outcome& outcome : plan.outcomes) any_write |= outcome.write.has_value();
    if (const char* command = std::getenv("ADDRLIST_SYNC_BEFORE_WRITES"); command && any_write) run_shell(command);

    bool changed_again = false;
    // The result is held back until the file and state are saved below: the writes done before a
    // failure or a stop have to be recorded all the same.
    bool written = write_all(plan, makers, changed_again);
    if (changed_again) {
      bool changed = false;
      if (!apply_outcomes(data, plan.outcomes, records, changed)) return out_of_memory();
      if (changed && !save_file()) return 1;
    }
    // Unlinking the journal comes after this save, because until then it is the only record on
    // disk of the writes just done.
    if (!save_state(state_of(plan.outcomes, token, book))) return cannot_write_state();
    ::unlink(journal_path.c_str());
    if (!written) return stop_requested ? stopped() : 1;
    return 0;
  }

  // The conflicts kept and the counts, once everything is written; the exit status.
  int report(const Plan& plan, const Url& book) {
    // Conflicts are listed even when something failed, because both versions have been kept by now
    // and the user has to sort them out.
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
    // Status 3 tells a finished sync with conflicts from a clean 0 and from the 1 of a failure.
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
  int unauthorised(const Url& book) {
    say(printable(book.host) + " refused the login (401); put a line for " + printable(book.host) + " in ~/.netrc");
    return 1;
  }
};

}  // namespace

int run_sync(const SyncRequest& request) {
  constexpr int Stopping[] = {SIGINT, SIGTERM, SIGHUP};
  // Set up before the lock is taken, so from the start these signals set a flag and the run ends
  // at one of its own checks, with the state saved if writes had begun.
  SignalScope stopping(Stopping, request_stop);
  Run run(request);
  return run.run();
}
