// Each fuzz target's check over its seed corpus, in every test run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "file_fixtures.h"

int check_interchange_input(const std::uint8_t* data, std::size_t size);
int check_sync_input(const std::uint8_t* data, std::size_t size);

namespace {

using Check = int (*)(const std::uint8_t* data, std::size_t size);

// How a check of `bytes` ended: empty when it returned. It runs in a child
// process, as a fuzz target's check aborts on what it finds, and that must
// end only this seed's run.
std::string run_check(Check check, const std::string& bytes) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return std::string("no process to run it in: ") + std::strerror(errno);
  if (child == 0) {
    check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return std::string("lost its process: ") + std::strerror(errno);
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return WEXITSTATUS(status) == 0 ? "" : "ended with status " + std::to_string(WEXITSTATUS(status));
}

struct SeedRun {
  int seeds = 0;
  std::vector<std::string> failures;  // "seed: how its check ended", in the seeds' order by name
};

// Every seed in `folder` through `check`, each whatever the others did.
SeedRun run_seeds(const std::string& folder, Check check) {
  SeedRun run;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++run.seeds;
    std::string ended = run_check(check, read_file(entry.path().string()));
    if (!ended.empty()) run.failures.push_back(entry.path().filename().string() + ": " + ended);
  }
  std::sort(run.failures.begin(), run.failures.end());
  return run;
}

struct Corpus {
  const char* name;  // its folder in fuzz/corpus
  Check check;
  int least;  // seeds it holds at least
};

TEST(FuzzSeeds, EverySeedPassesItsTargetsCheck) {
  for (const Corpus& corpus : {Corpus{"interchange", check_interchange_input, 10}, Corpus{"sync", check_sync_input, 8}}) {
    SCOPED_TRACE(corpus.name);
    SeedRun run = run_seeds(std::string(ADDRLIST_SOURCE_DIR) + "/fuzz/corpus/" + corpus.name, corpus.check);
    EXPECT_EQ(run.failures, std::vector<std::string>{});
    EXPECT_GE(run.seeds, corpus.least);
  }
}

// Aborts on a seed that starts with "abort", as a target's check does on a fault.
int check_that_aborts(const std::uint8_t* data, std::size_t size) {
  if (std::string_view(reinterpret_cast<const char*>(data), size).starts_with("abort")) std::abort();
  return 0;
}

TEST(FuzzSeeds, ASeedThatFailsIsNamedAndTheOthersStillRun) {
  TempDir corpus;
  for (const char* name : {"a", "b", "c", "d"}) write_file(corpus.path(name), std::string("fine ") + name);
  write_file(corpus.path("b"), "abort here");
  write_file(corpus.path("d"), "abort there");
  SeedRun run = run_seeds(corpus.path(""), check_that_aborts);
  EXPECT_EQ(run.seeds, 4);
  std::string aborted = "ended by signal " + std::to_string(SIGABRT);
  EXPECT_EQ(run.failures, (std::vector<std::string>{"b: " + aborted, "d: " + aborted}));
}

}  // namespace
