/*
 * Sends the WebDAV requests of one address book and turns what comes back into replies for the
 * sync. PROPFIND and REPORT answers are parsed piece by piece as they arrive, so the caller has
 * responses in hand before the outcome is known, and must look at Reply::whole afterwards. Card
 * requests get their whole body in the Answer, which store_answer converts. Reads may be given up
 * on a stop, writes may not.
 */
#include "carddav.h"

namespace {

constexpr std::size_t AnswerLimit = std::size_t{256} << 20;

std::string condition(const std::string& if_match) {
  return if_match.empty() ? "If-None-Match: *" : "If-Match: " + if_match;
}

}  // namespace

Reply Server::propfind(const std::string& url, int depth, const std::string& props, const EachResponse& each) {
  return multistatus({"PROPFIND", url, xml("d:propfind", "<d:prop>" + props + "</d:prop>"),
                      "application/xml; charset=utf-8", {"Depth: " + std::to_string(depth)}, AnswerLimit},
                     each);
}

Reply Server::report(const std::string& body, int depth, const EachResponse& each) {
  return multistatus({"REPORT", book_.shown(), body, "application/xml; charset=utf-8",
                      {"Depth: " + std::to_string(depth)}, AnswerLimit},
                     each);
}

Reply Server::multistatus(Request request, const EachResponse& each) {
  MultistatusReader reader(CardLimit, each);
  // The sink holds the reader by reference, so the reader must outlive the send. When feed refuses
  // a piece, the transfer ends as Lack::Unread.
  request.sink = [&reader](std::string_view piece) { return reader.feed(piece); };
  Answer answer = dav_.send(request, true);
  Reply reply;
  reply.url = answer.url;
  reply.unanswered = unanswered(answer);
  // An unread answer has its status set to 0 by Dav, so 207 is written back here. A 200 is no
  // failure to Dav, so its failure is made here; a 404, or no answer at all, passes on the one Dav
  // gave.
  if (answer.lack == Answer::Lack::Unread || (answer.status == 207 && !reader.finish()))
    reply.refused = {"", answer.url, reader.why(), 207};
  else if (answer.status != 207)
    reply.refused = answer.status / 100 != 2 ? answer.failure
                                             : Failure{"", answer.url, "the server answered " + std::to_string(answer.status),
                                                       static_cast<int>(answer.status)};
  else
    reply.whole = true, reply.sync_token = reader.sync_token();
  return reply;
}

Answer Server::get(const std::string& path) { return dav_.send({"GET", url_of(path), "", "", {}, CardLimit}, true); }

Answer Server::put(const std::string& path, const std::string& card, const std::string& if_match) {
  return dav_.send({"PUT", url_of(path), card, "text/vcard; charset=utf-8", {condition(if_match)}, CardLimit}, false);
}

Answer Server::remove(const std::string& path, const std::string& if_match) {
  return dav_.send({"DELETE", url_of(path), "", "", {condition(if_match)}, CardLimit}, false);
}

// The text of `inside` goes in as it is, so callers must escape values first.
std::string Server::xml(const std::string& root, const std::string& inside) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + root +
         " xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\" xmlns:cs=\"http://calendarserver.org/ns/\">" + inside + "</" + root + ">";
}

std::optional<std::string> path_of(const std::string& href, const Url& base) {
  if (href.starts_with("/")) return without_dot_segments(href);
  if (std::optional<Url> url = parse_url(href)) {
    if (url->host != base.host || url->port != base.port) return std::nullopt;
    return url->path;
  }
  if (href.empty() || href.find(':') != std::string::npos) return std::nullopt;
  return without_dot_segments(base.path.substr(0, base.path.rfind('/') + 1) + href);  // relative
}

bool unanswered(const Answer& answer) {
  return answer.lack == Answer::Lack::NoAnswer || answer.lack == Answer::Lack::Slow;
}

StoreAnswer store_answer(const Answer& answer, const char* what, const std::string& path) {
  StoreAnswer given{answer.status, answer.etag, answer.failure, answer.body, unanswered(answer)};
  // Dav knows only the URL, so the operation and the card are filled in here, also for status 0.
  if (answer.status / 100 != 2) given.failure.what = what, given.failure.name = path;
  return given;
}
