/*
 * Settles which address book one sync talks to, or the exit status that ends the run. A URL in the
 * state is decisive: find_book checks the request's URL against it and does not search. Only with
 * an empty state does the given URL go to parts.discover, and found_one turns what comes back into
 * a book or a status. `book` is written only when 0 is returned.
 */
#include "book.h"

#include <cstdio>
#include <optional>

#include "failure.h"

namespace {

// The URL `text` parsed; none, with the status of the usage error said,
// when it is none the sync may use.
std::optional<Url> usable(const std::string& text, int& status) {
  // Set before the checks, so it is 2 even when a URL is returned; find_book reads it only when
  // none is.
  status = 2;
  std::optional<Url> url = parse_url(text);
  if (!url)
    report("not an http or https URL: " + shown_name(text));
  else if (url->password)
    report("put the password in ~/.netrc, not in the URL");
  else if (url->scheme == "http" && !is_loopback(url->host))
    report("will not send a login over plain http to " + shown_name(url->host) + "; use https");
  else
    return url;
  return std::nullopt;
}

int found_one(const Url& given, const Found& found, Url& book) {
  if (found.books.empty() && stop_requested) return 1;
  if (found.books.empty())
    return cannot_use_book({"found no address book at", given.shown(), found.failure.reason, found.failure.code});
  if (found.books.size() > 1) {
    for (const Url& one : found.books) std::fputs((shown_name(one.shown()) + "\n").c_str(), stderr);
    report(shown_name(given.host) + " has several address books; give one of them as --sync=URL");
    return 2;
  }
  book = found.books[0];
  if (book.shown() != as_collection(given).shown()) report("the address book is " + shown_name(book.shown()));
  return 0;
}

}  // namespace

int find_book(const SyncRequest& request, const std::string& state_url, const SyncParts& parts, Url& book) {
  int status = 0;
  std::optional<Url> given;
  if (!request.url.empty() && !(given = usable(request.url, status))) return status;
  // Parsed without usable(), so that a mismatch with the given URL is reported before any
  // complaint about the state's own; a state URL that does not parse is compared as its raw text.
  std::optional<Url> kept = state_url.empty() ? std::nullopt : parse_url(state_url);
  std::string kept_shown = kept ? kept->shown() : state_url;
  if (given && !state_url.empty() && as_collection(*given).shown() != kept_shown && given->shown() != kept_shown) {
    report(shown_name(request.file) + " is synced with " + shown_name(kept_shown) + "; move " +
           shown_name(request.file + ".sync") + " away to sync it with another book");
    return 2;
  }
  if (!state_url.empty()) {
    if (!(kept = usable(state_url, status))) return status;
    book = *kept;
    // A user named in the request replaces the state's for this run; without one the state's
    // stays.
    if (given && !given->user.empty()) book.user = given->user;
    return 0;
  }
  if (!given) {
    report(shown_name(request.file) + " has not been synced yet: give the address book's URL, addrlist --sync=URL " +
           shown_name(request.file));
    return 2;
  }
  return found_one(*given, parts.discover(*given), book);
}

int cannot_use_book(const Failure& failure) {
  report(failure.code == 401 ? failure.reason : failure.text());
  return 1;
}
