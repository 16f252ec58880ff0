// The multistatus reader: a path of element names, and the texts of the few
// elements a sync reads.
#include "multistatus.h"

#include <expat.h>

#include <charconv>
#include <cstring>
#include <memory>

namespace {

constexpr char Separator = ' ';  // between a namespace and a local name; never in either
// Both end in the separator, so a local name put after one of them spells the name as expat
// reports it: "DAV: href".
constexpr std::string_view Dav = "DAV: ", CardDav = "urn:ietf:params:xml:ns:carddav ";

// Other covers names outside the table in element_of; they still go on the path, so that depth and
// parents stay right.
enum class Element { Other, Multistatus, Response, Href, Status, Propstat, Prop, Etag, AddressData, ResourceType,
                     Collection, Addressbook, Principal, HomeSet, SyncToken };

Element element_of(std::string_view name) {
  struct Known {
    std::string_view space, local;
    Element element;
  };
  static constexpr Known known[] = {
      {Dav, "multistatus", Element::Multistatus}, {Dav, "response", Element::Response},
      {Dav, "href", Element::Href},               {Dav, "status", Element::Status},
      {Dav, "propstat", Element::Propstat},       {Dav, "prop", Element::Prop},
      {Dav, "getetag", Element::Etag},            {CardDav, "address-data", Element::AddressData},
      {Dav, "resourcetype", Element::ResourceType}, {Dav, "collection", Element::Collection},
      {CardDav, "addressbook", Element::Addressbook}, {Dav, "current-user-principal", Element::Principal},
      {CardDav, "addressbook-home-set", Element::HomeSet}, {Dav, "sync-token", Element::SyncToken},
  };
  // With the lengths equal, a matching start and end mean the whole name matches, and no joined
  // string is built. A name in no namespace arrives from expat as the bare local name and gives
  // Other.
  for (const Known& k : known)
    if (name.size() == k.space.size() + k.local.size() && name.starts_with(k.space) && name.ends_with(k.local))
      return k.element;
  return Element::Other;
}

// Parses the digits after the first space, 404 in the example. A line without a space, or without
// a number right after it, gives 0, the same as no status at all.
int status_code(std::string_view line) {  // "HTTP/1.1 404 Not Found"
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  int code = 0;
  std::from_chars(line.data() + space + 1, line.data() + line.size(), code);
  return code;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::strchr(" \t\r\n", text.front())) text.remove_prefix(1);
  while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
  return text;
}

// The state of one parse, driven by expat's callbacks. A propstat's status may follow its
// properties, so they wait in `found` until the propstat closes and reach `response` only if it
// succeeded. A closing response is then moved into `result`.
struct Reader {
  XML_Parser parser;
  std::size_t card_limit;
  std::vector<Element> path;
  std::string text;
  bool collecting = false;
  Multistatus result;
  DavResponse response, found;  // found: the properties of the propstat being read
  int propstat_status = 0;
  std::string why;

  // Counts back from the innermost open element: at(0) is that element, at(1) its parent. Past the
  // root it gives Other, so callers need not check the depth.
  [[nodiscard]] Element at(std::size_t back) const { return path.size() > back ? path[path.size() - 1 - back] : Element::Other; }

  // Whether the text of the element just opened is wanted.
  [[nodiscard]] bool wanted(Element element) const {
    // The parent decides, so start() pushes the element before asking. An href, for one, may name
    // the response itself, the principal or a home set.
    switch (element) {
      case Element::Href: return at(1) == Element::Response || at(1) == Element::Principal || at(1) == Element::HomeSet;
      case Element::Status: return at(1) == Element::Response || at(1) == Element::Propstat;
      case Element::Etag:
      case Element::AddressData: return at(1) == Element::Prop;
      case Element::SyncToken: return at(1) == Element::Multistatus;
      default: return false;
    }
  }

  void start(const char* name) {
    Element element = element_of(name);
    if (path.empty() && element != Element::Multistatus) return fail("not a multistatus");
    path.push_back(element);
    if (element == Element::Response) response = DavResponse();
    // Starts each propstat empty, so that nothing from a failed one leaks into the next.
    if (element == Element::Propstat) found = DavResponse(), propstat_status = 0;
    // These elements carry their meaning by being there, not by text, so they are noted on
    // opening. They go into `found` and count only if the propstat succeeds.
    if (element == Element::Collection && at(1) == Element::ResourceType) found.collection = true;
    if (element == Element::Addressbook && at(1) == Element::ResourceType) found.addressbook = true;
    // A child element ends its parent's collecting too: end() leaves the flag false, so text
    // around a child is never taken.
    collecting = wanted(element);
    text.clear();
  }

  void end() {
    Element element = path.back();
    // Runs before the pop, because take() looks at the parent through at(1).
    if (collecting) take(element);
    collecting = false;
    path.pop_back();
    // Any 2xx status passes: 200 / 100 is 2, while 404 gives 4 and a missing status 0. Properties
    // of several successful propstats add up in one response.
    if (element == Element::Propstat && propstat_status / 100 == 2) {
      if (!found.etag.empty()) response.etag = std::move(found.etag);
      // A card marked too large is moved although empty, so that no card text stands beside the
      // mark.
      if (!found.card.empty() || found.card_too_large) response.card = std::move(found.card);
      response.card_too_large |= found.card_too_large;
      response.collection |= found.collection, response.addressbook |= found.addressbook;
      if (!found.principal.empty()) response.principal = std::move(found.principal);
      for (std::string& home : found.home_set) response.home_set.push_back(std::move(home));
      // Only fills a gap: a status the response stated earlier is kept.
      if (response.status == 0) response.status = 200;
    }
    if (element == Element::Response) result.responses.push_back(std::move(response));
  }

  void take(Element element) {
    std::string_view value = trimmed(text);
    switch (element) {
      case Element::Href:
        if (at(1) == Element::Response) response.href = value;
        if (at(1) == Element::Principal) found.principal = value;
        if (at(1) == Element::HomeSet) found.home_set.emplace_back(value);
        break;
      case Element::Status:
        (at(1) == Element::Response ? response.status : propstat_status) = status_code(value);
        break;
      case Element::Etag: found.etag = value; break;
      case Element::AddressData: found.card = std::move(text); break;  // kept whole: its line ends matter
      case Element::SyncToken: result.sync_token = value; break;
      default: break;
    }
  }

  void characters(std::string_view bytes) {
    if (!collecting) return;
    // Checked before appending, since expat may deliver one text in several calls; the buffer
    // never exceeds the limit, and a card of exactly `card_limit` bytes still fits. With
    // collecting off, end() does not take the card.
    if (path.back() == Element::AddressData && text.size() + bytes.size() > card_limit) {
      found.card_too_large = true;
      text.clear();
      collecting = false;
      return;
    }
    text.append(bytes);
  }

  void fail(const char* reason) {
    // The first reason is kept, as some callbacks may still come after the stop. XML_FALSE makes
    // the stop final, and XML_Parse then reports an error.
    if (why.empty()) why = reason;
    XML_StopParser(parser, XML_FALSE);
  }
};

extern "C" {
void on_start(void* data, const XML_Char* name, const XML_Char**) { static_cast<Reader*>(data)->start(name); }
void on_end(void* data, const XML_Char*) {
  auto* reader = static_cast<Reader*>(data);
  // When start() refuses an empty root such as <html/>, expat can still report its end, with
  // nothing on the path to pop.
  if (!reader->path.empty()) reader->end();
}
void on_text(void* data, const XML_Char* bytes, int size) {
  static_cast<Reader*>(data)->characters(std::string_view(bytes, static_cast<std::size_t>(size)));
}
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Reader*>(data)->fail("it declares a DOCTYPE");
}
void on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
               const XML_Char*, const XML_Char*) {
  static_cast<Reader*>(data)->fail("it declares an entity");
}
}

// XML_Parser is itself a pointer type, so the unique_ptr is declared on what it points to; this
// frees the parser on every return.
struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::optional<Multistatus> read_multistatus(std::string_view body, std::size_t card_limit, std::string& why) {
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(XML_ParserCreateNS(nullptr, Separator));
  if (!parser) {
    why = "out of memory";
    return std::nullopt;
  }
  Reader reader{parser.get(), card_limit, {}, {}, false, {}, {}, {}, 0, {}};
  // The callbacks get this address back as `data`, so the reader has to stay in place until
  // parsing is over.
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetEntityDeclHandler(parser.get(), on_entity);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // Fed in pieces: a size has to fit in an int.
  constexpr std::size_t Piece = 1 << 24;
  bool parsed = true;
  // An empty body still gets one pass, so that expat reports the missing root. A body of
  // 20,000,000 bytes goes in as 16,777,216 and then 3,222,784, the second marked last; that mark
  // makes expat refuse unclosed elements.
  for (std::size_t at = 0; parsed && (at < body.size() || at == 0); at += Piece) {
    std::string_view piece = body.substr(std::min(at, body.size()), Piece);
    bool last = at + Piece >= body.size();
    parsed = XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), last) == XML_STATUS_OK;
    if (last) break;
  }
  if (!parsed || !reader.why.empty()) {
    // The reader's own reason goes first: after a stop, expat's error would only say that parsing
    // was aborted.
    why = !reader.why.empty() ? reader.why
                              : "not XML: line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                                    XML_ErrorString(XML_GetErrorCode(parser.get()));
    return std::nullopt;
  }
  return std::move(reader.result);
}
