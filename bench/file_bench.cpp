// Loading and saving a data file of a million records, and letting go of the
// loaded list as the exit does, each timed beside moving the same bytes as one
// block in the same run; and the memory a loaded record takes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench_files.h"
#include "file_ops.h"
#include "list.h"
#include "read_records.h"
#include "replacement_file.h"

namespace {

// The process's resident memory now, in bytes.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) std::abort();
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// One read of the million records' file into newly allocated memory, in seconds.
double block_read() {
  const BenchFiles& files = bench_files();
  auto start = Clock::now();
  auto buffer = std::make_unique_for_overwrite<char[]>(files.bytes.size());
  read_block(files.million, buffer.get(), files.bytes.size());
  benchmark::DoNotOptimize(buffer.get());
  return seconds(start, Clock::now());
}

void load_million(RecordChain& chain) {
  FileOps posix;
  if (read_records(bench_files().million, chain, posix) != ReadResult::Loaded || chain.size() != MillionRecords)
    std::abort();
}

// The same bytes as one write, with the steps of a save: a new file beside
// the target, flushed, closed and renamed over it.
void write_block(const std::string& target, FileOps& ops) {
  const std::string& bytes = bench_files().bytes;
  std::string temporary = target + ".block";
  int fd = ops.create(temporary.c_str(), 0644);
  if (fd < 0 || ops.write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ops.fsync(fd) != 0 ||
      ops.close(fd) != 0 || ops.rename_at(AT_FDCWD, temporary.c_str(), target.c_str()) != 0)
    std::abort();
}

// Everything but the flush to disk, to see the work of the program itself.
struct NoFlush : FileOps {
  int fsync(int) override { return 0; }
};

void BM_Load(benchmark::State& state) {
  const BenchFiles& files = bench_files();
  std::string warm(files.bytes.size(), '\0');
  double load = 0, block = 0, warm_block = 0, memory = 0;
  for ([[maybe_unused]] auto _ : state) {
    auto start = Clock::now();
    read_block(files.million, warm.data(), warm.size());
    warm_block += seconds(start, Clock::now());
    block += block_read();
    double before = resident_bytes();
    AddressList list;
    RecordChain chain(list);
    auto loading = Clock::now();
    load_million(chain);
    auto loaded = Clock::now();
    memory = std::max(memory, resident_bytes() - before);  // heap freed earlier may be kept
    load += seconds(loading, loaded);
    state.SetIterationTime(seconds(loading, loaded));
  }
  state.counters["block_read_ms"] = block * 1000 / static_cast<double>(state.iterations());
  state.counters["load_vs_block"] = load / block;
  state.counters["warm_block_read_ms"] = warm_block * 1000 / static_cast<double>(state.iterations());
  state.counters["bytes_per_record"] = memory / MillionRecords;
}
BENCHMARK(BM_Load)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// What the exit does with a list of a million records: release_list.
void BM_ReleaseList(benchmark::State& state) {
  double release = 0, block = 0;
  for ([[maybe_unused]] auto _ : state) {
    block += block_read();
    AddressList list;
    RecordChain chain(list);
    load_million(chain);
    list.replace_list(chain);
    auto releasing = Clock::now();
    list.release_list();
    auto released = Clock::now();
    release += seconds(releasing, released);
    state.SetIterationTime(seconds(releasing, released));
  }
  state.counters["block_read_ms"] = block * 1000 / static_cast<double>(state.iterations());
  state.counters["release_vs_block"] = release / block;
}
BENCHMARK(BM_ReleaseList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Argument 1: flushed to disk as a save is; 0: the same without the flush.
void BM_Save(benchmark::State& state) {
  const BenchFiles& files = bench_files();
  AddressList list;
  RecordChain chain(list);
  load_million(chain);
  NoFlush no_flush;
  FileOps posix;
  FileOps& ops = state.range(0) ? posix : no_flush;
  std::string target = files.directory + "/saved.dat";
  double save = 0, block = 0;
  for ([[maybe_unused]] auto _ : state) {
    auto start = Clock::now();
    write_block(target, ops);
    auto written = Clock::now();
    if (save_records(target, chain.first(), ops) != SaveResult::Saved) std::abort();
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
