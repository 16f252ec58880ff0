#include "book.h"

#include <cstdio>
#include <optional>

#include "message_text.h"
#include "say.h"

namespace {

// The URL `text` parsed; none, with the status of the usage error said,
// when it is none the sync may use.
std::optional<Url> usable(const std::string& text, int& status) {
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

int found_one(const Url& given, const Found& found, Url& book) {
  if (found.books.empty() && stop_requested) return 1;
  if (found.books.empty() && found.status == 401) return refused_login(found.why);
  if (found.books.empty()) {
    say("found no address book at " + printable(given.shown()) + (found.why.empty() ? "" : ": " + printable(found.why)));
    return 1;
  }
  if (found.books.size() > 1) {
    for (const Url& one : found.books) std::fprintf(stderr, "%s\n", printable(one.shown()).c_str());
    say(printable(given.host) + " has several address books; give one of them as --sync=URL");
    return 2;
  }
  book = found.books[0];
  if (book.shown() != as_collection(given).shown()) say("the address book is " + printable(book.shown()));
  return 0;
}

}  // namespace

int find_book(const SyncRequest& request, const std::string& state_url, const SyncParts& parts, Url& book) {
  int status = 0;
  std::optional<Url> given;
  if (!request.url.empty() && !(given = usable(request.url, status))) return status;
  std::optional<Url> kept = state_url.empty() ? std::nullopt : parse_url(state_url);
  std::string kept_shown = kept ? kept->shown() : state_url;
  if (given && !state_url.empty() && as_collection(*given).shown() != kept_shown && given->shown() != kept_shown) {
    say(printable(request.file) + " is synced with " + printable(kept_shown) + "; move " +
        printable(request.file + ".sync") + " away to sync it with another book");
    return 2;
  }
  if (!state_url.empty()) {
    if (!(kept = usable(state_url, status))) return status;
    book = *kept;
    if (given && !given->user.empty()) book.user = given->user;
    return 0;
  }
  if (!given) {
    say(printable(request.file) + " has not been synced yet: give the address book's URL, addrlist --sync=URL " +
        printable(request.file));
    return 2;
  }
  return found_one(*given, parts.discover(*given), book);
}

int refused_login(const std::string& why) {
  say(printable(why));
  return 1;
}
