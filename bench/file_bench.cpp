// Loading and saving a data file of a million records, each timed beside
// moving the same bytes as one block in the same run, and the heap a loaded
// record takes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "format.h"
#include "list.h"

namespace {

constexpr long Records = 1'000'000;

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The data file, made once in a temporary directory that goes at exit.
struct DataFile {
  DataFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "addrlist-bench-XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
    path = directory + "/million.dat";
    bytes.resize(RecordBytes * Records);
    for (long i = 0; i < Records; ++i) {
      address record{};
      std::snprintf(record.FirstName, sizeof record.FirstName, "First%ld", i);
      std::snprintf(record.LastName, sizeof record.LastName, "Last%06ld", i);
      std::snprintf(record.Street, sizeof record.Street, "%ld Long Street", i);
      std::snprintf(record.City, sizeof record.City, "City %ld", i % 977);
      std::memcpy(record.State, "ZZ", 2);
      std::snprintf(record.Zip, sizeof record.Zip, "%05ld", i % 99991);
      std::snprintf(record.Phone, sizeof record.Phone, "555-%07ld", i);
      std::memcpy(bytes.data() + i * RecordBytes, &record, RecordTextBytes);
    }
    write_block(path, posix);
  }
  ~DataFile() { std::filesystem::remove_all(directory); }

  // The same bytes as one write, with the steps of a save: a new file beside
  // the target, flushed, closed and renamed over it.
  void write_block(const std::string& target, FileOps& ops) const {
    std::string temporary = target + ".block";
    int fd = ops.create(temporary.c_str(), 0644);
    if (fd < 0 || ops.write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ops.fsync(fd) != 0 || ops.close(fd) != 0 || ops.rename(temporary.c_str(), target.c_str()) != 0)
      std::abort();
  }

  // The whole file as one read into `buffer`.
  void read_block(char* buffer) const {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::read(fd, buffer, bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
    benchmark::DoNotOptimize(buffer);
  }

  FileOps posix;
  std::string directory, path;
  std::string bytes;
};

DataFile& data_file() {
  static DataFile file;
  return file;
}

// Everything but the flush to disk, to see the work of the program itself.
struct NoFlush : FileOps {
  int fsync(int) override { return 0; }
};

void BM_Load(benchmark::State& state) {
  DataFile& file = data_file();
  std::string warm(file.bytes.size(), '\0');
  double load = 0, block = 0, warm_block = 0, heap = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    file.read_block(warm.data());
    auto read_warm = Clock::now();
    file.read_block(std::make_unique_for_overwrite<char[]>(file.bytes.size()).get());
    auto read = Clock::now();
    std::size_t before = mallinfo2().uordblks;
    RecordChain chain;
    auto loading = Clock::now();
    if (read_records(file.path, chain, file.posix) != ReadResult::Loaded || chain.size() != Records) std::abort();
    auto loaded = Clock::now();
    heap = static_cast<double>(mallinfo2().uordblks - before);
    warm_block += seconds(start, read_warm);
    block += seconds(read_warm, read);
    load += seconds(loading, loaded);
    state.SetIterationTime(seconds(loading, loaded));
  }
  state.counters["block_read_ms"] = block * 1000 / static_cast<double>(state.iterations());
  state.counters["load_vs_block"] = load / block;
  state.counters["warm_block_read_ms"] = warm_block * 1000 / static_cast<double>(state.iterations());
  state.counters["heap_bytes_per_record"] = heap / Records;
}
BENCHMARK(BM_Load)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Argument 1: flushed to disk as a save is; 0: the same without the flush.
void BM_Save(benchmark::State& state) {
  DataFile& file = data_file();
  RecordChain chain;
  if (read_records(file.path, chain, file.posix) != ReadResult::Loaded) std::abort();
  NoFlush no_flush;
  FileOps& ops = state.range(0) ? file.posix : no_flush;
  std::string target = file.directory + "/saved.dat";
  double save = 0, block = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    file.write_block(target, ops);
    auto written = Clock::now();
    if (!save_records(target, chain.first(), ops)) std::abort();
    auto saved = Clock::now();
    block += seconds(start, written);
    save += seconds(written, saved);
    state.SetIterationTime(seconds(written, saved));
  }
  state.counters["block_write_ms"] = block * 1000 / static_cast<double>(state.iterations());
  state.counters["save_vs_block"] = save / block;
}
BENCHMARK(BM_Save)->ArgName("flush")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
