// The multistatus reader: a path of element names, and the texts of the few
// elements a sync reads, each response handed over as it ends.
#include "multistatus.h"

#include <expat.h>

#include <charconv>
#include <memory>
#include <utility>

#include "choose.h"

namespace {

constexpr char Separator = ' ';  // between a namespace and a local name; never in either
constexpr std::string_view Dav = "DAV: ", CardDav = "urn:ietf:params:xml:ns:carddav ",
                           CalendarServer = "http://calendarserver.org/ns/ ";

enum class Element { Other, Multistatus, Response, Href, Status, Propstat, Prop, Etag, AddressData, ResourceType,
                     Collection, Addressbook, Principal, HomeSet, SyncToken, SupportedData, DataType, Length, Ctag };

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
      {CardDav, "supported-address-data", Element::SupportedData}, {CardDav, "address-data-type", Element::DataType},
      {Dav, "getcontentlength", Element::Length}, {CalendarServer, "getctag", Element::Ctag},
  };
  for (const Known& k : known)
    if (name.size() == k.space.size() + k.local.size() && name.starts_with(k.space) && name.ends_with(k.local))
      return k.element;
  return Element::Other;
}

int status_code(std::string_view line) {  // "HTTP/1.1 404 Not Found"
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  int code = 0;
  std::from_chars(line.data() + space + 1, line.data() + line.size(), code);
  return code;
}

// The value of the attribute `name` (of no namespace) among expat's pairs.
std::string_view attribute(const XML_Char** attributes, std::string_view name) {
  for (; attributes && attributes[0]; attributes += 2)
    if (name == attributes[0]) return attributes[1];
  return {};
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

// ---- The reader

struct MultistatusReader::Reader {
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser{XML_ParserCreateNS(nullptr, Separator)};
  std::size_t card_limit;
  std::function<void(DavResponse&&)> each;
  std::vector<Element> path;
  std::string text;
  bool collecting = false;
  std::string sync_token;
  DavResponse response, found;  // found: the properties of the propstat being read
  int propstat_status = 0;
  std::size_t unread = 0;  // bytes taken in since expat last said anything
  bool failed = false;
  std::string why;

  Reader(std::size_t limit, std::function<void(DavResponse&&)> take) : card_limit(limit), each(std::move(take)) {}

  [[nodiscard]] Element at(std::size_t back) const { return path.size() > back ? path[path.size() - 1 - back] : Element::Other; }

  // Whether the text of the element just opened is wanted.
  [[nodiscard]] bool wanted(Element element) const {
    switch (element) {
      case Element::Href: return at(1) == Element::Response || at(1) == Element::Principal || at(1) == Element::HomeSet;
      case Element::Status: return at(1) == Element::Response || at(1) == Element::Propstat;
      case Element::Etag:
      case Element::Length:
      case Element::Ctag:
      case Element::AddressData: return at(1) == Element::Prop;
      case Element::SyncToken: return at(1) == Element::Multistatus;
      default: return false;
    }
  }

  void start(const char* name, const XML_Char** attributes) {
    unread = 0;
    Element element = element_of(name);
    if (path.empty() && element != Element::Multistatus) return fail("not a multistatus");
    path.push_back(element);
    if (element == Element::Response) response = DavResponse();
    if (element == Element::Propstat) found = DavResponse(), propstat_status = 0;
    if (element == Element::Collection && at(1) == Element::ResourceType) found.collection = true;
    if (element == Element::Addressbook && at(1) == Element::ResourceType) found.addressbook = true;
    if (element == Element::DataType && at(1) == Element::SupportedData) {
      std::string_view type = attribute(attributes, "content-type");
      if (type.empty() || type == "text/vcard") found.versions.emplace_back(attribute(attributes, "version"));
    }
    collecting = wanted(element);
    text.clear();
  }

  void end() {
    unread = 0;
    Element element = path.back();
    if (collecting) take(element);
    collecting = false;
    path.pop_back();
    if (element == Element::Propstat && propstat_status / 100 == 2) {
      if (!found.etag.empty()) response.etag = std::move(found.etag);
      if (!found.ctag.empty()) response.ctag = std::move(found.ctag);
      if (found.length >= 0) response.length = found.length;
      if (!found.card.empty() || found.card_too_large)
        response.card = std::move(found.card), response.card_bytes = found.card_bytes;
      response.card_too_large |= found.card_too_large;
      response.collection |= found.collection, response.addressbook |= found.addressbook;
      if (!found.principal.empty()) response.principal = std::move(found.principal);
      for (std::string& home : found.home_set) response.home_set.push_back(std::move(home));
      for (std::string& version : found.versions) response.versions.push_back(std::move(version));
      if (response.status == 0) response.status = 200;
    }
    if (element == Element::Response) each(std::move(response));
  }

  void take(Element element) {
    std::string_view value = trim(text);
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
      case Element::Ctag: found.ctag = value; break;
      case Element::Length:
        if (std::from_chars(value.data(), value.data() + value.size(), found.length).ptr != value.data() + value.size())
          found.length = -1;
        break;
      case Element::AddressData: found.card = std::move(text); break;  // kept whole: its line ends matter
      case Element::SyncToken: sync_token = value; break;
      default: break;
    }
  }

  void characters(std::string_view bytes) {
    unread = 0;
    if (!collecting) return;
    bool card = path.back() == Element::AddressData;
    if (text.size() + bytes.size() > (card ? card_limit : MostText)) {
      if (!card) return fail("it holds an element's text of more than 64 KiB");
      found.card_too_large = true;
      text.clear();
      collecting = false;
      return;
    }
    text.append(bytes);
    if (card) found.card_bytes += XML_GetCurrentByteCount(parser.get());
  }

  void fail(const char* reason) {
    if (why.empty()) why = reason;
    failed = true;
    XML_StopParser(parser.get(), XML_FALSE);
  }

  // Feeds expat `bytes`, the last of the body when `last`.
  bool parse(std::string_view bytes, bool last) {
    if (failed) return false;
    // A size has to fit in an int.
    constexpr std::size_t Piece = std::size_t{1} << 24;
    do {
      std::string_view piece = bytes.substr(0, Piece);
      bytes.remove_prefix(piece.size());
      unread += piece.size();
      bool end = last && bytes.empty();
      if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), end) != XML_STATUS_OK) {
        if (why.empty())
          why = "not XML: line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                XML_ErrorString(XML_GetErrorCode(parser.get()));
        failed = true;
      } else if (unread > MostUnread) {
        fail("it holds a name, tag or comment of more than 4 MiB");
      }
    } while (!failed && !bytes.empty());
    return !failed;
  }
};

namespace {

extern "C" {
void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  static_cast<MultistatusReader::Reader*>(data)->start(name, attributes);
}
void on_end(void* data, const XML_Char*) {
  auto* reader = static_cast<MultistatusReader::Reader*>(data);
  if (!reader->path.empty()) reader->end();
}
void on_text(void* data, const XML_Char* bytes, int size) {
  static_cast<MultistatusReader::Reader*>(data)->characters(std::string_view(bytes, static_cast<std::size_t>(size)));
}
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<MultistatusReader::Reader*>(data)->fail("it declares a DOCTYPE");
}
void on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
               const XML_Char*, const XML_Char*) {
  static_cast<MultistatusReader::Reader*>(data)->fail("it declares an entity");
}
}

}  // namespace

MultistatusReader::MultistatusReader(std::size_t card_limit, std::function<void(DavResponse&&)> each)
    : reader_(std::make_unique<Reader>(card_limit, std::move(each))) {
  XML_Parser parser = reader_->parser.get();
  if (!parser) {
    reader_->failed = true, reader_->why = "out of memory";
    return;
  }
  XML_SetUserData(parser, reader_.get());
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetStartDoctypeDeclHandler(parser, on_doctype);
  XML_SetEntityDeclHandler(parser, on_entity);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

MultistatusReader::~MultistatusReader() = default;

bool MultistatusReader::feed(std::string_view piece) { return reader_->parse(piece, false); }
bool MultistatusReader::finish() { return reader_->parse({}, true); }
const std::string& MultistatusReader::why() const { return reader_->why; }
const std::string& MultistatusReader::sync_token() const { return reader_->sync_token; }

std::optional<Multistatus> read_multistatus(std::string_view body, std::size_t card_limit, Failure& failure) {
  Multistatus result;
  MultistatusReader reader(card_limit, [&](DavResponse&& response) { result.responses.push_back(std::move(response)); });
  if (!reader.feed(body) || !reader.finish()) {
    failure = {"", "", reader.why()};
    return std::nullopt;
  }
  result.sync_token = reader.sync_token();
  return result;
}
