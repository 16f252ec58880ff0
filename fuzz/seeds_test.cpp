// Each fuzz target's check over its seed corpus, in every test run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "file_fixtures.h"

int check_interchange_input(const std::uint8_t* data, std::size_t size);
int check_sync_input(const std::uint8_t* data, std::size_t size);

namespace {

struct Corpus {
  const char* name;  // its folder in fuzz/corpus
  int (*check)(const std::uint8_t* data, std::size_t size);
  int least;  // seeds it holds at least
};

TEST(FuzzSeeds, EverySeedPassesItsTargetsCheck) {
  for (const Corpus& corpus : {Corpus{"interchange", check_interchange_input, 10}, Corpus{"sync", check_sync_input, 8}}) {
    SCOPED_TRACE(corpus.name);
    int seeds = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(ADDRLIST_SOURCE_DIR) + "/fuzz/corpus/" + corpus.name)) {
      std::string bytes = read_file(entry.path().string());
      SCOPED_TRACE(entry.path().filename().string());
      corpus.check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++seeds;
    }
    EXPECT_GE(seeds, corpus.least);
  }
}

}  // namespace
