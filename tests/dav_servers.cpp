// The sync tests' servers, their second client, and the readers of what
// the servers and the files hold.
#include "dav_servers.h"
#include "cp437.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "command.h"

namespace {

// A file that cannot be opened reads as empty text, with no error, so a missing file and an empty
// one look alike to the callers.
std::string whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. A failed open leaves the stream in its failed state, so the one
// check at the end catches that as well as a failed write.
void write_whole_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Small writes stay in the stream's buffer, and the destructor would swallow their failure: the
  // flush brings a full disk to light while it can still be thrown.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string make_temporary_folder(const char* what) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("addrlist-" + std::string(what) + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's in place, so the pattern must be a writable string
  // of our own; it then holds the path to return.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

// The port of a TCP socket that `pid` holds listening on a loopback
// address; 0 when it holds none yet.
int listening_port(pid_t pid) {
  // Works in two steps: collects the inodes of the sockets the process holds open, then looks for
  // a listening row with one of them. The table covers the whole network namespace, so without the
  // inodes another process's port could be taken for this one's.
  std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  // With an error code, a process that has already gone yields an empty set and so port 0, where
  // the throwing form would end the wait with an unrelated exception.
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", error)) {
    std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    // A socket's link reads "socket:[12345]", 14 characters: the 8 before the number and the
    // bracket after it go, which leaves 5, "12345".
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table(proc + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // The two queue sizes are one word joined by a colon, and so are the timer's two values, which
    // makes the inode the tenth word. A local address such as "0100007F:1F90" has 13 characters:
    // "7F:" stands at 6 and the port from 9, here hexadecimal 1F90, 8080.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // A loopback address, 127.x.y.z, is written byte-reversed: "0100007F".
    if (state == "0A" && local.size() == 13 && local.substr(6, 3) == "7F:" && inodes.count(inode))
      return std::stoi(local.substr(9), nullptr, 16);
  }
  // Not an error: the constructor of ServerProcess asks again until a port turns up or its time is
  // over.
  return 0;
}

}  // namespace

// ---- ServerProcess

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::string& log_path,
                             std::chrono::seconds deadline, const std::function<bool()>& ready)
    : log_path_(log_path) {
  std::vector<char*> args;  // built before the fork: the child only calls what is safe there
  args.reserve(argv.size() + 1);
  // execv wants pointers to non-const characters but does not write through them. The pointers
  // lead into `argv`, which outlives the fork.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) throw std::runtime_error("cannot make " + log_path);
  // Taken before the fork, so the child can tell whether its parent is still the one that made it.
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    close(log);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // The kernel kills the server when the test dies, even by a crash that runs no destructor. The
    // setting survives the exec but covers only a death that comes after it, hence the check that
    // follows.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the test died before the line above
    // A group of its own: Cyrus's master signals its whole group as it stops.
    setpgid(0, 0);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The copies dup2 makes do not carry close-on-exec, so the three standard streams stay open in
    // the server while `null` and `log` themselves close at the exec.
    dup2(null, STDIN_FILENO);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    // execv does not search PATH, so argv[0] has to be a path, as "/usr/bin/env" is.
    execv(args[0], args.data());
    // Reached only when the exec failed. _exit skips the exit handlers and the stdio buffers the
    // child inherited from the test, which would otherwise run or be written twice.
    _exit(127);
  }
  close(log);
  auto end = std::chrono::steady_clock::now() + deadline;
  // Without `ready`, the wait is for a listening port, which the condition itself stores in port_.
  // With `ready`, no port is looked for and port_ keeps its initial value.
  while (ready ? !ready() : (port_ = listening_port(pid_)) == 0) {
    int status = 0;
    bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
    // The wait above has reaped the process, so its number may go to another one: -1 makes stop()
    // leave it alone.
    if (ended) pid_ = -1;
    if (ended || std::chrono::steady_clock::now() > end) {
      std::string why = ended ? " ended" : " did not listen in time";
      // The destructor does not run for an object whose constructor throws, so a server that is
      // merely late must be ended here. The log is read after that, with the server's last words
      // in it.
      stop();
      throw std::runtime_error(argv[0] + why + "; its log:\n" + whole_file(log_path_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::stop() {
  // Makes a second call harmless, and covers a process that was reaped while the constructor
  // waited for it.
  if (pid_ <= 0) return;
  // Asks first, so the server can put its files in order, and kills after 5 seconds. The wait also
  // reaps the process, which would otherwise stay a zombie.
  kill(pid_, SIGTERM);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid_, SIGKILL);
      // SIGKILL cannot be refused, so this blocking wait ends soon; a signal to the test may
      // interrupt it, and then it starts over.
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child made itself the leader of a group, so the group's number is its pid, and the
  // negative number reaches the members that outlived it.
  kill(-pid_, SIGKILL);  // what it started and left
  pid_ = -1;
}

// Works while the server runs and after it has stopped, since stop() leaves the file in place.
std::string ServerProcess::log() const { return whole_file(log_path_); }

// ---- DavClient

namespace {

// libcurl hands over the body in pieces of its own choosing, so they are appended. A return value
// other than the number of bytes given would make it abort the transfer. The sink must be a
// std::string.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// Keeps the ETag and Location headers of the last response (a redirect's
// come before the final one's).
std::size_t take_header(char* data, std::size_t size, std::size_t count, void* sink) {
  // Called with one header line at a time, its line end included and without a closing zero, so
  // the line is handled as a view with its length.
  auto* response = static_cast<HttpResponse*>(sink);
  std::string_view line(data, size * count);
  // Gives the value of the header `name`, which includes the colon, or nullopt for another header.
  // Case is ignored, as HTTP asks. From `ETag: "a1"` and its line end comes `"a1"`: the quotes
  // stay, for they are part of the tag that If-Match sends back.
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    // The length is checked first, so the comparison cannot read past a line shorter than the
    // name.
    if (line.size() <= name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0) return std::nullopt;
    std::string_view rest = line.substr(name.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
    return std::string(rest);
  };
  // A status line opens a new response. One request can bring several, such as the 401 that starts
  // a digest login, and the ETag of an earlier one must not pass for that of the last.
  if (line.starts_with("HTTP/")) response->etag.clear();
  if (auto etag = value("ETag:")) response->etag = *etag;
  if (auto location = value("Location:")) response->location = *location;
  return size * count;
}

}  // namespace

// `login` is "user:password", or empty for requests without credentials; `digest` then has no
// effect.
DavClient::DavClient(std::string origin, std::string login, bool digest)
    : origin_(std::move(origin)), login_(std::move(login)), digest_(digest), curl_(curl_easy_init()) {
  if (!curl_) throw std::runtime_error("curl_easy_init failed");
}

DavClient::~DavClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

// A failure of the transfer does not throw: it comes back as text in `error`, and a caller learns
// of it because the status is not the one it wanted. An HTTP error such as 404 is a normal result
// with its status set.
HttpResponse DavClient::request(const std::string& method, const std::string& target, std::string_view body,
                                const std::vector<std::string>& headers, std::chrono::seconds timeout) {
  CURL* curl = static_cast<CURL*>(curl_);
  // The options of the last request go too, among them the body and the pointers to its response,
  // so whatever this request needs must be set below.
  curl_easy_reset(curl);  // the connection stays
  HttpResponse response;
  // A target that starts with "http" is taken as a full URL, as a Location header may give one;
  // another is a path on the server and goes after the origin.
  std::string url = target.starts_with("http") ? target : origin_ + target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would reach the whole test process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  // Changes just the word in the request line, not how libcurl handles the exchange. That is why
  // HEAD needs its own option next: without it libcurl would wait for a body that does not come.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!body.empty() || method == "PUT") {
    // libcurl keeps this pointer without copying the bytes, so `body` must live until the transfer
    // ends, as the caller's view does. The size goes along because a view has no closing zero. The
    // option would make the request a POST; the custom method replaces that word.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (!login_.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERPWD, login_.c_str());
    // The method is fixed in advance: with basic the credentials go out in the first request, with
    // digest libcurl first needs the server's challenge.
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, digest_ ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
  }
  // A header with nothing after its colon tells libcurl to leave it out. Otherwise it may announce
  // a larger body with "Expect: 100-continue" and pause for an answer before sending it.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, take_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  CURLcode code = curl_easy_perform(curl);
  // libcurl does not copy the list, so it can be freed only once the transfer is over, and before
  // the early return so that a failure does not leak it.
  curl_slist_free_all(list);
  if (code != CURLE_OK) {
    response.error = curl_easy_strerror(code);
    return response;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

// An empty `etag` means create: the server must refuse with 412 when the card exists. With an ETag
// the PUT replaces that version alone, and is refused when somebody changed the card in between.
HttpResponse DavClient::put(const std::string& target, std::string_view card, const std::string& etag) {
  std::string condition = etag.empty() ? "If-None-Match: *" : "If-Match: " + etag;
  return request("PUT", target, card, {"Content-Type: text/vcard; charset=utf-8", condition});
}

// Deletes just the version the caller knows; a card changed since then stays, and the answer is
// 412.
HttpResponse DavClient::remove(const std::string& target, const std::string& etag) {
  return request("DELETE", target, {}, {"If-Match: " + etag});
}

// ---- DavServer

std::string server_name(ServerKind kind) {
  // Without a default case, a compiler can warn when a kind added to the enum has no name here.
  // The return at the end serves a value outside the enum.
  switch (kind) {
    case ServerKind::Radicale: return "Radicale";
    case ServerKind::Xandikos: return "Xandikos";
    case ServerKind::SabreDav: return "SabreDAV";
    case ServerKind::SabreDavDigest: return "SabreDAVDigest";
    case ServerKind::Davical: return "DAViCal";
    case ServerKind::Cyrus: return "Cyrus";
  }
  return "?";
}

namespace {

// An extended MKCOL: a plain one would make an ordinary collection. The resource type has to name
// both the collection and the address book.
constexpr std::string_view MakeBook =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:mkcol xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop>"
    "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype><D:displayname>Contacts</D:displayname>"
    "</D:prop></D:set></D:mkcol>\n";

// Radicale builds a cache for each kind of listing at its first; the one
// the sync makes is a sync-collection, which every server but SabreDAV 1.8
// answers.
constexpr std::string_view SyncBook =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:sync-collection xmlns:D=\"DAV:\"><D:sync-token/><D:sync-level>1</D:sync-level>"
    "<D:prop><D:getetag/></D:prop></D:sync-collection>\n";
// The listing that etags() asks of SabreDAV in place of the sync-collection report.
constexpr std::string_view FindBook =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/></D:prop></D:propfind>\n";

const std::string XmlBody = "Content-Type: application/xml; charset=utf-8";
// These go unescaped into URLs, SQL, configuration files and the netrc, and the login is split at
// its first colon. New values must therefore hold no quotes, blanks or colons.
const std::string User = "alice", Password = "correct-horse-battery-staple";
const std::string ServersDir = std::string(ADDRLIST_SOURCE_DIR) + "/tests/servers";

bool root() { return geteuid() == 0; }

// The start of a command line that runs the rest as nobody where the test
// runs as root (PostgreSQL and Cyrus refuse root or drop it, and a process
// that changes its user loses the signal it was to get when the test dies:
// setpriv sets it again).
std::vector<std::string> as_server_user(std::vector<std::string> argv) {
  // setpriv replaces itself with the rest of the command, so the pid that ServerProcess holds is
  // the server's own and its signals reach it.
  if (root())
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                               "--pdeathsig", "KILL"});
  return argv;
}

// Gives `path` and what is in it to nobody, where the test runs as root.
void give_to_server_user(const std::string& path) {
  // Covers what is there at the time of the call; a file the test writes later belongs to root
  // again. So it has to come after the files the server must own, and before the server starts.
  if (!root()) return;
  if (chown(path.c_str(), Nobody, NoGroup) != 0) throw std::runtime_error("cannot give " + path + " to nobody");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
    if (lchown(entry.path().c_str(), Nobody, NoGroup) != 0)
      throw std::runtime_error("cannot give " + entry.path().string() + " to nobody");
}

// For the steps of a setup that cannot go on without them. `argv` needs at least two entries,
// because the message names the program and its first argument.
void must_run(const std::vector<std::string>& argv, std::chrono::seconds limit = std::chrono::seconds(120)) {
  CommandResult done = run_command(argv, limit);
  if (done.status != 0) throw std::runtime_error(argv.front() + " " + argv.at(1) + " failed: " + done.out + done.err);
}

// The newest PostgreSQL's programs.
std::string postgresql_bin() {
  std::string newest;
  // Where the folder does not exist the loop simply runs zero times, and the exception below says
  // what is missing.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
    std::string bin = entry.path().string() + "/bin";
    if (std::filesystem::exists(bin + "/initdb") && (newest.empty() || std::stoi(entry.path().filename().string()) >
                                                                            std::stoi(newest.substr(19))))
      newest = bin;
  }
  if (newest.empty()) throw std::runtime_error("no PostgreSQL in /usr/lib/postgresql");
  return newest;
}

}  // namespace

// Each start function writes the netrc, sets book_path_ and, where there is a login, login_, and
// leaves a running server in process_. The book is made after that, so a finished object has one
// to work with.
DavServer::DavServer(ServerKind kind) : kind_(kind), folder_(make_temporary_folder("dav")) {
  netrc_ = folder_ + "/netrc";
  try {
    switch (kind) {
      case ServerKind::Radicale: start_radicale(); break;
      case ServerKind::Xandikos: start_xandikos(); break;
      case ServerKind::SabreDav:
      case ServerKind::SabreDavDigest: start_sabredav(); break;
      case ServerKind::Davical: start_davical(); break;
      case ServerKind::Cyrus: start_cyrus(); break;
    }
    // Has to come after the start function, which sets login_.
    if (!client_) client_ = std::make_unique<DavClient>(origin(), login_, digest());
    // Cyrus has made its book by itself. The others get theirs here, and 201 is the one answer
    // that says it is new.
    if (kind != ServerKind::Cyrus) {
      HttpResponse made = client_->request("MKCOL", book_path_, MakeBook, {XmlBody});
      if (made.status != 201)
        throw std::runtime_error("MKCOL answered " + std::to_string(made.status) + made.error + ": " + made.body +
                                 "\nthe server's log:\n" + process_->log());
    }
  } catch (...) {
    // The destructor does not run when the constructor throws. The members would still end their
    // processes, but the temporary folder would stay behind.
    stop();
    throw;
  }
}

void DavServer::start_radicale() {
  // Bcrypt at cost 5 keeps each password check short. The file must be of the kind that
  // htpasswd_encryption names in the configuration below.
  CommandResult made = run_command({"htpasswd", "-B", "-C", "5", "-b", "-c", folder_ + "/users", User, Password});
  if (made.status != 0) throw std::runtime_error("htpasswd failed: " + made.err);
  // Port 0 lets the kernel pick a free port, so several tests can run side by side; ServerProcess
  // finds out which one it was.
  write_whole_file(folder_ + "/config",
                   "[server]\nhosts = 127.0.0.1:0\n"
                   "[auth]\ntype = htpasswd\nhtpasswd_filename = " + folder_ + "/users\n"
                   "htpasswd_encryption = bcrypt\ndelay = 0\n"
                   "[storage]\nfilesystem_folder = " + folder_ + "/collections\n"
                   "[web]\ntype = none\n[logging]\nlevel = warning\n");
  write_whole_file(netrc_, "machine 127.0.0.1 login " + User + " password " + Password + "\n");
  login_ = User + ":" + Password;
  book_path_ = "/" + User + "/book/";
  process_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"/usr/bin/python3", "-m", "radicale", "-C", folder_ + "/config"}, folder_ + "/log");
}

void DavServer::start_xandikos() {
  write_whole_file(netrc_, "");  // no login, whatever ~/.netrc holds
  // login_ stays empty here, so the client sends no credentials. The path also serves load(),
  // which looks for the book's files under the store by it.
  book_path_ = "/user/contacts/book/";
  process_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"/usr/bin/xandikos", "-d", folder_ + "/store", "--autocreate", "-l", "127.0.0.1", "-p",
                               "0"},
      folder_ + "/log");
}

// Serves both SabreDAV kinds, which differ in the SABRE_AUTH value alone. The settings go to the
// PHP script through the environment; env replaces itself with php, so the pid stays that of the
// server.
void DavServer::start_sabredav() {
  write_whole_file(netrc_, "machine 127.0.0.1 login " + User + " password " + Password + "\n");
  login_ = User + ":" + Password;
  book_path_ = "/addressbooks/" + User + "/book/";
  process_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"/usr/bin/env", "SABRE_DB=" + folder_ + "/dav.sqlite",
                               std::string("SABRE_AUTH=") + (digest() ? "digest" : "basic"), "SABRE_USER=" + User,
                               "SABRE_PASSWORD=" + Password, "/usr/bin/php", "-S", "127.0.0.1:0", "-t", folder_,
                               ServersDir + "/sabredav.php"},
      folder_ + "/log");
}

void DavServer::start_davical() {
  // The cluster, its socket only in the folder, and DAViCal's database as
  // its own script makes it.
  const std::string bin = postgresql_bin(), cluster = folder_ + "/pg";
  // mkdtemp made the folder for its owner alone, so without this initdb, running as nobody, could
  // not create the cluster in it.
  give_to_server_user(folder_);
  // The cluster lives no longer than the test, so syncing it to disk would only cost time; the
  // settings given to postgres below follow the same thought.
  must_run(as_server_user({bin + "/initdb", "-D", cluster, "-U", "postgres", "-A", "trust", "-E", "UTF8",
                           "--no-locale", "--no-sync"}));
  // PostgreSQL gets no TCP address here, so a wait for a port would run out. It writes its state
  // into postmaster.pid instead, where a line starting with "ready" means that it takes
  // connections. A file not there yet reads as not ready.
  auto ready = [cluster] {
    std::ifstream pid(cluster + "/postmaster.pid");
    std::string line;
    while (std::getline(pid, line))
      if (line.starts_with("ready")) return true;
    return false;
  };
  // Kept among the helpers, which stop() ends after the web server, so that PHP does not lose its
  // database while it still runs.
  helpers_.push_back(std::make_unique<ServerProcess>(
      as_server_user({bin + "/postgres", "-D", cluster, "-k", folder_, "-c", "listen_addresses=", "-c", "fsync=off",
                      "-c", "full_page_writes=off", "-c", "synchronous_commit=off"}),
      folder_ + "/pg.log", std::chrono::seconds(30), ready));
  // A PGHOST that is a path makes PostgreSQL's clients use the socket in that folder, so they
  // cannot reach another database on the machine.
  const std::vector<std::string> pg = {"/usr/bin/env", "PGHOST=" + folder_, "PGUSER=postgres", "TMPDIR=" + folder_};
  auto with_pg = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), pg.begin(), pg.end());
    return argv;
  };
  must_run(with_pg({"/usr/share/davical/dba/create-database.sh", "davical", Password}));
  // ON_ERROR_STOP makes psql report a failed statement in its exit status, without which must_run
  // would take it for a success. The two asterisks mark the password as plain text for DAViCal.
  // The principal takes its user_no from the row inserted just before.
  must_run(with_pg({bin + "/psql", "-qXAt", "-v", "ON_ERROR_STOP=1", "davical", "-c",
                    "INSERT INTO usr (active, email_ok, updated, username, password, fullname, email) VALUES (TRUE, "
                    "current_date, current_date, '" + User + "', '**" + Password + "', 'Alice', '" + User +
                        "@127.0.0.1');"
                    "INSERT INTO principal (type_id, user_no, displayname, default_privileges) SELECT 1, user_no, "
                    "'Alice', 0::BIT(24) FROM usr WHERE username = '" + User + "';"}));
  const std::string config = folder_ + "/davical-conf.php";
  // The empty default_collections keeps DAViCal from making books of its own, so the one the
  // constructor makes is the user's only one. The host is again the folder of the socket.
  write_whole_file(config, "<?php\n$_SERVER['SERVER_NAME'] = '127.0.0.1';\n$c->domain_name = '127.0.0.1';\n"
                           "$c->pg_connect[] = 'host=" + folder_ + " dbname=davical user=davical_app';\n"
                           "$c->default_collections = array();\n");
  write_whole_file(netrc_, "machine 127.0.0.1 login " + User + " password " + Password + "\n");
  login_ = User + ":" + Password;
  book_path_ = "/caldav.php/" + User + "/book/";
  process_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"/usr/bin/env", "ADDRLIST_DAVICAL_CONFIG=" + config, "/usr/bin/php", "-S",
                               "127.0.0.1:0", ServersDir + "/davical.php"},
      folder_ + "/log");
}

void DavServer::start_cyrus() {
  // Only the HTTP service listens on TCP; IMAP, on a socket in the folder,
  // is there to make the user's mailbox, which a first login does. A
  // service idle for 2 s ends: one left when the master was killed ends too.
  const std::string conf = folder_ + "/imapd.conf";
  // The configuration below names these folders, and they must exist before the change of owner
  // further down, so that the server can write in them.
  for (const char* dir : {"/conf", "/spool", "/run/proc", "/run/lock"}) std::filesystem::create_directories(folder_ + dir);
  // cyrus_user has to be the user the master really runs as: nobody where the test is root, else
  // the user of the test.
  write_whole_file(conf, "configdirectory: " + folder_ + "/conf\ndefaultpartition: default\n"
                         "partition-default: " + folder_ + "/spool\n"
                         "proc_path: " + folder_ + "/run/proc\nmboxname_lockpath: " + folder_ + "/run/lock\n"
                         "lmtpsocket: " + folder_ + "/run/lmtp\nidlesocket: " + folder_ + "/run/idle\n"
                         "notifysocket: " + folder_ + "/run/notify\n"
                         "cyrus_user: " + (root() ? std::string("nobody") : getpwuid(geteuid())->pw_name) +
                         "\nsasl_pwcheck_method: auxprop\nsasl_auxprop_plugin: sasldb\n"
                         "sasl_sasldb_path: " + folder_ + "/sasldb2\nsasl_mech_list: PLAIN\nallowplaintext: yes\n"
                         "autocreate_quota: 0\nhttpmodules: carddav\nhttpallowcompress: no\n");
  // With prefork=0 a service process starts at the first connection. The master itself holds the
  // listening sockets, so the port is found under its pid before an httpd exists.
  write_whole_file(folder_ + "/cyrus.conf", "START {\n}\nSERVICES {\n"
                                            "  http cmd=\"httpd -C " + conf + " -T 2\" listen=\"127.0.0.1:0\" prefork=0\n"
                                            "  imap cmd=\"imapd -C " + conf + " -T 2\" listen=\"" + folder_ +
                                                "/run/imap\" prefork=0\n}\nEVENTS {\n}\n");
  // saslpasswd2 -p reads the password from standard input. The shell gets the values as $1 to $3,
  // "sh" being its $0, so nothing in them is taken for shell syntax.
  must_run({"/bin/sh", "-c", "printf '%s' \"$1\" | saslpasswd2 -f \"$2\" -p -c \"$3\"", "sh", Password,
            folder_ + "/sasldb2", User});
  // After the last file the server reads has been written, the password database included: the
  // master runs as nobody and needs them as its own.
  give_to_server_user(folder_);
  process_ = std::make_unique<ServerProcess>(
      as_server_user({"/usr/lib/cyrus/bin/master", "-C", conf, "-M", folder_ + "/cyrus.conf", "-D", "-p",
                      folder_ + "/run/master.pid"}),
      folder_ + "/log");
  write_whole_file(netrc_, "machine 127.0.0.1 login " + User + " password " + Password + "\n");
  login_ = User + ":" + Password;
  // A handle of its own, since DavClient speaks HTTP to the server's origin. The host in the URL
  // is just a name here: the connection goes to the socket.
  CURL* imap = curl_easy_init();
  if (!imap) throw std::runtime_error("curl_easy_init failed");
  std::string listed;
  curl_easy_setopt(imap, CURLOPT_URL, "imap://127.0.0.1/");
  curl_easy_setopt(imap, CURLOPT_UNIX_SOCKET_PATH, (folder_ + "/run/imap").c_str());
  curl_easy_setopt(imap, CURLOPT_USERPWD, login_.c_str());
  curl_easy_setopt(imap, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(imap, CURLOPT_WRITEFUNCTION, append_body);
  // The login is followed by a list of the mailboxes, which libcurl would print to standard
  // output; it is collected and dropped.
  curl_easy_setopt(imap, CURLOPT_WRITEDATA, &listed);
  CURLcode logged_in = curl_easy_perform(imap);
  // The handle goes before the result is looked at, so the exception below does not leak it.
  curl_easy_cleanup(imap);
  if (logged_in != CURLE_OK)
    throw std::runtime_error(std::string("the IMAP login to Cyrus failed: ") + curl_easy_strerror(logged_in));
  // Cyrus makes the book "Default" at the user's first request.
  book_path_ = "/dav/addressbooks/user/" + User + "/Default/";
}

void DavServer::stop() {
  // The order matters: the client's connection first, then the server, then the helpers it depends
  // on, the last started first, and the folder when no process should be writing in it. A second
  // call finds nothing left to do.
  client_.reset();
  process_.reset();
  while (!helpers_.empty()) helpers_.pop_back();
  // A folder that cannot be removed must not throw, since this runs in the destructor and while
  // another exception is on its way.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

DavServer::~DavServer() { stop(); }

// The server's own pid comes first, the helpers' after it in the order they started.
std::vector<pid_t> DavServer::pids() const {
  std::vector<pid_t> pids = {process_->pid()};
  for (const auto& helper : helpers_) pids.push_back(helper->pid());
  return pids;
}

std::map<std::string, std::string> DavServer::etags() {
  bool sabre = kind_ == ServerKind::SabreDav || kind_ == ServerKind::SabreDavDigest;
  // PROPFIND needs depth 1 to reach the cards in the book. The report goes to the book itself with
  // depth 0 and asks for its members with sync-level 1. The long limit leaves room for the first
  // listing of a large book.
  HttpResponse listed =
      sabre ? client_->request("PROPFIND", book_path_, FindBook, {XmlBody, "Depth: 1"}, std::chrono::seconds(1200))
            : client_->request("REPORT", book_path_, SyncBook, {XmlBody, "Depth: 0"}, std::chrono::seconds(1200));
  if (listed.status != 207)
    throw std::runtime_error("the listing answered " + std::to_string(listed.status) + listed.error);
  std::map<std::string, std::string> etags;
  // The listing with depth 1 names the book too, and that is no card. Neither is an entry without
  // an ETag. The keys are the paths as the server writes them.
  for (const DavEntry& entry : parse_multistatus(listed.body))
    if (entry.href != book_path_ && !entry.etag.empty()) etags[entry.href] = entry.etag;
  return etags;
}

std::map<std::string, StoredCard> DavServer::cards() {
  std::string multiget =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<C:addressbook-multiget xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
      "<D:prop><D:getetag/><C:address-data/></D:prop>";
  // Asks for the listing first and then for those cards in one request, which is far quicker for a
  // large book than a GET for each.
  std::map<std::string, std::string> listed = etags();
  for (const auto& [href, etag] : listed) multiget += "<D:href>" + href + "</D:href>";
  multiget += "</C:addressbook-multiget>\n";
  std::map<std::string, StoredCard> cards;
  // A multiget has to name at least one card, so an empty book is answered without asking.
  if (listed.empty()) return cards;
  HttpResponse got = client_->request("REPORT", book_path_, multiget, {XmlBody, "Depth: 1"}, std::chrono::seconds(1200));
  if (got.status != 207)
    throw std::runtime_error("addressbook-multiget answered " + std::to_string(got.status) + got.error);
  for (DavEntry& entry : parse_multistatus(got.body)) {
    // A status reads like "HTTP/1.1 200 OK"; the blanks around the number keep 200 from matching
    // inside other text. A card that vanished between the two requests ends up here too.
    if (entry.status.find(" 200 ") == std::string::npos || entry.address_data.empty())
      throw std::runtime_error("addressbook-multiget gave no card for " + entry.href + ": " + entry.status);
    cards[entry.href] = {entry.etag, std::move(entry.address_data)};
  }
  // A server may leave a card out of its answer without a word, and a test would then compare too
  // few. The map holds a path once, so a card sent twice does not make up for one left out.
  if (cards.size() != listed.size()) throw std::runtime_error("addressbook-multiget left cards out");
  return cards;
}

StoredCard DavServer::card(const std::string& href) {
  HttpResponse got = client_->get(href);
  if (got.status != 200) throw std::runtime_error("GET of " + href + " answered " + std::to_string(got.status) + got.error);
  return {got.etag, got.body};
}

std::string DavServer::put(const std::string& name, std::string_view card, const std::string& etag) {
  // `name` is the file name without its extension; the ETag returned belongs to the card as now
  // stored and can go into the next put.
  std::string href = book_path_ + name + ".vcf";
  HttpResponse put = client_->put(href, card, etag);
  // 201 says that the card is new, 204 that it replaced one. A failed condition, 412, throws like
  // any other answer.
  if (put.status != 201 && put.status != 204)
    throw std::runtime_error("PUT of " + name + " answered " + std::to_string(put.status) + put.error + ": " + put.body);
  // DAViCal gives no ETag for a card it changed (it adds a REV).
  return put.etag.empty() ? this->card(href).etag : put.etag;
}

void DavServer::load(std::string_view cards) {
  if (kind_ == ServerKind::Radicale) {
    // Radicale takes the whole book as the body of one PUT to the book's path, so the cards need
    // not be split.
    HttpResponse put = client_->request("PUT", book_path_, cards, {"Content-Type: text/vcard; charset=utf-8"},
                                        std::chrono::seconds(900));
    if (put.status != 201 && put.status != 204)
      throw std::runtime_error("PUT of the book answered " + std::to_string(put.status) + put.error + ": " + put.body);
    return;
  }
  // The views point into `cards`, so nothing is copied and the caller's text must last until the
  // end of load().
  std::vector<std::pair<std::string, std::string_view>> named;  // by UID
  // One turn cuts out one card, from the end of the last one through the line end after its
  // END:VCARD. A last line without a line end still counts; text after the last END:VCARD is
  // dropped.
  for (std::size_t at = 0; at < cards.size();) {
    std::size_t end = cards.find("END:VCARD", at);
    if (end == std::string_view::npos) break;
    std::size_t newline = cards.find('\n', end);
    end = newline == std::string_view::npos ? cards.size() : newline + 1;
    std::string_view card = cards.substr(at, end - at);
    // The line end in front makes sure that UID starts a line and is not the tail of some other
    // text. It counts in the 5 characters skipped below.
    std::size_t uid = card.find("\nUID:");
    if (uid == std::string_view::npos) throw std::runtime_error("a card to load without a UID");
    uid += 5;
    // From "UID:bulk-00007" comes the name "bulk-00007" and so the file bulk-00007.vcf. The UID
    // becomes part of a path or URL as it stands, so it must be fit for a file name.
    named.emplace_back(card.substr(uid, card.find_first_of("\r\n", uid) - uid), card);
    at = end;
  }
  if (kind_ != ServerKind::Xandikos) {
    for (const auto& [name, card] : named) put(name, card);
    return;
  }
  // Xandikos takes no PUT of a whole book and commits each card's PUT to
  // git (about 75 ms a card); it serves the book's folder from its git index,
  // so the cards go in as files with one commit.
  std::string book = folder_ + "/store" + book_path_;
  // book_path_ starts and ends with a slash, so the parts join without one:
  // folder_/store/user/contacts/book/bulk-00007.vcf.
  for (const auto& [name, card] : named) write_whole_file(book + name + ".vcf", card);
  // git refuses to commit without a name and an address, and the machine may have none set, so
  // both come with the command.
  for (std::vector<std::string> git : {std::vector<std::string>{"add", "-A"},
                                       {"-c", "user.name=test", "-c", "user.email=test@127.0.0.1", "commit", "-q",
                                        "-m", "load the book"}}) {
    git.insert(git.begin(), {"git", "-C", book});
    CommandResult done = run_command(git, std::chrono::seconds(300));
    if (done.status != 0) throw std::runtime_error("git failed: " + done.err);
  }
}

// ---- The multistatus

namespace {

// `text` with the five named entities and character references undone.
std::string xml_text(std::string_view text) {
  // Goes through the text once and does not look again at what it produced: "&amp;lt;" becomes
  // "&lt;", not "<".
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An ampersand with no semicolon anywhere after it is kept as a plain character.
    std::size_t semicolon = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (semicolon == std::string_view::npos) {
      plain += text[i];
      continue;
    }
    std::string_view name = text.substr(i + 1, semicolon - i - 1);
    if (name.starts_with("#")) {
      // "&#65;" and "&#x41;" both give 65, "A": the x moves the digits one further and changes the
      // base. A reference without digits makes stoul throw.
      bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      unsigned long code = std::stoul(std::string(name.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10);
      append_utf8(plain, static_cast<char32_t>(code));
    } else {
      static const std::map<std::string_view, char> named = {
          {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
      auto found = named.find(name);
      if (found == named.end()) throw std::runtime_error("unknown entity &" + std::string(name) + ";");
      plain += found->second;
    }
    // The loop's own step then moves past the semicolon.
    i = semicolon;
  }
  return plain;
}

std::string_view local_name(std::string_view tag) {
  // The attributes are cut off before the colon is looked for, since they may hold one themselves:
  // `D:multistatus xmlns:D="DAV:"` gives "multistatus". Servers choose their own prefixes, so
  // names are compared without them.
  std::size_t end = tag.find_first_of(" \t\r\n/");
  tag = tag.substr(0, end);
  std::size_t colon = tag.find(':');
  return colon == std::string_view::npos ? tag : tag.substr(colon + 1);
}

}  // namespace

// Walks the text once, with the open elements on a stack and the text since the last start tag in
// `text`. A start tag "response" adds an entry, and end tags fill the newest one. Broken nesting
// or a cut answer throws, so a short reply is not taken for a small book.
std::vector<DavEntry> parse_multistatus(std::string_view xml) {
  std::vector<DavEntry> entries;
  std::vector<std::string> open;  // local names from the root
  std::string text;
  bool seen_root = false;
  std::size_t at = 0;
  while (at < xml.size()) {
    if (xml[at] != '<') {
      // Text without a further "<" runs to the end: find then gives npos, which the minimum turns
      // into the size.
      std::size_t next = std::min(xml.find('<', at), xml.size());
      text += xml_text(xml.substr(at, next - at));
      at = next;
      continue;
    }
    std::string_view rest = xml.substr(at);
    if (rest.starts_with("<![CDATA[")) {
      std::size_t end = rest.find("]]>");
      if (end == std::string_view::npos) throw std::runtime_error("CDATA without its end");
      // CDATA is taken as it is, without undoing entities, and joins the text around it, so a card
      // may come partly in either form.
      text += rest.substr(9, end - 9);
      at += end + 3;
      continue;
    }
    std::string_view closer = rest.starts_with("<?") ? "?>" : rest.starts_with("<!--") ? "-->" : ">";
    // Comments also start with "<!" but have their own closer. Refusing a DOCTYPE means that no
    // entities beyond the five that xml_text knows can be declared.
    if (rest.starts_with("<!") && closer == ">") throw std::runtime_error("a DOCTYPE in the multistatus");
    std::size_t end = rest.find(closer);
    if (end == std::string_view::npos) throw std::runtime_error("a tag without its end");
    at += end + closer.size();
    // Declarations and comments leave `text` and the stack alone, so a comment in the middle of a
    // value does not cut it.
    if (closer != ">") continue;
    std::string_view tag = rest.substr(1, end - 1);
    if (tag.starts_with("/")) {
      if (open.empty() || open.back() != local_name(tag.substr(1))) throw std::runtime_error("tags out of order");
      // The closing element is still on the stack, so its parent is the one below the top; the
      // root has none. Both views are into the stack and must be used before pop_back.
      std::string_view parent = open.size() > 1 ? std::string_view(open[open.size() - 2]) : "";
      std::string_view name = open.back();
      if (!entries.empty()) {
        DavEntry& entry = entries.back();
        // A property's value may hold an href of its own, for example that of a principal. The
        // parent tells the entry's path from those.
        if (name == "href" && parent == "response") entry.href = text;
        // A response can hold several statuses, one for the properties found and another for those
        // missing; the first one stays.
        if (name == "status" && entry.status.empty()) entry.status = text;
        if (name == "getetag") entry.etag = text;
        if (name == "address-data") entry.address_data = text;
      }
      open.pop_back();
      continue;
    }
    if (!seen_root && local_name(tag) != "multistatus") throw std::runtime_error("not a multistatus");
    seen_root = true;
    // From here `text` belongs to the new element. An outer element that closes later still sees
    // its last child's text, which does no harm because the fields read above are leaves.
    text.clear();
    // One open element means that this is a direct child of the root.
    if (local_name(tag) == "response" && open.size() == 1) entries.emplace_back();
    // An element closed in its own tag has no end tag to come, so it does not go on the stack. An
    // empty getetag thus leaves the entry's ETag empty.
    if (!tag.ends_with("/")) open.emplace_back(local_name(tag));
  }
  // An empty body has no root and fails here as well, as does one that stops between two tags.
  if (!seen_root || !open.empty()) throw std::runtime_error("a multistatus without its end");
  return entries;
}

// ---- Cards

std::string bulk_card(int i) {
  static const char* const given[] = {"Ann", "Bob", "Chen", "Dara", "Emil", "Fay", "Goran", "Hana", "Ivo", "Jun"};
  char number[12];
  std::snprintf(number, sizeof number, "%05d", i);
  std::string family = std::string("Family") + number, first = given[i % 10];
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.4.1//EN\r\nN:" + family + ";" + first +
         ";;;\r\nFN:" + first + " " + family + "\r\nTEL;type=CELL;type=VOICE;type=pref:555 " + number +
         "\r\nTEL;type=WORK:555 9" + number + "\r\nEMAIL;type=INTERNET:" + first + number +
         "@example.org\r\nADR;type=HOME:;;" + std::to_string(i) + " Main Street;Springfield;IL;62704;USA\r\n"
         "UID:bulk-" + number + "\r\nEND:VCARD\r\n";
}

namespace {

// Whether the parameters of `line` say its value is quoted-printable.
bool quoted_printable(std::string head) {
  // Looks only at what stands before the first colon, so the words in a value do not count. Upper
  // case makes the comparison work however the parameter is written.
  head = head.substr(0, head.find(':'));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
  return head.find("QUOTED-PRINTABLE") != std::string::npos;
}

// Whether `next` goes on with the value of `line`: after a 2.1 backslash, or
// after a soft line break of quoted-printable.
bool continued(const std::string& line, std::string_view next) {
  // The colon test keeps a value that merely ends in a backslash from swallowing the property
  // after it. An equals sign at the end counts only with quoted-printable, because base64 ends
  // that way too.
  return (line.ends_with('\\') && next.find(':') == std::string_view::npos) ||
         (line.ends_with('=') && quoted_printable(line));
}

}  // namespace

// First joins the physical lines into logical ones, then splits each of those into its parts.
// Values stay encoded and escaped as written, so a test can check the exact form.
std::vector<CardProperty> parse_card(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with("\r")) line.remove_suffix(1);
    // A folded line loses its line end and one blank: "NOTE:ab" followed by " c" becomes
    // "NOTE:abc". The other continuations below keep their break, as part of the value. Empty
    // lines elsewhere are dropped.
    if (!lines.empty() && !line.empty() && (line.front() == ' ' || line.front() == '\t'))
      lines.back() += line.substr(1);
    else if (!lines.empty() && continued(lines.back(), line))
      (lines.back() += "\r\n") += line;
    else if (!line.empty())
      lines.emplace_back(line);
    at = end + 1;
  }
  std::vector<CardProperty> card;
  for (const std::string& line : lines) {
    // A parameter in double quotes may hold a colon: in `TEL;X="a:b":555` the value begins after
    // the second one.
    bool quoted = false;
    std::size_t colon = 0;
    while (colon < line.size() && (quoted || line[colon] != ':')) {
      if (line[colon] == '"') quoted = !quoted;
      ++colon;
    }
    if (colon == line.size()) throw std::runtime_error("a card line without a colon: " + line);
    std::string head = line.substr(0, colon);
    // "item1.TEL;type=CELL:555" gives the group "item1", the name "TEL", the parameters
    // ";type=CELL" with their semicolon, and the value "555". Without a semicolon the parameters
    // are empty.
    std::size_t semicolon = std::min(head.find(';'), head.size());
    CardProperty property;
    property.params = head.substr(semicolon);
    std::string name = head.substr(0, semicolon);
    std::size_t dot = name.find('.');
    if (dot != std::string::npos) {
      property.group = name.substr(0, dot);
      name.erase(0, dot + 1);
    }
    // Names match in either case, so they are kept in upper case for the lookups by name. The
    // group and the parameters stay as written.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    property.name = name;
    property.value = line.substr(colon + 1);
    card.push_back(std::move(property));
  }
  return card;
}

// `name` must be in upper case, as parse_card stores it. The order of the card is kept, and no
// match gives an empty list.
std::vector<CardProperty> properties(const std::vector<CardProperty>& card, std::string_view name) {
  std::vector<CardProperty> found;
  std::copy_if(card.begin(), card.end(), std::back_inserter(found),
               [&](const CardProperty& property) { return property.name == name; });
  return found;
}

std::string value_of(const std::vector<CardProperty>& card, std::string_view name) {
  std::vector<CardProperty> found = properties(card, name);
  // A property that is missing and one that occurs twice both throw, so a test cannot pass on the
  // first of two values by chance.
  if (found.size() != 1)
    throw std::runtime_error(std::to_string(found.size()) + " properties " + std::string(name) + " in the card");
  return found.front().value;
}

// Lets two cards be compared when a server or a client has put their properties in another order.
std::vector<CardProperty> sorted_properties(std::string_view text) {
  std::vector<CardProperty> card = parse_card(text);
  std::sort(card.begin(), card.end());
  return card;
}

// ---- Data files

namespace {

// The widths of the text fields add up to 118; with the 4 bytes of the id after them a record has
// 122.
constexpr std::array<std::size_t, 7> FieldWidths = {15, 15, 40, 20, 3, 10, 15};
constexpr std::size_t RecordBytes = 122;

}  // namespace

std::vector<StoredRecord> read_records(const std::string& path) {
  std::string bytes = whole_file(path);
  // Catches a file cut in the middle of a record. An empty or missing file passes and gives no
  // records.
  if (bytes.size() % RecordBytes) throw std::runtime_error(path + " is not whole records");
  std::vector<StoredRecord> records;
  for (std::size_t at = 0; at < bytes.size(); at += RecordBytes) {
    StoredRecord record;
    std::size_t offset = at;
    for (std::size_t field = 0; field < FieldWidths.size(); ++field) {
      std::string_view text(bytes.data() + offset, FieldWidths[field]);
      // The text ends at the first zero byte, and what follows it in the field is ignored. A field
      // filled to its width has no zero byte and is taken whole.
      record.fields[field] = std::string(text.substr(0, text.find('\0')));
      offset += FieldWidths[field];
    }
    // The id is stored with its lowest byte first, so the bytes are read from the last to the
    // first: 01 02 00 00 gives 0x0201, 513.
    for (int byte = 3; byte >= 0; --byte)
      record.id = record.id << 8 | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(byte)]);
    records.push_back(std::move(record));
  }
  return records;
}

// The bytes are copied as they lie in memory, those after a text's end included, so the image can
// be compared byte for byte with a file. The id is written with shifts, which gives the order
// read_records expects on any machine.
std::string record_image(const address& record, std::uint32_t id) {
  std::string image(reinterpret_cast<const char*>(&record), RecordTextBytes);
  for (int byte = 0; byte < 4; ++byte) image += static_cast<char>(id >> (8 * byte) & 0xFF);
  return image;
}

std::string record_image(const StoredRecord& record) {
  // Builds the address anew from the texts, so its padding is what make_address leaves and not
  // what the file held.
  const auto& f = record.fields;
  return record_image(make_address(f[field::First], f[field::Last], f[field::Street], f[field::City], f[field::State],
                                   f[field::Zip], f[field::Phone]), record.id);
}

// The last name has to match exactly, in case and in length; the order of the file is kept.
std::vector<StoredRecord> records_named(const std::vector<StoredRecord>& records, std::string_view last) {
  std::vector<StoredRecord> found;
  std::copy_if(records.begin(), records.end(), std::back_inserter(found),
               [&](const StoredRecord& record) { return record.fields[field::Last] == last; });
  return found;
}

// ---- vdirsyncer

namespace {

// A string as vdirsyncer's config writes one.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    // A quote would end the string and a backslash would begin an escape, so each gets a backslash
    // in front.
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

}  // namespace

Vdirsyncer::Vdirsyncer(const DavServer& server, const std::string& folder)
    : config_(folder + "/vdirsyncer.conf"), vdir_(folder + "/vdir") {
  // Both folders must be there before the discover below, which runs with the configuration that
  // names them.
  std::filesystem::create_directories(vdir_);
  std::filesystem::create_directories(folder + "/vdirsyncer-status");
  std::string remote = "[storage there]\ntype = \"carddav\"\nurl = " + quoted(server.book_url()) + "\n";
  // Split at the first colon, so a password may hold more of them. A server without a login has
  // none, and the storage then gets no credentials.
  std::size_t colon = server.login().find(':');
  if (colon != std::string::npos)
    remote += "username = " + quoted(server.login().substr(0, colon)) +
              "\npassword = " + quoted(server.login().substr(colon + 1)) + "\n";
  if (server.digest()) remote += "auth = \"digest\"\n";
  // With collections null the pair joins the folder and the book directly, without looking for
  // further books on the server.
  write_whole_file(config_, "[general]\nstatus_path = " + quoted(folder + "/vdirsyncer-status/") +
                                "\n\n[pair book]\na = \"here\"\nb = \"there\"\ncollections = null\n\n"
                                "[storage here]\ntype = \"filesystem\"\npath = " + quoted(vdir_ + "/") +
                                "\nfileext = \".vcf\"\n\n" + remote);
  // vdirsyncer refuses to sync a pair it has not discovered, so this is done once here and sync()
  // can follow.
  CommandResult found = run_command({"/usr/bin/vdirsyncer", "-c", config_, "discover", "book"});
  if (found.status != 0) throw std::runtime_error("vdirsyncer discover failed: " + found.err);
}

// The result goes back unchecked, so a test can also look at a sync that was meant to fail.
CommandResult Vdirsyncer::sync() {
  return run_command({"/usr/bin/vdirsyncer", "-c", config_, "sync"}, std::chrono::seconds(900));
}

// The names are those vdirsyncer gave the files, without the folder, so they need not match the
// names on the server. Other files in the folder are left out.
std::map<std::string, std::string> Vdirsyncer::files() const {
  std::map<std::string, std::string> cards;
  for (const auto& entry : std::filesystem::directory_iterator(vdir_))
    if (entry.path().extension() == ".vcf") cards[entry.path().filename().string()] = whole_file(entry.path());
  return cards;
}
