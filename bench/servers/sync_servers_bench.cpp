// The sync's speed beside vdirsyncer's on SabreDAV, DAViCal and Cyrus, the
// servers started as the sync tests start them, in interleaved rounds of
// one run: each program's first sync of a book of CARDS cards (vdirsyncer
// into an empty vdir, addrlist into a missing file) and its sync with
// nothing changed. Prints the medians, their ranges and the ratios.
// usage: addrlist_sync_servers_bench [ROUNDS [CARDS]] (default 3, 1000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dav_servers.h"
#include "file_fixtures.h"

namespace {

// Seconds that `run` took; exits when it failed.
template <typename Run>
double timed(Run run) {
  auto start = std::chrono::steady_clock::now();
  CommandResult done = run();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (done.status != 0) {
    std::fprintf(stderr, "a sync failed: %s%s\n", done.out.c_str(), done.err.c_str());
    std::exit(1);
  }
  return seconds;
}

struct Spread {
  double median, low, high;
};
Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return {n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? static_cast<int>(std::strtol(argv[1], nullptr, 10)) : 3;
  const int cards = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 1000;
  std::printf("| server | vdirsyncer first | vdirsyncer again | addrlist first | addrlist again | first: "
              "addrlist / vdirsyncer (goal ≤ 0.2) | nothing changed: addrlist / vdirsyncer (goal ≤ 0.1) |\n"
              "|---|---|---|---|---|---|---|\n");
  for (ServerKind kind : {ServerKind::SabreDav, ServerKind::Davical, ServerKind::Cyrus}) {
    DavServer server(kind);
    std::string book;
    for (int i = 0; i < cards; ++i) book += bulk_card(i);
    server.load(book);
    if (server.etags().size() != static_cast<std::size_t>(cards)) return 1;
    std::vector<double> vf, va, af, aa;
    for (int round = 0; round < rounds; ++round) {
      TempDir dir;
      std::filesystem::create_directory(dir.path("other"));
      Vdirsyncer other(server, dir.path("other"));
      vf.push_back(timed([&] { return other.sync(); }));
      va.push_back(timed([&] { return other.sync(); }));
      std::string file = dir.path("people.dat");
      auto addrlist = [&](const std::string& option) {
        return run_command({"env", "NETRC=" + server.netrc(), ADDRLIST_BINARY, option, file}, std::chrono::seconds(1800));
      };
      af.push_back(timed([&] { return addrlist("--sync=" + server.book_url()); }));
      aa.push_back(timed([&] { return addrlist("--sync"); }));
      std::fprintf(stderr, "%s round %d: vdirsyncer %.2f s, %.2f s; addrlist %.2f s, %.2f s\n",
                   server_name(kind).c_str(), round + 1, vf.back(), va.back(), af.back(), aa.back());
    }
    Spread s[] = {spread(vf), spread(va), spread(af), spread(aa)};
    std::printf("| %s |", server_name(kind).c_str());
    for (const Spread& m : s) std::printf(" %.3f s (%.3f–%.3f) |", m.median, m.low, m.high);
    std::printf(" %.3f | %.3f |\n", s[2].median / s[0].median, s[3].median / s[1].median);
    std::fflush(stdout);
  }
  return 0;
}
