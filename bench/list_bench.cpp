// One insertion and one look-up on a list of 100,000 records; both walk the
// list from the head, one record at a time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "list.h"

namespace {

constexpr int Records = 100'000;

// Last names N000000, N000002, ... in key order, so that an odd number lands
// between two of them.
void name(address& record, int number) {
  std::snprintf(record.LastName, sizeof record.LastName, "N%06d", number);
  std::strcpy(record.FirstName, "Ann");
}

struct FullList : AddressList {
  FullList() {
    RecordChain chain(*this);
    for (int i = 0; i < Records; ++i) {
      auto record = new_record();
      name(*record, 2 * i);
      chain.append(std::move(record));
    }
    replace_list(chain);
  }
};

void store_and_take_out(benchmark::State& state, int number) {
  FullList list;
  auto insertee = list.new_record();
  name(*insertee, number);
  for ([[maybe_unused]] auto _ : state) insertee = list.take_record(list.store_record(std::move(insertee)));
}

void BM_StoreRecordAtTheTail(benchmark::State& state) { store_and_take_out(state, 2 * Records); }
void BM_StoreRecordInTheMiddle(benchmark::State& state) { store_and_take_out(state, Records + 1); }

void find(benchmark::State& state, const char* last) {
  FullList list;
  for ([[maybe_unused]] auto _ : state) benchmark::DoNotOptimize(list.find_record("ann", last));
}

void BM_FindRecordNotFound(benchmark::State& state) { find(state, "Nobody"); }
void BM_FindRecordInTheMiddle(benchmark::State& state) { find(state, "n100000"); }

}  // namespace

BENCHMARK(BM_StoreRecordAtTheTail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreRecordInTheMiddle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindRecordNotFound)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindRecordInTheMiddle)->Unit(benchmark::kMicrosecond);
