/*
 * Builds the HTTP requests that read and write the cards of one address book and turns their
 * answers into what the sync uses. Each request goes through the one Dav connection; the reads may
 * be given up when a stop is asked for, the writes may not. Answers come back whole in memory, and
 * the free functions then judge them by their status.
 */
#include "carddav.h"

namespace {

constexpr std::size_t AnswerLimit = std::size_t{256} << 20;

// An empty ETag means the card must not exist yet, so a PUT with it can only create. With an ETag
// the server acts only while the card still has it, and answers 412 otherwise.
std::string condition(const std::string& if_match) {
  return if_match.empty() ? "If-None-Match: *" : "If-Match: " + if_match;
}

}  // namespace

Answer Server::propfind(const std::string& url, int depth, const std::string& props) {
  return dav_.send({"PROPFIND", url, xml("d:propfind", "<d:prop>" + props + "</d:prop>"),
                    "application/xml; charset=utf-8", {"Depth: " + std::to_string(depth)}, AnswerLimit},
                   true);
}

Answer Server::report(const std::string& body, int depth) {
  return dav_.send({"REPORT", book_.shown(), body, "application/xml; charset=utf-8",
                    {"Depth: " + std::to_string(depth)}, AnswerLimit},
                   true);
}

Answer Server::get(const std::string& path) { return dav_.send({"GET", url_of(path), "", "", {}, CardLimit}, true); }

Answer Server::put(const std::string& path, const std::string& card, const std::string& if_match) {
  return dav_.send({"PUT", url_of(path), card, "text/vcard; charset=utf-8", {condition(if_match)}, CardLimit}, false);
}

Answer Server::remove(const std::string& path, const std::string& if_match) {
  return dav_.send({"DELETE", url_of(path), "", "", {condition(if_match)}, CardLimit}, false);
}

std::string Server::xml(const std::string& root, const std::string& inside) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + root +
         " xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">" + inside + "</" + root + ">";
}

std::optional<std::string> path_of(const std::string& href, const Url& base) {
  if (href.starts_with("/")) return href;
  if (std::optional<Url> url = parse_url(href)) {
    if (url->host != base.host || url->port != base.port) return std::nullopt;
    return url->path;
  }
  if (href.empty() || href.find(':') != std::string::npos) return std::nullopt;
  // Replaces what follows the last slash of the base: a.vcf against /dav/book/ gives
  // /dav/book/a.vcf, but against /dav/book it gives /dav/a.vcf.
  return base.path.substr(0, base.path.rfind('/') + 1) + href;  // relative
}

std::string describe(const Answer& answer) {
  return answer.status ? "the server answered " + std::to_string(answer.status) : answer.error;
}

StoreAnswer store_answer(const Answer& answer) {
  return {answer.status, answer.etag, answer.status / 100 == 2 ? std::string() : describe(answer), answer.body};
}

std::optional<Multistatus> multistatus_of(const Answer& answer, std::string& why) {
  if (answer.status != 207) {
    why = describe(answer);
    return std::nullopt;
  }
  return read_multistatus(answer.body, CardLimit, why);
}
