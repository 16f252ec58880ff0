// Export of a million records beside their load, and import of N contacts
// into a file of N records beside that file's load and save,
// each pair timed in the same iteration.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_files.h"
#include "file_ops.h"
#include "interchange.h"
#include "list.h"
#include "read_records.h"
#include "record_image.h"
#include "replacement_file.h"

namespace {

// Both benchmarks first write made-up records to data files in a temporary directory, then read
// them back into a chain and export, save or import them. In each iteration they take clock
// readings between the steps and add up the differences in milliseconds. The ratio counters divide
// these sums, so they compare totals and are not means of single ratios. The limit counters are
// only reported beside the ratios; nothing here fails when a ratio exceeds them.
double milliseconds(Clock::time_point from, Clock::time_point to) { return seconds(from, to) * 1000; }

// Everything but the flush to disk, so that both sides time the program.
struct NoFlush : FileOps {
  // Returning 0 reports success, so a caller that checks the flush carries on with the save.
  int fsync(int) override { return 0; }
};

// A record with varied texts, some bytes above 127 and below 32 among them.
address varied_record(long i, long salt) {
  // The texts depend on i and salt alone, so each run gets the same data. The multipliers scatter
  // the names: with salt 0, record 1 is L104729 and record 10 is L047307, as 1047290 wraps at
  // 999983. Products pass 100 billion for large i, so they are computed in long and cast to int
  // only after the modulo.
  int n = static_cast<int>(i % 1'000'000);
  address record{};
  std::snprintf(record.FirstName, sizeof record.FirstName, "F\x82%d", static_cast<int>((i * 7919 + salt) % 1000003));
  std::snprintf(record.LastName, sizeof record.LastName, "L%06d, Jr", static_cast<int>((i * 104729 + salt) % 999983));
  std::snprintf(record.Street, sizeof record.Street, "%d Long Street; Flat \x01%d", n, n % 13);
  std::snprintf(record.City, sizeof record.City, "K\x94ln %d", n % 977);
  // Copies no terminator; any bytes of State after the two letters are still zero from the
  // initialization.
  std::memcpy(record.State, "ZZ", 2);
  std::snprintf(record.Zip, sizeof record.Zip, "%05d", n % 99991);
  std::snprintf(record.Phone, sizeof record.Phone, "555-%07d", n);
  return record;
}

class Directory {
 public:
  Directory() {
    // mkdtemp overwrites the six X in place, so it needs a writable string, and the path is kept
    // only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "addrlist-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~Directory() { std::filesystem::remove_all(path_); }
  // A copy would remove the same directory a second time, perhaps while the other object still
  // uses it.
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  [[nodiscard]] std::string path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_data_file(const std::string& path, long records, long salt) {
  // Starting from zeros matters because only RecordTextBytes of each RecordBytes slot are filled
  // below; whatever remains of a slot stays zero.
  std::string bytes(RecordBytes * static_cast<std::size_t>(records), '\0');
  for (long i = 0; i < records; ++i) {
    address record = varied_record(i, salt);
    std::memcpy(bytes.data() + static_cast<std::size_t>(i) * RecordBytes, &record, RecordTextBytes);
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // Buffered bytes may reach the file only at the close, so a failed fclose counts as a failed
  // write too.
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) std::abort();
}

void BM_ExportVsLoad(benchmark::State& state) {
  Interchange format = static_cast<Interchange>(state.range(0));
  Directory directory;
  std::string path = directory.path("million.dat");
  write_data_file(path, 1'000'000, 0);
  // Writing to /dev/null keeps disk speed out of the export's time.
  std::FILE* null = std::fopen("/dev/null", "wb");
  FileOps posix;
  double load_ms = 0, export_ms = 0;
  for ([[maybe_unused]] auto _ : state) {
    AddressList list;
    RecordChain chain(list);
    auto start = Clock::now();
    if (read_records(path, chain, posix) != ReadResult::Loaded) std::abort();
    auto loaded = Clock::now();
    if (!export_records(format, chain.first(), null)) std::abort();
    // Taken before the list and chain go out of scope, so freeing them counts in neither sum.
    auto exported = Clock::now();
    load_ms += milliseconds(start, loaded);
    export_ms += milliseconds(loaded, exported);
  }
  std::fclose(null);
  double n = static_cast<double>(state.iterations());
  state.counters["load_ms"] = load_ms / n;
  state.counters["export_ms"] = export_ms / n;
  state.counters["export_vs_load"] = export_ms / load_ms;  // limit: 1
  state.counters["limit"] = 1;
}
BENCHMARK(BM_ExportVsLoad)
    ->Arg(static_cast<int>(Interchange::VCard))
    ->Arg(static_cast<int>(Interchange::Csv))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ImportVsLoadSave(benchmark::State& state) {
  Interchange format = static_cast<Interchange>(state.range(0));
  const long records = state.range(1);
  Directory directory;
  std::string base = directory.path("base.dat"), target = directory.path("target.dat");
  write_data_file(base, records, 0);
  // The contacts: as many other records as the format writes them, their
  // names spread among the file's.
  write_data_file(directory.path("other.dat"), records, 17);
  std::string input;
  {
    AddressList list;
    RecordChain chain(list);
    NoFlush ops;
    if (read_records(directory.path("other.dat"), chain, ops) != ReadResult::Loaded) std::abort();
    // The export writes to a FILE, so its text passes through a temporary one to become the input
    // string.
    std::FILE* memory = std::tmpfile();
    export_records(format, chain.first(), memory);
    std::rewind(memory);
    // An int holds every byte value apart from EOF, so a byte 255 does not end the loop early.
    for (int ch; (ch = std::fgetc(memory)) != EOF;) input += static_cast<char>(ch);
    std::fclose(memory);
  }
  NoFlush ops;
  double load_save_ms = 0, import_ms = 0;
  for ([[maybe_unused]] auto _ : state) {
    // A fresh copy each time keeps one import from meeting the contacts of the one before. It is
    // made before the clock starts, so it counts in neither sum.
    std::filesystem::copy_file(base, target, std::filesystem::copy_options::overwrite_existing);
    auto start = Clock::now();
    {
      AddressList list;
      RecordChain chain(list);
      if (read_records(base, chain, ops) != ReadResult::Loaded) std::abort();
      if (save_records(directory.path("saved.dat"), chain.first(), ops) != SaveResult::Saved) std::abort();
    }
    // The inner block has ended by now, so freeing the loaded list is part of the load and save
    // time, unlike in the export benchmark.
    auto saved = Clock::now();
    if (!import_file(format, input, target, ops).failures.empty()) std::abort();
    auto imported = Clock::now();
    load_save_ms += milliseconds(start, saved);
    import_ms += milliseconds(saved, imported);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["load_save_ms"] = load_save_ms / n;
  state.counters["import_ms"] = import_ms / n;
  state.counters["import_vs_load_save"] = import_ms / load_save_ms;  // limit: a few times
  state.counters["limit"] = 5;
}
// 10,000 beside 100,000 shows how the time grows with the size.
BENCHMARK(BM_ImportVsLoadSave)
    ->Args({static_cast<int>(Interchange::VCard), 10'000})
    ->Args({static_cast<int>(Interchange::VCard), 100'000})
    ->Args({static_cast<int>(Interchange::Csv), 10'000})
    ->Args({static_cast<int>(Interchange::Csv), 100'000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
