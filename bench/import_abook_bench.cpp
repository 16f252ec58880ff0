// Import of 100,000 vCards into an empty data file by the built program,
// beside abook's conversion of the same cards to its own format, both run
// as processes in the same iteration: the whole of each, start to exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_files.h"

extern char** environ;

namespace {

constexpr const char* Abook = "/usr/bin/abook";

std::string program() {
  const char* chosen = std::getenv("ADDRLIST_BINARY");
  return chosen && *chosen ? chosen : ADDRLIST_BINARY;
}

// Cards as three writers write them, in turn: an Apple address book (3.0,
// grouped and typed properties), Google Contacts (3.0), an Android phone
// (2.1, names in quoted-printable UTF-8).
std::string cards(long count) {
  std::string text;
  char card[1024];
  for (long i = 0; i < count; ++i) {
    long n = (i * 7919) % 999983;
    int size = 0;
    switch (i % 3) {
      case 0:
        size = std::snprintf(card, sizeof card,
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//macOS 13.4//EN\r\nN:Last%06ld;First%ld;;;\r\n"
                             "FN:First%ld Last%06ld\r\nORG:Company %ld;\r\n"
                             "item1.EMAIL;type=INTERNET;type=pref:first%ld@example.com\r\n"
                             "TEL;type=CELL;type=VOICE;type=pref:(408) 555-%04ld\r\n"
                             "item2.ADR;type=HOME;type=pref:;;%ld Infinite Loop;Cupertino;CA;%05ld;United States\r\n"
                             "item2.X-ABADR:us\r\nEND:VCARD\r\n",
                             n, i, i, n, i % 100, i, i % 10000, i % 1000, i % 99991);
        break;
      case 1:
        size = std::snprintf(card, sizeof card,
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:First%ld Last%06ld\r\nN:Last%06ld;First%ld;;;\r\n"
                             "EMAIL;TYPE=INTERNET;TYPE=HOME:first%ld@example.com\r\nTEL;TYPE=CELL:+1 555-%07ld\r\n"
                             "ADR;TYPE=HOME:;;%ld Elm Street;Springfield;IL;%05ld;USA\r\nEND:VCARD\r\n",
                             i, n, n, i, i, i, i % 1000, i % 99991);
        break;
      default:
        size = std::snprintf(card, sizeof card,
                             "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller%06ld;J=C3=B6rg%ld;;;\r\n"
                             "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=B6rg%ld M=C3=BCller%06ld\r\n"
                             "TEL;CELL:0170 %07ld\r\nADR;HOME:;;Hauptstr. %ld;Berlin;;%05ld;\r\nEND:VCARD\r\n",
                             n, i, i, n, i, i % 1000, i % 99991);
        break;
    }
    text.append(card, static_cast<std::size_t>(size));
  }
  return text;
}

// Runs `argv` with standard input from `in` and the other streams to
// /dev/null; its time from the start to its end, in seconds.
double run(const std::vector<std::string>& argv, const std::string& in) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "import_abook_bench: %s failed\n", args[0]);
    std::abort();
  }
  double elapsed = seconds(start, Clock::now());
  posix_spawn_file_actions_destroy(&actions);
  return elapsed;
}

void BM_ImportVsAbook(benchmark::State& state) {
  if (access(Abook, X_OK) != 0) {
    state.SkipWithError("abook is not installed");
    return;
  }
  const std::string directory = bench_files().directory;
  const std::string input = directory + "/cards.vcf", target = directory + "/imported.dat",
                    converted = directory + "/converted.abook";
  {
    std::ofstream out(input, std::ios::binary);
    out << cards(HundredThousandRecords);
  }
  double ours = 0, theirs = 0;
  for ([[maybe_unused]] auto _ : state) {
    std::ofstream(target, std::ios::trunc).close();  // an empty data file
    std::filesystem::remove(converted);              // abook will not write over a file
    double mine = run({program(), "--import=vcard", target}, input);
    double other = run({Abook, "--convert", "--informat", "vcard", "--infile", input, "--outformat", "abook",
                        "--outfile", converted},
                       "/dev/null");
    state.SetIterationTime(mine);
    ours += mine;
    theirs += other;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["import_ms"] = ours * 1000 / n;
  state.counters["abook_ms"] = theirs * 1000 / n;
  state.counters["vs_abook"] = ours / theirs;  // limit: 1/3
  state.counters["limit"] = 1.0 / 3;
}
BENCHMARK(BM_ImportVsAbook)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
