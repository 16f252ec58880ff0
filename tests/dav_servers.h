// Test helpers for the sync: CardDAV servers of their own on 127.0.0.1, a
// second client that speaks to them as another device would, and readers of
// cards and of data files.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "records.h"

// ---- Servers

// A server process with its log in a folder of its own, in a process group
// of its own, stopped (SIGTERM, then SIGKILL, then SIGKILL to what is left
// of its group) when it goes; it also dies with the test process, so that no
// server outlives a test that crashed or was killed. The port is the one
// the process listens on, found in /proc: every server is started on port 0.
// A process that serves no TCP port says it is ready by `ready`.
class ServerProcess {
 public:
  // Throws std::runtime_error, with the log, when the process ends or has
  // not listened (or become `ready`) within `deadline`.
  ServerProcess(const std::vector<std::string>& argv, const std::string& log_path,
                std::chrono::seconds deadline = std::chrono::seconds(30), const std::function<bool()>& ready = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::string log() const;

 private:
  void stop();

  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_path_;
};

struct HttpResponse {
  long status = 0;  // 0: no answer
  std::string body, etag, location, error;
};

// The other device: plain requests through libcurl, one connection kept.
class DavClient {
 public:
  // `login` is "user:password", or empty for none; sent with Digest when
  // `digest`, else Basic.
  DavClient(std::string origin, std::string login, bool digest = false);
  ~DavClient();
  DavClient(const DavClient&) = delete;
  DavClient& operator=(const DavClient&) = delete;

  // `target` is a path on the server or a whole URL; `headers` are lines
  // such as "If-Match: \"x\"".
  HttpResponse request(const std::string& method, const std::string& target, std::string_view body = {},
                       const std::vector<std::string>& headers = {},
                       std::chrono::seconds timeout = std::chrono::seconds(60));
  HttpResponse get(const std::string& target) { return request("GET", target); }
  // A card PUT with If-None-Match: * when `etag` is empty, else If-Match.
  HttpResponse put(const std::string& target, std::string_view card, const std::string& etag = "");
  HttpResponse remove(const std::string& target, const std::string& etag);

 private:
  std::string origin_, login_;
  bool digest_;
  void* curl_;
};

// One resource of a book as the server serves it.
struct StoredCard {
  std::string etag, text;
};

// SabreDav and SabreDavDigest are one server, logged into with Basic and
// with Digest.
enum class ServerKind { Radicale, Xandikos, SabreDav, SabreDavDigest, Davical, Cyrus };
inline constexpr ServerKind AllServers[] = {ServerKind::Radicale, ServerKind::Xandikos, ServerKind::SabreDav,
                                            ServerKind::SabreDavDigest, ServerKind::Davical, ServerKind::Cyrus};
// The servers logged into with Basic (or with no login), as vdirsyncer
// 0.19 needs: it fails at Digest.
inline constexpr ServerKind BasicLoginServers[] = {ServerKind::Radicale, ServerKind::Xandikos, ServerKind::SabreDav,
                                                   ServerKind::Davical, ServerKind::Cyrus};
std::string server_name(ServerKind kind);
inline void PrintTo(ServerKind kind, std::ostream* out) { *out << server_name(kind); }

// A CardDAV server on 127.0.0.1 with its storage and setting in a temporary
// folder, a login (none on Xandikos), and one empty address book:
// - Radicale, with a bcrypt login of cost 5 and no delay;
// - Xandikos;
// - SabreDAV under `php -S`, its CardDAV plugin on an SQLite file;
// - DAViCal under `php -S`, on a PostgreSQL cluster of its own;
// - Cyrus's httpd, its users in a sasldb, the book the one it makes itself.
// Where the machine's user is root, PostgreSQL and Cyrus run as nobody.
class DavServer {
 public:
  explicit DavServer(ServerKind kind);
  ~DavServer();
  DavServer(const DavServer&) = delete;
  DavServer& operator=(const DavServer&) = delete;

  [[nodiscard]] ServerKind kind() const { return kind_; }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(process_->port()); }
  [[nodiscard]] const std::string& book_path() const { return book_path_; }  // "/alice/book/"
  [[nodiscard]] std::string book_url() const { return origin() + book_path_; }
  // A netrc file with the login, for the sync ($NETRC); empty for none.
  [[nodiscard]] const std::string& netrc() const { return netrc_; }
  // "user:password" or empty.
  [[nodiscard]] const std::string& login() const { return login_; }
  [[nodiscard]] const std::string& folder() const { return folder_; }
  // Whether the login is sent with Digest.
  [[nodiscard]] bool digest() const { return kind_ == ServerKind::SabreDavDigest; }
  DavClient& client() { return *client_; }
  // The process that serves HTTP, and with it those it needs.
  [[nodiscard]] pid_t pid() const { return process_->pid(); }
  [[nodiscard]] std::vector<pid_t> pids() const;

  // The ETag of every resource of the book by href, from a sync-collection
  // REPORT (a PROPFIND on SabreDAV 1.8, which has none).
  std::map<std::string, std::string> etags();
  // Every resource of the book by href: the hrefs of etags(), then one
  // addressbook-multiget of them all.
  std::map<std::string, StoredCard> cards();
  // One resource by GET; throws unless the server has it.
  StoredCard card(const std::string& href);
  // A card put at the book's NAME.vcf (new, or replacing `etag`); throws
  // unless the server took it. Its ETag.
  std::string put(const std::string& name, std::string_view card, const std::string& etag = "");
  // Fills the book with these cards, each with a UID: on Radicale one PUT of
  // a text/vcard body that replaces what the book held.
  void load(std::string_view cards);

 private:
  void start_radicale();
  void start_xandikos();
  void start_sabredav();
  void start_davical();
  void start_cyrus();
  void stop();

  ServerKind kind_;
  std::string folder_, netrc_, login_, book_path_;
  std::vector<std::unique_ptr<ServerProcess>> helpers_;  // what process_ needs: stopped after it
  std::unique_ptr<ServerProcess> process_;
  std::unique_ptr<DavClient> client_;
};

// ---- The multistatus of a REPORT or PROPFIND

struct DavEntry {
  std::string href, status, etag, address_data;  // status: the response's or its first propstat's
};
// The responses of a 207 body; throws std::runtime_error when it is not one.
std::vector<DavEntry> parse_multistatus(std::string_view xml);

// ---- Cards

struct CardProperty {
  std::string group;   // "item1", or empty
  std::string name;    // upper case: "TEL"
  std::string params;  // as written, after the name: ";TYPE=CELL"
  std::string value;   // unfolded, escapes kept

  bool operator==(const CardProperty&) const = default;
  auto operator<=>(const CardProperty&) const = default;
};
inline void PrintTo(const CardProperty& p, std::ostream* out) {
  *out << (p.group.empty() ? "" : p.group + ".") << p.name << p.params << ":" << p.value;
}
// The properties of one card (BEGIN and END included), lines unfolded; a
// 2.1 value continued after a trailing backslash keeps its line end.
std::vector<CardProperty> parse_card(std::string_view text);
// Card `i` of a book of many, in the shape a phone writes.
std::string bulk_card(int i);
// The properties named `name` (upper case).
std::vector<CardProperty> properties(const std::vector<CardProperty>& card, std::string_view name);
// The value of the only property named `name`; throws when there is not
// exactly one.
std::string value_of(const std::vector<CardProperty>& card, std::string_view name);
// The card's properties sorted, for a comparison that ignores their order.
std::vector<CardProperty> sorted_properties(std::string_view text);

// ---- Data files

struct StoredRecord {
  std::array<std::string, 7> fields;  // first, last, street, city, state, zip, phone: the bytes before the zero
  std::uint32_t id = 0;
  bool operator==(const StoredRecord&) const = default;
};
inline void PrintTo(const StoredRecord& r, std::ostream* out) {
  for (const std::string& f : r.fields) *out << f << "|";
  *out << r.id;
}
// Indices of StoredRecord::fields.
namespace field {
enum : std::size_t { First, Last, Street, City, State, Zip, Phone };
}
// Every 122-byte record of the file; throws when its size is not a multiple.
std::vector<StoredRecord> read_records(const std::string& path);
// The record's file image with `id` in its last four bytes, little-endian.
std::string record_image(const address& record, std::uint32_t id = 0);
std::string record_image(const StoredRecord& record);
// The records of the file with this last name.
std::vector<StoredRecord> records_named(const std::vector<StoredRecord>& records, std::string_view last);

// ---- vdirsyncer, the other device that keeps the book in a vdir

// vdirsyncer's pair of the server's book and a vdir of .vcf files, both
// in `folder`, its collections discovered.
class Vdirsyncer {
 public:
  Vdirsyncer(const DavServer& server, const std::string& folder);
  // One `vdirsyncer sync`.
  CommandResult sync();
  [[nodiscard]] const std::string& vdir() const { return vdir_; }
  // The vdir's cards by file name.
  [[nodiscard]] std::map<std::string, std::string> files() const;

 private:
  std::string config_, vdir_;
};
