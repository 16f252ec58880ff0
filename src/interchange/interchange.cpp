// The conversions: records out as vCard or CSV, contacts in as records.
#include "interchange.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "charsets.h"
#include "contact.h"
#include "cp437_conversion.h"
#include "csv.h"
#include "fields.h"
#include "file_lock.h"
#include "message_text.h"
#include "record_image.h"
#include "search_form.h"
#include "vcard.h"

std::optional<Interchange> interchange_named(std::string_view name) {
  if (name == "vcard") return Interchange::VCard;
  if (name == "csv") return Interchange::Csv;
  return std::nullopt;
}

// ---- Export

namespace {

constexpr std::size_t OutputChunk = 1 << 20;

// The data file `path` whose load left out a part record, and `then`.
Failure part_record_left(const std::string& path, const ReadReport& report, std::string_view then) {
  return {"", path,
          "ends in a part record of " + std::to_string(report.opened.st_size % static_cast<off_t>(RecordBytes)) +
              " bytes" + std::string(then),
          0};
}

Failure write_error() { return system_failure("write error", "", errno); }

// The text of `record` at `place`: the bytes a field keeps after its end
// are no part of it.
std::string_view text_at(const address& record, const FieldPlace& place) {
  return field_text(reinterpret_cast<const char*>(&record) + place.offset, place.width);
}

}  // namespace

bool export_records(Interchange format, const address* first, std::FILE* to, const UidLookup* lookup) {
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
  CardUids uids(vcard ? first : nullptr, lookup);
  if (!vcard) at = put_csv_header(at);
  for (const address* record = first; record; record = record->Next) {
    if (vcard) {
      std::string_view uid = uids.next(*record);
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

Conversion export_file(Interchange format, const std::string& path, std::FILE* to, FileOps& ops,
                       const UidLookup* lookup) {
  Conversion done;
  try {
    AddressBook book;
    book.FileName = path;
    ReadReport report;
    ReadOutcome read = read_book(book, ops, &report);
    if (read != ReadResult::Loaded)
      done.failures.push_back(read.failure);
    else if (!export_records(format, book.FirstRecord, to, lookup))
      done.failures.push_back(write_error());
    else if (report.part_record)
      done.failures.push_back(part_record_left(path, report, ", which is not exported"));
  } catch (const std::bad_alloc&) {
    done.failures.push_back({"out of memory", "", "", ENOMEM});
  }
  return done;
}

// ---- Find

namespace {

// Whether one of the fields of `record` holds `wanted`, both in search form.
bool holds_text(const address& record, const std::string& wanted) {
  return std::any_of(field_places.begin(), field_places.end(), [&](const FieldPlace& place) {
    return search_form(text_at(record, place)).find(wanted) != std::string::npos;
  });
}

// Writes the row of each record from `first` that holds `wanted`, after
// `prefix`. The number written; -1 when a write failed.
long write_found(const address* first, const std::string& wanted, std::string_view prefix, std::FILE* to) {
  std::string row(prefix.size() + CsvRowMostBytes, '\0');
  std::copy(prefix.begin(), prefix.end(), row.begin());
  long found = 0;
  for (const address* record = first; record; record = record->Next) {
    if (!holds_text(*record, wanted)) continue;
    auto size = static_cast<std::size_t>(put_csv_row(*record, row.data() + prefix.size()) - row.data());
    if (std::fwrite(row.data(), 1, size, to) != size) return -1;
    ++found;
  }
  return found;
}

}  // namespace

Conversion find_in_files(std::string_view text, const std::vector<std::string>& paths, std::FILE* to, FileOps& ops) {
  Conversion done;
  bool replaced = false;
  std::string wanted = search_form(to_cp437(text, replaced));
  std::string header(CsvRowMostBytes, '\0');
  header.resize(static_cast<std::size_t>(put_csv_header(header.data()) - header.data()));
  auto write_failed = [&] {
    done.failures.push_back(write_error());
    return std::move(done);
  };
  if (std::fwrite(header.data(), 1, header.size(), to) != header.size()) return write_failed();
  for (const std::string& path : paths) {
    AddressBook book;
    book.FileName = path;
    ReadOutcome read = read_book(book, ops);
    if (read != ReadResult::Loaded) {
      done.failures.push_back(read.failure);
      continue;
    }
    long written = write_found(book.FirstRecord, wanted, paths.size() > 1 ? shown_name(path) + ":" : "", to);
    if (written < 0) return write_failed();
    done.found = done.found || written > 0;
  }
  if (std::fflush(to) != 0) return write_failed();
  return done;
}

// ---- Import

namespace {

// Appends a copy of the texts and the id of `record` to `chain`.
void append_copy(const address& record, RecordChain& chain) {
  std::span<address> run = chain.extend(1);
  if (run.empty()) throw std::bad_alloc();
  run[0].Id = record.Id;
  std::memcpy(run.data(), &record, RecordTextBytes);  // the chain's links stay
}

// What the reading of an input said, and how many contacts it skipped.
struct Reading {
  std::vector<Report> reports;
  long skipped = 0;
};

// Makes each contact a record at the end of `records` as it is read; a contact with nothing this program
// keeps is skipped.
class RecordMaker final : public ContactSink {
 public:
  RecordMaker(RecordChain& records, Reading& reading, bool vcard) : records_(records), reading_(reading), vcard_(vcard) {}
  void take(const Contact& contact) override {
    fit_contact(contact, fitted_);
    if (fitted_.empty) {
      report(contact.first_line,
             vcard_ ? "a card with no name, address or phone skipped" : "a row with no name, address or phone skipped");
      ++reading_.skipped;
      return;
    }
    append_copy(fitted_.record, records_);
    for (Report& report : fitted_.reports) reading_.reports.push_back(std::move(report));
  }
  void report(long line, std::string message) override { reading_.reports.push_back({line, std::move(message)}); }

 private:
  RecordChain& records_;
  Reading& reading_;
  bool vcard_;
  FittedContact fitted_;
};

// A part of a large vCard input, read on a thread of its own.
struct PartRead {
  RecordChain records;
  Reading reading;
  RecordMaker maker{records, reading, true};
  long lines = 0;
};

// The records of the parts in their order, joined to `added`, with their
// reports' lines counted on from the parts' before; Windows-1252 is
// reported once.
void take_parts(std::vector<std::unique_ptr<PartRead>>& made, RecordChain& added, Reading& reading) {
  long before = 0;
  bool said_windows_1252 = false;
  for (const auto& part : made) {
    if (!added.splice(part->records)) throw std::bad_alloc();
    std::vector<Report>& reports = part->reading.reports;
    for (Report& report : reports) report.line += before;
    auto windows_1252 = [](const Report& report) { return report.message == Windows1252Report; };
    if (said_windows_1252) std::erase_if(reports, windows_1252);
    said_windows_1252 = said_windows_1252 || std::any_of(reports.begin(), reports.end(), windows_1252);
    std::move(reports.begin(), reports.end(), std::back_inserter(reading.reports));
    reading.skipped += part->reading.skipped;
    before += part->lines;
  }
}

// Reads a large vCard input in parts, each on a thread of its own; true
// when every part read alone, and then `added` and `reading` have what one
// reading would have given.
bool read_vcards_in_parts(std::string_view input, RecordChain& added, Reading& reading) {
  constexpr std::size_t LeastPart = std::size_t{2} << 20;
  std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  std::vector<std::string_view> parts = vcard_parts(input, threads, LeastPart);
  if (parts.size() < 2) return false;
  std::vector<std::unique_ptr<PartRead>> made;
  for (std::size_t i = 0; i < parts.size(); ++i) made.push_back(std::make_unique<PartRead>());
  bool whole = true;
  try {
    std::vector<std::future<std::optional<Failure>>> reads;
    reads.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
      reads.push_back(std::async(std::launch::async, [&, i] {
        return read_vcards(parts[i], made[i]->maker, &made[i]->lines);
      }));
    for (auto& read : reads) whole = !read.get() && whole;
  } catch (const std::system_error&) {
    return false;  // no thread to be had
  }
  if (!whole) return false;
  take_parts(made, added, reading);
  return true;
}

// Reads the contacts of `input` into `added`, the records to add.
std::optional<Failure> read_contacts(Interchange format, std::string_view input, RecordChain& added,
                                        Reading& reading, std::vector<std::string>& notes) {
  if (format == Interchange::VCard && read_vcards_in_parts(input, added, reading)) return std::nullopt;
  RecordMaker maker(added, reading, format == Interchange::VCard);
  // A card or row takes a hundred bytes or more.
  added.expect(input.size() / 200);
  std::optional<Failure> error;
  if (format == Interchange::VCard) {
    error = read_vcards(input, maker);
  } else {
    std::vector<std::string> ignored;
    error = read_csv(input, maker, ignored);
    if (!error && !ignored.empty()) {
      std::string names;
      for (const std::string& name : ignored) names += (names.empty() ? "" : ", ") + printable(name);
      notes.push_back("columns ignored: " + names);
    }
  }
  return error;
}

// The reports of a reading as notes, in the order of the input's lines.
void note_reports(Reading& reading, std::vector<std::string>& notes) {
  std::vector<Report>& reports = reading.reports;
  std::stable_sort(reports.begin(), reports.end(), [](const Report& a, const Report& b) { return a.line < b.line; });
  for (const Report& report : reports) notes.push_back("line " + std::to_string(report.line) + ": " + report.message);
}

// What ends a failure to add to the data file `path`.
std::string left_as_it_was(const std::string& path) { return "; " + shown_name(path) + " is left as it was"; }

// Loads the book's file; a missing file is an empty list. A file that ends
// in a part record is not one to add to: its save would drop those bytes.
// The failure that keeps it from being added to.
std::optional<Failure> load_existing(AddressBook& book, FileOps& ops) {
  const std::string& path = book.FileName;
  ReadReport report;
  ReadOutcome read = read_book(book, ops, &report);
  if (read == ReadResult::CannotOpen && read.failure.code == ENOENT) return std::nullopt;
  if (read != ReadResult::Loaded) return read.failure;
  if (book.doubt_about(report.opened) == Doubt::ReadOnly)
    return Failure{"", path, "is read-only", 0};  // as Save asks before it writes one
  if (report.part_record) return part_record_left(path, report, left_as_it_was(path));
  return std::nullopt;
}

// The records whose seven texts are the same are the same key.
struct TextsHash {
  std::size_t operator()(const address* record) const {
    std::size_t hash = 0;
    for (const FieldPlace& place : field_places)
      hash = hash * 31 + std::hash<std::string_view>()(text_at(*record, place));
    return hash;
  }
};
struct SameTexts {
  bool operator()(const address* a, const address* b) const {
    return std::all_of(field_places.begin(), field_places.end(),
                       [&](const FieldPlace& place) { return text_at(*a, place) == text_at(*b, place); });
  }
};

// Links the records of `added` into the book at their places by name, but
// for those whose seven texts equal a record's already there. Returns how
// many were already there.
long store_new_records(AddressBook& book, RecordChain& added) {
  std::vector<bool> known;
  long count = 0;
  if (book.FirstRecord) {
    std::unordered_set<const address*, TextsHash, SameTexts> there;
    there.reserve(book.size());
    for (const address* record = book.FirstRecord; record; record = record->Next) there.insert(record);
    for (const address* record = added.first(); record; record = record->Next) {
      known.push_back(there.contains(record));
      count += known.back();
    }
  }
  if (!count) {
    book.store_records(added);
    return 0;
  }
  RecordChain kept(book);
  kept.expect(static_cast<std::size_t>(added.size() - count));
  auto next = known.begin();
  for (const address* record = added.first(); record; record = record->Next)
    if (!*next++) append_copy(*record, kept);
  book.store_records(kept);
  return count;
}

void import_contacts(Interchange format, std::string_view input, const std::string& path, FileOps& ops,
                     const std::function<void()>& waiting, Conversion& done) {
  AddressBook book;
  book.FileName = path;
  RecordChain added(book);
  Reading reading;
  if (std::optional<Failure> error = read_contacts(format, input, added, reading, done.notes)) {
    done.failures.push_back({error->what, "", error->reason + left_as_it_was(path), 0});
    return;
  }
  // Held from the file's reading to its replacement, so that no other
  // writer's change is lost between the two.
  FileLock lock;
  if (lock.lock(path, ops, WriterPatience, waiting) == FileLock::Result::Busy) {
    done.failures.push_back({"", path, "is being written by another program; it is left as it was", 0});
    return;
  }
  if (std::optional<Failure> failure = load_existing(book, ops)) {
    done.failures.push_back(std::move(*failure));
    return;
  }
  note_reports(reading, done.notes);
  long offered = added.size();
  long there = store_new_records(book, added);
  long count = offered - there;
  // A file that gains nothing is not written again.
  if ((count > 0 || !book.known_file) && save_book(book, ops) != SaveResult::Saved) {
    done.failures.push_back({"cannot save file " + shown_name(path) + "; it is left as it was", "", "", 0});
    return;
  }
  std::string counted = std::to_string(count) + " records imported into " + shown_name(path);
  if (reading.skipped) counted += ", " + std::to_string(reading.skipped) + " skipped";
  if (there) counted += ", " + std::to_string(there) + " already there";
  done.notes.push_back(std::move(counted));
}

}  // namespace

Conversion import_file(Interchange format, std::string_view input, const std::string& path, FileOps& ops,
                       const std::function<void()>& waiting) {
  Conversion done;
  try {
    std::optional<std::string> utf16 = utf8_from_utf16(input);
    import_contacts(format, utf16 ? std::string_view(*utf16) : input, path, ops, waiting, done);
  } catch (const std::bad_alloc&) {
    done.failures.push_back({"out of memory" + left_as_it_was(path), "", "", ENOMEM});
  }
  return done;
}
