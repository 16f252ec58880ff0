// The data files the benchmarks read, made once a run in a temporary
// directory that goes at exit: a million records of varied texts, the first
// 100,000 of them, an empty file, and the 100,000 as an abook address book.
#pragma once

#include <chrono>
#include <string>

inline constexpr long MillionRecords = 1'000'000;
inline constexpr long HundredThousandRecords = 100'000;

struct BenchFiles {
  BenchFiles();
  ~BenchFiles();
  BenchFiles(const BenchFiles&) = delete;
  BenchFiles& operator=(const BenchFiles&) = delete;

  // The data file of `records` (one of the two counts above, or 0).
  [[nodiscard]] const std::string& data(long records) const;

  std::string directory;
  std::string million, hundred_thousand, empty, abook_hundred_thousand;
  std::string bytes;  // the million records' file image
};
const BenchFiles& bench_files();

// The whole file as one read into `buffer`, which must hold it.
void read_block(const std::string& path, char* buffer, std::size_t size);

using Clock = std::chrono::steady_clock;
inline double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}
