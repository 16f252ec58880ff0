// A storm of random keys through the whole program: printable and control
// characters, escape sequences known and unknown, UTF-8 good and bad, each
// made keystrokes by the terminal's own key decoder, on a program that starts
// with a list of 300 records. After every command the list must still hold
// together and be in order.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "list.h"
#include "whole_program.h"

namespace {

// Fixed, so that a failure can be run again.
constexpr std::uint64_t StormSeed = 20261222;
// Keystrokes of the storm; ADDRLIST_STORM_KEYS asks for another number.
constexpr long DefaultStormKeys = 1'000'000;

class KeyMaker {
 public:
  explicit KeyMaker(std::uint64_t seed) : rng_(seed) {}

  // The bytes of one key as a terminal sends them.
  std::string next() {
    switch (pick(20)) {
      case 0:
      case 1:
      case 2:
      case 3: return std::string(1, printable());
      case 4:
      case 5: return std::string(1, "0123456789"[pick(10)]);
      case 6:
      case 7: return "\r";
      case 8: return "\x7f";  // Backspace
      case 9: return std::string(1, control());
      case 10:
      case 11: return std::string(known_sequences[pick(known_sequences.size())]);
      case 12: return unknown_sequence();
      case 13:
      case 14: return good_utf8();
      case 15: return bad_utf8();
      case 16: return "\x1b";
      case 17: return std::string(1, "yYnN"[pick(4)]);
      default: return menu_choice();
    }
  }

 private:
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  // Every printable character but '/': a name typed at a file prompt stays
  // in the storm's own directory.
  char printable() {
    char ch = static_cast<char>(32 + pick(95));
    return ch == '/' ? '_' : ch;
  }
  char control() {
    std::size_t byte = pick(33);
    return static_cast<char>(byte == 32 ? 127 : byte);
  }
  // A choice of the menu and Enter. Leaving the program is rarer, as it
  // starts again with an empty list, and so is the shell, a process each time.
  std::string menu_choice() {
    std::size_t rare = pick(40);
    std::size_t choice = rare == 0 ? 10 : rare == 1 ? 9 : 1 + pick(8);
    return std::to_string(choice) + "\r";
  }
  std::string unknown_sequence() {
    switch (pick(3)) {
      case 0: {
        std::string seq = "\x1b[";
        for (std::size_t i = pick(4); i > 0; --i) seq += std::to_string(pick(200)) + (pick(2) ? ";" : "");
        if (pick(4) == 0) seq += "?<=>!"[pick(5)];
        return seq += static_cast<char>(0x40 + pick(0x3F));
      }
      case 1: return std::string("\x1bO") + static_cast<char>(0x20 + pick(0x5F));
      default: return std::string("\x1b") + static_cast<char>(pick(256));
    }
  }
  std::string good_utf8() {
    static constexpr std::array<std::string_view, 12> characters = {
        "\u00E9", "\u00FC", "\u00BD", "\u2591",     "\u2550", "\u00DF", "\u03C0", "\u00A0",  // in cp437
        "\u263A", "\u20AC", "\u65E5", "\U0001F600",                                          // not, or only a glyph
    };
    return std::string(characters[pick(characters.size())]);
  }
  std::string bad_utf8() {
    switch (pick(4)) {
      case 0: return std::string(1, static_cast<char>(0x80 + pick(0x40)));  // a continuation alone
      case 1: return std::string(1, static_cast<char>(0xC2 + pick(0x33)));  // a lead cut short
      case 2: return "\xC0\xAF";                                            // overlong
      default: return std::string("\xE2") + static_cast<char>(pick(256));
    }
  }

  static constexpr std::array<std::string_view, 30> known_sequences = {
      "\x1b[A",    "\x1b[B",    "\x1b[C",    "\x1b[D",    "\x1bOA",   "\x1bOB",  "\x1b[H",   "\x1b[F",
      "\x1b[1~",   "\x1b[4~",   "\x1b[2~",   "\x1b[3~",   "\x1b[5~",  "\x1b[6~", "\x1b[7~",  "\x1b[8~",
      "\x1b[1;5D", "\x1b[1;5C", "\x1bOd",    "\x1bOc",    "\x1b[21~", "\x1bOP",  "\x1b[11~", "\x1b[24~",
      "\x1b[[A",   "\x1b[Z",    "\x1b[1;2A", "\x1b[3;5~", "\x1b[5^",  "\x1bOM",
  };
  std::mt19937_64 rng_;
};

// A data file of `count` records in name order, which each start loads, so
// that the storm works on a list of some length.
void write_start_file(const char* path, int count) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < count; ++i) {
    address record{};
    std::snprintf(record.LastName, sizeof record.LastName, "M%04d", i);
    std::snprintf(record.FirstName, sizeof record.FirstName, "F%d", i % 7);
    std::snprintf(record.Street, sizeof record.Street, "%d High St", i);
    out.write(reinterpret_cast<const char*>(&record), RecordTextBytes);
    out.write("\0\0\0\0", 4);
  }
}

long storm_keys() {
  const char* wanted = std::getenv("ADDRLIST_STORM_KEYS");
  return wanted ? std::strtol(wanted, nullptr, 10) : DefaultStormKeys;
}

TEST(KeyStorm, RandomKeysThroughTheWholeProgramKeepTheListWhole) {
  const long wanted = storm_keys();
  WorkDirectory dir;
  write_start_file("start.dat", 300);
  CheckingBackend backend(true, [](const std::string& fault) { FAIL() << fault; });
  KeyMaker maker(StormSeed);
  long events = 0;
  while (static_cast<long>(backend.keys_left()) < wanted) {
    backend.add_bytes(maker.next());
    ++events;
  }
  auto start = std::chrono::steady_clock::now();
  long starts = run_program(backend, "start.dat");
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(backend.keys_left(), 0u);
  EXPECT_GT(backend.menu_waits, wanted / 200);  // the storm gets through to the commands
  std::cout << "storm seed " << StormSeed << ": " << events << " keys made " << backend.keys_read << " keystrokes; "
            << backend.menu_waits << " commands, " << starts << " starts, at most " << backend.most_records
            << " records; " << took.count() << " s\n";
}

}  // namespace
