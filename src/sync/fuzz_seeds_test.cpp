// The sync fuzz target's check over its seed corpus, in every test run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "file_fixtures.h"

int check_sync_input(const std::uint8_t* data, std::size_t size);

namespace {

TEST(SyncFuzzSeeds, EverySeedPassesTheCheck) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ADDRLIST_SOURCE_DIR) + "/fuzz/corpus/sync")) {
    std::string bytes = read_file(entry.path().string());
    SCOPED_TRACE(entry.path().filename().string());
    check_sync_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++seeds;
  }
  EXPECT_GE(seeds, 8);
}

}  // namespace
