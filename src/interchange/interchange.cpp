// The conversions: records out as vCard or CSV, contacts in as records.
#include "interchange.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <iterator>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>

#include "contact.h"
#include "csv.h"
#include "fields.h"
#include "text.h"
#include "vcard.h"

std::optional<Interchange> interchange_named(std::string_view name) {
  if (name == "vcard") return Interchange::VCard;
  if (name == "csv") return Interchange::Csv;
  return std::nullopt;
}

// ---- Export

namespace {

constexpr std::size_t OutputChunk = 1 << 20;

void add_message(std::string& messages, const std::string& text) { messages += "addrlist: " + text + "\n"; }

// The line for the data file `path` that read_records could not read;
// `error` is the errno it left.
std::string cannot_read(const std::string& path, ReadResult result, int error) {
  std::string reason = result == ReadResult::OutOfMemory  ? "out of memory"
                       : result == ReadResult::NotRegular ? "not a regular file"
                                                          : std::strerror(error);
  return "cannot read file " + printable(path) + ": " + reason;
}

}  // namespace

bool export_records(Interchange format, const address* first, std::FILE* to, const UidLookup* lookup,
                    const std::function<bool(const address&)>& taken) {
  // Written in place in one large buffer, given to `to` a chunk at a time.
  std::string out(OutputChunk + std::max(VCardMostBytes, CsvRowMostBytes), '\0');
  char* buffer = out.data();
  char* at = buffer;
  auto write = [&] {
    auto size = static_cast<std::size_t>(at - buffer);
    at = buffer;
    return std::fwrite(buffer, 1, size, to) == size;
  };
  bool vcard = format == Interchange::VCard;
  CardUids uids(lookup);
  if (!vcard) at = put_csv_header(at);
  for (const address* record = first; record; record = record->Next) {
    if (taken && !taken(*record)) continue;
    if (vcard) {
      std::string uid = uids.next(*record);
      if (vcard_most_bytes(uid.size()) > out.size() - static_cast<std::size_t>(at - buffer)) {
        if (!write()) return false;
        if (vcard_most_bytes(uid.size()) > out.size()) out.resize(vcard_most_bytes(uid.size()));
        buffer = at = out.data();
      }
      at = put_vcard(*record, uid, at);
    } else {
      at = put_csv_row(*record, at);
    }
    if (static_cast<std::size_t>(at - buffer) >= OutputChunk && !write()) return false;
  }
  return write() && std::fflush(to) == 0;
}

int export_file(Interchange format, const std::string& path, std::FILE* to, std::string& messages, FileOps& ops,
                const UidLookup* lookup) {
  try {
    RecordChain chain;
    ReadResult result = read_records(path, chain, ops);
    if (result != ReadResult::Loaded) {
      add_message(messages, cannot_read(path, result, errno));
      return 1;
    }
    if (!export_records(format, chain.first(), to, lookup)) {
      add_message(messages, "write error: " + std::string(std::strerror(errno)));
      return 1;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    add_message(messages, "out of memory");
    return 1;
  }
}

int find_in_file(std::string_view text, const std::string& path, std::FILE* to, std::string& messages, FileOps& ops) {
  constexpr int Found = 0, NoneFound = 1, Trouble = 2;
  RecordChain chain;
  ReadResult result = read_records(path, chain, ops);
  if (result != ReadResult::Loaded) {
    add_message(messages, cannot_read(path, result, errno));
    return Trouble;
  }
  bool replaced = false;
  std::string wanted = search_form(to_cp437(text, replaced));
  long found = 0;
  auto holds_text = [&](const address& record) {
    auto image = reinterpret_cast<const char*>(&record);
    bool holds = std::any_of(field_places.begin(), field_places.end(), [&](const FieldPlace& place) {
      return search_form(field_text(image + place.offset, place.width)).find(wanted) != std::string::npos;
    });
    found += holds;
    return holds;
  };
  if (!export_records(Interchange::Csv, chain.first(), to, nullptr, holds_text)) {
    add_message(messages, "write error: " + std::string(std::strerror(errno)));
    return Trouble;
  }
  return found ? Found : NoneFound;
}

// ---- The merge

namespace {

// The name key with a-z folded to A-Z: two such keys compare, as strings of
// unsigned bytes, exactly as compare_names compares the keys themselves.
struct FoldedKey {
  char bytes[32];
  std::size_t size;
  std::uint64_t prefix = 0;  // the first eight bytes, the first the highest

  explicit FoldedKey(const address& record) : size(write_name_key(record, bytes)) {
    // All 32 bytes, those past the key too, so that the loop is one of whole words.
    for (char& byte : bytes) byte = static_cast<char>(byte - (byte >= 'a' && byte <= 'z' ? 32 : 0));
    // A key is never shorter than sixteen bytes.
    std::memcpy(&prefix, bytes, sizeof prefix);
    if constexpr (std::endian::native == std::endian::little) prefix = __builtin_bswap64(prefix);
  }
  int compare(const FoldedKey& other) const {
    if (prefix != other.prefix) return prefix < other.prefix ? -1 : 1;
    int order = std::memcmp(bytes, other.bytes, std::min(size, other.size));
    if (order != 0) return order;
    return size < other.size ? -1 : size > other.size ? 1 : 0;
  }
};

struct SortEntry {
  std::uint64_t prefix;
  std::size_t index;
};

// Sorts `entries` by prefix, equal ones kept in their order: a byte at a
// time from the lowest, a pass left out where all have the same byte.
void sort_by_prefix(std::vector<SortEntry>& entries) {
  std::vector<SortEntry> sorted(entries.size());
  for (int shift = 0; shift < 64; shift += 8) {
    std::array<std::size_t, 257> start{};
    for (const SortEntry& entry : entries) ++start[((entry.prefix >> shift) & 0xFF) + 1];
    if (std::find(start.begin(), start.end(), entries.size()) != start.end()) continue;
    std::partial_sum(start.begin(), start.end(), start.begin());
    for (const SortEntry& entry : entries) sorted[start[(entry.prefix >> shift) & 0xFF]++] = entry;
    entries.swap(sorted);
  }
}

}  // namespace

std::vector<const address*> merged_order(const std::vector<const address*>& list,
                                         const std::vector<const address*>& added) {
  std::vector<FoldedKey> added_keys;
  added_keys.reserve(added.size());
  for (const address* record : added) added_keys.emplace_back(*record);
  // Linked in one at a time, a later record goes in front of an equal one:
  // sorted by the keys' first bytes, then by whole keys where those are equal.
  std::vector<SortEntry> entries(added.size());
  for (std::size_t i = 0; i < added.size(); ++i) entries[i] = {added_keys[i].prefix, i};
  sort_by_prefix(entries);
  for (std::size_t run = 0; run < entries.size();) {
    std::size_t end = run + 1;
    while (end < entries.size() && entries[end].prefix == entries[run].prefix) ++end;
    if (end - run > 1)
      std::sort(entries.begin() + static_cast<std::ptrdiff_t>(run), entries.begin() + static_cast<std::ptrdiff_t>(end),
                [&](const SortEntry& a, const SortEntry& b) {
                  int order = added_keys[a.index].compare(added_keys[b.index]);
                  return order < 0 || (order == 0 && a.index > b.index);
                });
    run = end;
  }
  // Each added record goes in front of the first record of the list whose
  // key is not below its own, which is always one that is above all before it.
  std::vector<const address*> merged;
  merged.reserve(list.size() + added.size());
  std::size_t next = 0;
  std::optional<FoldedKey> highest;
  for (const address* record : list) {
    FoldedKey key(*record);
    if (!highest || key.compare(*highest) > 0) {
      while (next < entries.size() && key.compare(added_keys[entries[next].index]) >= 0)
        merged.push_back(added[entries[next++].index]);
      highest = key;
    }
    merged.push_back(record);
  }
  while (next < entries.size()) merged.push_back(added[entries[next++].index]);
  return merged;
}

// ---- Import

namespace {

// Makes each contact a record as it is read; a contact with nothing this
// program keeps is skipped. The reports wait in `reports`.
class RecordMaker final : public ContactSink {
 public:
  explicit RecordMaker(bool vcard) : vcard_(vcard) {}
  void take(const Contact& contact) override {
    fit_contact(contact, fitted_);
    if (fitted_.empty) {
      report(contact.first_line, vcard_ ? "a card with no name, address or phone skipped"
                                        : "a row with no name, address or phone skipped");
      ++skipped;
      return;
    }
    records.push_back(fitted_.record);
    for (Report& report : fitted_.reports) reports.push_back(std::move(report));
  }
  void report(long line, std::string message) override { reports.push_back({line, std::move(message)}); }

  std::vector<address> records;
  std::vector<Report> reports;
  long skipped = 0;

 private:
  bool vcard_;
  FittedContact fitted_;
};

// What the reading of an input made and said, a part of the input at a time.
using Reading = std::vector<RecordMaker>;

// Reads a large vCard input in parts, each on a thread of its own, and
// counts its lines on from those of the parts before it; true when every
// part read alone, and then `reading` is what one reading would have given.
bool read_vcards_in_parts(std::string_view input, Reading& reading) {
  constexpr std::size_t LeastPart = std::size_t{2} << 20;
  std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  std::vector<std::string_view> parts = vcard_parts(input, threads, LeastPart);
  if (parts.size() < 2) return false;
  Reading made(parts.size(), RecordMaker(true));
  std::vector<long> lines(parts.size());
  bool whole = true;
  try {
    std::vector<std::future<std::optional<ParseError>>> reads;
    reads.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
      reads.push_back(std::async(std::launch::async, [&, i] {
        made[i].records.reserve(parts[i].size() / 200);
        return read_vcards(parts[i], made[i], &lines[i]);
      }));
    for (auto& read : reads) whole = !read.get() && whole;
  } catch (const std::system_error&) {
    return false;  // no thread to be had
  }
  if (!whole) return false;
  long before = 0;
  bool said_windows_1252 = false;
  for (std::size_t i = 0; i < made.size(); ++i) {
    std::vector<Report>& reports = made[i].reports;
    for (Report& report : reports) report.line += before;
    auto windows_1252 = [](const Report& report) { return report.message == Windows1252Report; };
    if (said_windows_1252) std::erase_if(reports, windows_1252);
    said_windows_1252 = said_windows_1252 || std::any_of(reports.begin(), reports.end(), windows_1252);
    before += lines[i];
  }
  reading = std::move(made);
  return true;
}

std::optional<ParseError> read_contacts(Interchange format, std::string_view input, Reading& reading,
                                        std::string& messages) {
  if (format == Interchange::VCard && read_vcards_in_parts(input, reading)) return std::nullopt;
  reading.assign(1, RecordMaker(format == Interchange::VCard));
  RecordMaker& maker = reading[0];
  // A card or row takes a hundred bytes or more.
  maker.records.reserve(input.size() / 200);
  if (format == Interchange::VCard) return read_vcards(input, maker);
  std::vector<std::string> ignored;
  std::optional<ParseError> error = read_csv(input, maker, ignored);
  if (!error && !ignored.empty()) {
    std::string names;
    for (const std::string& name : ignored) names += (names.empty() ? "" : ", ") + printable(name);
    add_message(messages, "columns ignored: " + names);
  }
  return error;
}

// The reports of a reading as lines for standard error, in the order of
// the input's lines.
std::string reported(Reading& reading) {
  std::vector<Report> reports;
  for (RecordMaker& part : reading) std::move(part.reports.begin(), part.reports.end(), std::back_inserter(reports));
  std::stable_sort(reports.begin(), reports.end(), [](const Report& a, const Report& b) { return a.line < b.line; });
  std::string lines;
  for (const Report& report : reports) add_message(lines, "line " + std::to_string(report.line) + ": " + report.message);
  return lines;
}

// Loads `path` into `chain`; a missing file is an empty list. A file that
// ends in a part record is not one to add to: its save would drop those bytes.
bool load_existing(const std::string& path, RecordChain& chain, std::string& messages, FileOps& ops) {
  ReadReport report;
  ReadResult result = read_records(path, chain, ops, &report);
  int error = errno;
  if (result == ReadResult::CannotOpen && error == ENOENT) return true;
  if (result != ReadResult::Loaded) {
    add_message(messages, cannot_read(path, result, error));
    return false;
  }
  if (report.part_record) {
    add_message(messages, printable(path) + " ends in a part record of " +
                              std::to_string(report.opened.st_size % static_cast<off_t>(RecordBytes)) + " bytes; " +
                              printable(path) + " is left as it was");
    return false;
  }
  return true;
}

int import_contacts(Interchange format, std::string_view input, const std::string& path, std::string& messages,
                    FileOps& ops) {
  Reading reading;
  if (std::optional<ParseError> error = read_contacts(format, input, reading, messages)) {
    add_message(messages, "line " + std::to_string(error->line) + ": " + error->message + "; " + printable(path) +
                              " is left as it was");
    return 1;
  }
  RecordChain chain;
  if (!load_existing(path, chain, messages, ops)) return 1;

  messages += reported(reading);
  std::vector<const address*> list, added_order;
  long skipped = 0;
  for (const address* record = chain.first(); record; record = record->Next) list.push_back(record);
  for (const RecordMaker& part : reading) {
    for (const address& record : part.records) added_order.push_back(&record);
    skipped += part.skipped;
  }
  std::vector<const address*> order = merged_order(list, added_order);

  // Saved as save_records saves a list, from the merged order itself.
  // Written out a thousand records at a time.
  ReplacementFile file(path, ops);
  constexpr std::size_t ChunkRecords = 1024;
  std::string images(ChunkRecords * RecordBytes, '\0');  // the link words stay zero
  for (std::size_t done = 0; done < order.size(); done += ChunkRecords) {
    std::size_t count = std::min(ChunkRecords, order.size() - done);
    for (std::size_t i = 0; i < count; ++i)
      std::memcpy(images.data() + i * RecordBytes, reinterpret_cast<const char*>(order[done + i]), RecordTextBytes);
    file.write(std::string_view(images).substr(0, count * RecordBytes));
  }
  if (!file.commit()) {
    add_message(messages, "cannot save file " + printable(path) + "; it is left as it was");
    return 1;
  }
  std::string counted = std::to_string(added_order.size()) + " records imported into " + printable(path);
  if (skipped) counted += ", " + std::to_string(skipped) + " skipped";
  add_message(messages, counted);
  return 0;
}

}  // namespace

int import_file(Interchange format, std::string_view input, const std::string& path, std::string& messages,
                FileOps& ops) {
  try {
    std::optional<std::string> utf16 = utf8_from_utf16(input);
    return import_contacts(format, utf16 ? std::string_view(*utf16) : input, path, messages, ops);
  } catch (const std::bad_alloc&) {
    add_message(messages, "out of memory; " + printable(path) + " is left as it was");
    return 1;
  }
}
