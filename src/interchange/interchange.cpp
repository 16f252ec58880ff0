// The conversions: records out as vCard or CSV, contacts in as records.
#include "interchange.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <future>
#include <iterator>
#include <new>
#include <span>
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
    AddressBook book;
    book.FileName = path;
    ReadResult result = read_book(book, ops);
    if (result != ReadResult::Loaded) {
      add_message(messages, cannot_read(path, result, errno));
      return 1;
    }
    if (!export_records(format, book.FirstRecord, to, lookup)) {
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
  AddressBook book;
  book.FileName = path;
  ReadResult result = read_book(book, ops);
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
  if (!export_records(Interchange::Csv, book.FirstRecord, to, nullptr, holds_text)) {
    add_message(messages, "write error: " + std::string(std::strerror(errno)));
    return Trouble;
  }
  return found ? Found : NoneFound;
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

// Loads the book's file; a missing file is an empty list. A file that ends
// in a part record is not one to add to: its save would drop those bytes.
bool load_existing(AddressBook& book, std::string& messages, FileOps& ops) {
  const std::string& path = book.FileName;
  ReadReport report;
  ReadResult result = read_book(book, ops, &report);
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
  AddressBook book;
  book.FileName = path;
  if (!load_existing(book, messages, ops)) return 1;
  messages += reported(reading);
  RecordChain added(book);
  long skipped = 0;
  for (const RecordMaker& part : reading) {
    added.expect(part.records.size());
    for (std::span<const address> rest(part.records); !rest.empty();) {
      std::span<address> run = added.extend(rest.size());
      if (run.empty()) throw std::bad_alloc();
      for (std::size_t i = 0; i < run.size(); ++i) {
        run[i].Id = rest[i].Id;
        std::memcpy(&run[i], &rest[i], RecordTextBytes);  // the chain's links stay
      }
      rest = rest.subspan(run.size());
    }
    skipped += part.skipped;
  }
  long count = added.size();
  book.store_records(added);
  if (save_book(book, ops) != SaveResult::Saved) {
    add_message(messages, "cannot save file " + printable(path) + "; it is left as it was");
    return 1;
  }
  std::string counted = std::to_string(count) + " records imported into " + printable(path);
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
