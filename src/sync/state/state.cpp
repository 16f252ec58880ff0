// The state file and the journal: lines of counts, each followed by the
// bytes it counts, so that any byte of a card or a record survives.
#include "state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>

#include "file_ops.h"
#include "path_walk.h"
#include "record_image.h"
#include "replacement_file.h"
#include "content_line.h"

namespace {

constexpr std::string_view StateFormat = "addrlist sync state 2\n";
constexpr std::string_view JournalFormat = "addrlist sync journal 2\n";
constexpr std::string_view SumWord = "sum ";
constexpr std::size_t SumDigits = 16;

// The state holds personal data: its files are its owner's alone, whatever
// the umask or the mode of the file replaced.
class PrivateFileOps final : public FileOps {
 public:
  int create_at(int directory, const char* name, mode_t) override { return FileOps::create_at(directory, name, 0600); }
  int create_unnamed(int directory, mode_t) override { return FileOps::create_unnamed(directory, 0600); }
};

void put_counted(std::string& out, std::string_view name, std::string_view bytes) {
  out.append(name).append(" ").append(std::to_string(bytes.size())).append("\n").append(bytes).append("\n");
}

// "item ID UID HREF ETAG CARD FRESH" with the sizes of the four texts, then
// the texts, the base image and a line end.
void put_item(std::string& out, std::string_view word, const Item& item, bool fresh) {
  out.append(word);
  for (std::size_t n : {std::size_t{item.id}, item.uid.size(), item.href.size(), item.etag.size(), item.card.size(),
                        std::size_t{fresh}})
    out.append(" ").append(std::to_string(n));
  out.append("\n").append(item.uid).append(item.href).append(item.etag);
  out.append(base_image(item.base, item.id)).append(item.card).append("\n");
}

// FNV-1a, a piece at a time: a byte changed anywhere changes it.
class Checksum {
 public:
  void add(std::string_view bytes) {
    for (char ch : bytes) hash_ = (hash_ ^ static_cast<unsigned char>(ch)) * 1099511628211u;
  }
  // As 16 hex digits.
  [[nodiscard]] std::string text() const {
    char text[SumDigits + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_));
    return text;
  }

 private:
  std::uint64_t hash_ = 14695981039346656037u;
};

std::string checksum(std::string_view bytes) {
  Checksum sum;
  sum.add(bytes);
  return sum.text();
}

// The state file's bytes, given to `sink` a piece of about Piece bytes at a
// time, its checksum taken as they go: the whole text is never in memory.
void put_state(const StateRefs& state, const std::function<void(std::string_view)>& sink) {
  constexpr std::size_t Piece = 64 * 1024;
  std::string out(StateFormat);
  Checksum sum;
  auto pass = [&] {
    sum.add(out);
    sink(out);
    out.clear();
  };
  put_counted(out, "url", state.url);
  put_counted(out, "token", state.token);
  out.append("items ").append(std::to_string(state.items.size())).append("\n");
  for (const ItemRef& item : state.items) {
    put_item(out, "item", *item.item, item.fresh);
    if (out.size() >= Piece) pass();
  }
  out.append("end\n");
  pass();
  out.append(SumWord).append(sum.text()).append("\n");
  sink(out);
}

// Reads the texts `put_counted` and `put_item` write; each call fails with
// `why` set and leaves the rest unread.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}
  [[nodiscard]] const std::string& why() const { return why_; }
  // Whether the first failure was the text ending before what its counts
  // say: what a crash during a write leaves.
  [[nodiscard]] bool cut_short() const { return cut_short_; }
  [[nodiscard]] bool done() const { return rest_.empty(); }
  [[nodiscard]] std::size_t rest() const { return rest_.size(); }

  // The next line's words; false at the end.
  bool line(std::string_view& word, std::vector<std::uint64_t>& numbers) {
    std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) return cut();
    std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    std::size_t space = line.find(' ');
    word = line.substr(0, space);
    numbers.clear();
    while (space != std::string_view::npos) {
      line.remove_prefix(space + 1);
      space = line.find(' ');
      std::string_view digits = line.substr(0, space);
      std::uint64_t n = 0;
      auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (error != std::errc() || at != digits.data() + digits.size() || digits.empty())
        return fail("a count is not a number");
      numbers.push_back(n);
    }
    return true;
  }
  bool bytes(std::uint64_t size, std::string_view& out) {
    if (size > rest_.size()) return cut();
    out = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return true;
  }
  bool end_of_entry() {
    if (rest_.empty()) return cut();
    if (rest_[0] != '\n') return fail("an entry does not end where its counts say");
    rest_.remove_prefix(1);
    return true;
  }
  bool counted(std::string_view name, std::string& out) {
    std::string_view word, bytes_read;
    std::vector<std::uint64_t> numbers;
    if (!line(word, numbers)) return false;
    if (word != name || numbers.size() != 1) return fail("no " + std::string(name) + " line");
    if (!bytes(numbers[0], bytes_read) || !end_of_entry()) return false;
    out.assign(bytes_read);
    return true;
  }
  // The rest of an item after its word.
  bool item(const std::vector<std::uint64_t>& numbers, Item& item) {
    if (numbers.size() != 6 || numbers[0] == 0 || numbers[0] > UINT32_MAX || numbers[5] > 1)
      return fail("an item line is wrong");
    item.id = static_cast<std::uint32_t>(numbers[0]);
    item.fresh = numbers[5] == 1;
    std::string_view uid, href, etag, base, card;
    if (!bytes(numbers[1], uid) || !bytes(numbers[2], href) || !bytes(numbers[3], etag) ||
        !bytes(RecordBytes, base) || !bytes(numbers[4], card) || !end_of_entry())
      return false;
    item.uid.assign(uid), item.href.assign(href), item.etag.assign(etag), item.card.assign(card);
    std::memcpy(item.base.data(), base.data(), item.base.size());
    if (base_image(item.base, item.id) != base) return fail("an item's record is not its own");
    return true;
  }
  bool fail(std::string reason) {
    if (why_.empty()) why_ = std::move(reason);
    return false;
  }

 private:
  bool cut() {
    cut_short_ |= why_.empty();
    return fail("cut short");
  }

  std::string_view rest_;
  std::string why_;
  bool cut_short_ = false;
};

std::optional<std::string> read_file(const std::string& path, Failure& failure) {
  FileOps posix;
  std::optional<std::string> text = read_by_rules(path, posix);
  if (!text) failure = system_failure("cannot read", path, errno);
  return text;
}

// A save of a state or journal file that failed, as the sync says it.
Failure written_as_state(const SaveOutcome& saved, const std::string& path) {
  return {"cannot write", path, saved.failure.reason, saved.failure.code};
}

}  // namespace

std::string base_image(const Fields& fields, std::uint32_t id) {
  std::string image(RecordBytes, '\0');
  put_record_image(fields.data(), id, image.data());
  return image;
}

StateRefs refs_of(const State& state) {
  StateRefs refs{state.url, state.token, {}};
  refs.items.reserve(state.items.size());
  for (const Item& item : state.items) refs.items.push_back({&item, item.fresh});
  return refs;
}

std::string state_text(const State& state) {
  std::string text;
  put_state(refs_of(state), [&text](std::string_view piece) { text.append(piece); });
  return text;
}

std::optional<State> parse_state(std::string_view text, Failure& failure) {
  if (!text.starts_with(StateFormat)) {
    failure = {"", "", text.starts_with("addrlist sync state ") ? "written by another version" : "not a sync state"};
    return std::nullopt;
  }
  Reader reader(text.substr(StateFormat.size()));
  State state;
  std::string_view word;
  std::vector<std::uint64_t> numbers;
  bool read = reader.counted("url", state.url) && reader.counted("token", state.token) && reader.line(word, numbers);
  if (read && (word != "items" || numbers.size() != 1)) read = reader.fail("no items line");
  if (read) {
    for (std::uint64_t i = 0; read && i < numbers[0]; ++i) {
      std::vector<std::uint64_t> counts;
      read = reader.line(word, counts) && (word == "item" || reader.fail("an item is missing")) &&
             reader.item(counts, state.items.emplace_back());
    }
  }
  if (read && (!reader.line(word, numbers) || word != "end" || !numbers.empty())) read = reader.fail("no end line");
  // Then the checksum of every byte before it: damage the counts do not show.
  std::size_t sum = text.size() - std::min(text.size(), SumWord.size() + SumDigits + 1);
  if (read && (sum != text.size() - reader.rest() || !text.ends_with('\n') || !text.substr(sum).starts_with(SumWord)))
    read = reader.fail("no checksum line");
  if (read && text.substr(sum + SumWord.size(), SumDigits) != checksum(text.substr(0, sum)))
    read = reader.fail("its checksum is not that of its bytes");
  if (!read) {
    failure = {"", "", reader.why()};
    return std::nullopt;
  }
  return state;
}

std::optional<State> read_state(const std::string& path, Failure& failure) {
  std::optional<std::string> text = read_file(path, failure);
  if (!text) return std::nullopt;
  std::optional<State> state = parse_state(*text, failure);
  if (!state) failure.what = "cannot read", failure.name = path;
  return state;
}

std::optional<std::string> read_journal(const std::string& path, Failure& failure) { return read_file(path, failure); }

std::optional<Failure> write_state(const std::string& path, const StateRefs& state) {
  PrivateFileOps private_ops;
  ReplacementFile file(path, private_ops);
  put_state(state, [&file](std::string_view piece) { file.write(piece); });
  if (SaveOutcome saved = file.commit(); saved != SaveResult::Saved) return written_as_state(saved, path);
  if (::chmod(path.c_str(), 0600) != 0) return system_failure("cannot write", path, errno);
  return std::nullopt;
}

bool holds_state(const std::string& path, const StateRefs& state) {
  FileOps posix;
  int fd = open_by_rules(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, posix);
  if (fd < 0) return false;
  bool same = true;
  std::string on_disk;
  put_state(state, [&](std::string_view piece) {
    if (!same) return;
    on_disk.resize(piece.size());
    std::size_t got = 0;
    while (got < piece.size()) {
      ssize_t n = posix.read(fd, on_disk.data() + got, piece.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    same = got == piece.size() && std::string_view(on_disk) == piece;
  });
  char more;
  same = same && posix.read(fd, &more, 1) == 0;
  posix.close(fd);
  return same;
}

UidLookup known_uids(const State& state) {
  auto by_id = std::make_shared<std::unordered_map<std::uint32_t, std::string>>();
  auto by_texts = std::make_shared<std::unordered_map<std::string, std::optional<std::string>>>();
  for (const Item& item : state.items) {
    by_id->emplace(item.id, item.uid);
    auto [known, added] = by_texts->emplace(std::string(item.base.begin(), item.base.end()), item.uid);
    if (!added) known->second.reset();  // two items alike: neither is this record's for certain
  }
  return [by_id, by_texts](const address& record) -> std::optional<std::string> {
    if (auto known = by_id->find(record.Id); known != by_id->end()) return known->second;
    auto alike = by_texts->find(std::string(reinterpret_cast<const char*>(&record), RecordTextBytes));
    return alike != by_texts->end() ? alike->second : std::nullopt;
  };
}

// ---- The journal

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

// The journal is made whole beside its place and renamed into it with its
// first entry, so that there is never a journal too short to be one; each
// entry after is appended and on disk before the next write.
std::optional<Failure> Journal::append(const std::string& entry) {
  FileOps posix;
  if (fd_ >= 0) {
    if (posix.write_all(fd_, entry.data(), entry.size()) && posix.fsync(fd_) == 0) return std::nullopt;
    return system_failure("cannot write", path_, errno);
  }
  PrivateFileOps private_ops;
  ReplacementFile file(path_, private_ops);
  file.write(std::string(JournalFormat) + entry);
  if (SaveOutcome saved = file.commit(); saved != SaveResult::Saved) return written_as_state(saved, path_);
  fd_ = open_own_file(path_, O_WRONLY | O_APPEND, 0, posix);
  if (fd_ < 0) return system_failure("cannot write", path_, errno);
  return std::nullopt;
}

std::optional<Failure> Journal::put(const Item& item) {
  std::string entry;
  put_item(entry, "put", item, item.fresh);
  return append(entry);
}

std::optional<Failure> Journal::remove(const std::string& href) {
  std::string entry;
  put_counted(entry, "delete", href);
  return append(entry);
}

std::optional<Failure> apply_journal(std::string_view text, State& state) {
  if (JournalFormat.starts_with(text)) return std::nullopt;  // none, or one whose making was cut short
  if (!text.starts_with(JournalFormat)) return Failure{"", "", "its journal is not one"};
  Reader reader(text.substr(JournalFormat.size()));
  for (std::size_t entry = 1; !reader.done(); ++entry) {
    std::string_view word, href;
    std::vector<std::uint64_t> numbers;
    Item item;
    bool read = reader.line(word, numbers);
    bool put = read && word == "put", remove = read && word == "delete";
    if (read && !put && !remove) read = reader.fail("an entry is neither a put nor a delete");
    if (remove && numbers.size() != 1) read = reader.fail("a delete line is wrong");
    if (put && reader.item(numbers, item)) {
      if (Item* known = find_item(state, item.href))
        *known = std::move(item);
      else
        state.items.push_back(std::move(item));
    } else if (remove && read && reader.bytes(numbers[0], href) && reader.end_of_entry()) {
      if (Item* known = find_item(state, std::string(href)))
        state.items.erase(state.items.begin() + (known - state.items.data()));
    } else if (reader.cut_short()) {
      break;  // the last entry, whose write a crash cut short
    } else {
      // Damage no crash makes: the entries after it cannot be trusted either.
      return Failure{"", "", "entry " + std::to_string(entry) + " of its journal cannot be read: " + reader.why()};
    }
  }
  return std::nullopt;
}

std::string href_key(std::string_view href) {
  std::string key;
  key.reserve(href.size());
  for (std::size_t i = 0; i < href.size(); ++i) {
    if (href[i] == '%' && i + 2 < href.size() && hex_digit(href[i + 1]) >= 0 && hex_digit(href[i + 2]) >= 0) {
      key += static_cast<char>(hex_digit(href[i + 1]) * 16 + hex_digit(href[i + 2]));
      i += 2;
    } else {
      key += href[i];
    }
  }
  return key;
}

Item* find_item(State& state, const std::string& href) {
  std::string key = href_key(href);
  for (Item& item : state.items)
    if (href_key(item.href) == key) return &item;
  return nullptr;
}
