// The benchmarks' data files.
#include "bench_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "list.h"
#include "record_image.h"

namespace {

// Builds the benchmarks' input once and keeps it both on disk and in memory. A number determines a
// whole record; the constructor lays a million of these out as fixed-size slots in one string,
// writes the data files from that string, and makes the abook file from the same numbers again.
// The first call of bench_files() pays for all of this, so a benchmark should make that call
// before it starts a clock.
address numbered_record(long number) {
  long i = number % MillionRecords;  // also tells the compiler how wide the numbers are
  address record{};
  std::snprintf(record.FirstName, sizeof record.FirstName, "First%ld", i);
  // Padding to six digits makes the names sort as their numbers do: 42 gives Last000042. The
  // start-up benchmark waits for Last000000, record 0's name, on abook's screen.
  std::snprintf(record.LastName, sizeof record.LastName, "Last%06ld", i);
  std::snprintf(record.Street, sizeof record.Street, "%ld Long Street", i);
  std::snprintf(record.City, sizeof record.City, "City %ld", i % 977);
  std::memcpy(record.State, "ZZ", 2);
  std::snprintf(record.Zip, sizeof record.Zip, "%05ld", i % 99991);
  std::snprintf(record.Phone, sizeof record.Phone, "555-%07ld", i);
  return record;
}

void write_whole(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush brings out a write error while it can still be checked; the stream's destructor
  // would drop it.
  if (!out.flush()) std::abort();
}

// The same people in abook's own file format.
std::string abook_text(long records) {
  std::string text = "# abook addressbook file\n\n[format]\nprogram=abook\nversion=0.6.1\n\n\n";
  char entry[256];
  for (long i = 0; i < records; ++i) {
    address r = numbered_record(i);
    std::snprintf(entry, sizeof entry, "[%ld]\nname=%s %s\naddress=%s\ncity=%s\nstate=%s\nzip=%s\nphone=%s\n\n", i,
                  r.FirstName, r.LastName, r.Street, r.City, r.State, r.Zip, r.Phone);
    text += entry;
  }
  return text;
}

}  // namespace

BenchFiles::BenchFiles() {
  std::string pattern = (std::filesystem::temp_directory_path() / "addrlist-bench-XXXXXX").string();
  // mkdtemp replaces the X's within the string itself, so pattern holds the real name afterwards.
  if (!::mkdtemp(pattern.data())) std::abort();
  directory = pattern;
  million = directory + "/million.dat";
  hundred_thousand = directory + "/hundred-thousand.dat";
  empty = directory + "/empty.dat";
  abook_hundred_thousand = directory + "/hundred-thousand.abook";
  // The resize fills with zeros, so any bytes of a slot past RecordTextBytes stay zero in the
  // file.
  bytes.resize(RecordBytes * MillionRecords);
  for (long i = 0; i < MillionRecords; ++i) {
    address record = numbered_record(i);
    std::memcpy(bytes.data() + i * RecordBytes, &record, RecordTextBytes);
  }
  write_whole(million, bytes);
  // Slots are of equal size and in number order, so this prefix is exactly records 0 to 99,999.
  write_whole(hundred_thousand, std::string_view(bytes).substr(0, RecordBytes * HundredThousandRecords));
  write_whole(empty, "");
  write_whole(abook_hundred_thousand, abook_text(HundredThousandRecords));
}

BenchFiles::~BenchFiles() { std::filesystem::remove_all(directory); }

const std::string& BenchFiles::data(long records) const {
  if (records == MillionRecords) return million;
  if (records == HundredThousandRecords) return hundred_thousand;
  if (records == 0) return empty;
  std::abort();
}

const BenchFiles& bench_files() {
  static BenchFiles files;
  return files;
}

void read_block(const std::string& path, char* buffer, std::size_t size) {
  int fd = ::open(path.c_str(), O_RDONLY);
  // A short read aborts like a failed one: the callers time a single read, and a loop here would
  // change what they measure. The file must therefore hold at least size bytes.
  if (fd < 0 || ::read(fd, buffer, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
}
