/*
 * Plays scripted terminal bytes into KeyDecoder and compares the 16-bit keys that come out, so
 * decoding and its waits are tested without a terminal or a clock. Input holds the bytes with -1
 * for each silence and serves as the decoder's reader. The decode helpers call next() until those
 * bytes are used up and collect the nonzero keys. Many inputs end in a plain x, which shows that a
 * dropped sequence took nothing after it.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "keys.h"

namespace {

// Scan code in the high byte, character in the low: pc(0x1C, 13) is 0x1C0D. ch must be 0 to 255,
// since a negative value would overwrite the scan code.
constexpr std::uint16_t pc(int scan, int ch = 0) { return static_cast<std::uint16_t>(scan << 8 | ch); }

// Terminal input in bursts: between two bursts the terminal stays silent
// for longer than any wait of the decoder.
struct Input {
  // {"\x1b", "[A"} is stored as 0x1B, -1, '[', 'A'.
  explicit Input(std::initializer_list<std::string_view> bursts) {
    for (std::string_view burst : bursts) {
      if (!bytes.empty()) bytes.push_back(-1);
      // Without the unsigned cast, byte 0xFF could turn into -1 and pass for a silence.
      for (char ch : burst) bytes.push_back(static_cast<unsigned char>(ch));
    }
  }
  int read(int timeout_ms) {
    timeouts.push_back(timeout_ms);
    while (at < bytes.size()) {
      // The marker is used up by the read that meets it, so one silence times out one read and the
      // next read gets the following burst.
      int next = bytes[at++];
      if (next >= 0) return next;
      if (timeout_ms >= 0) return -1;  // a waiting read sleeps through the silence
    }
    // The end of the input answers -1 even to an endless wait, so a test cannot hang here.
    return -1;
  }
  std::vector<int> bytes;
  std::size_t at = 0;
  std::vector<int> timeouts;
};

// Every key the input makes, dropped sequences left out.
std::vector<std::uint16_t> decode(Input& input) {
  KeyDecoder decoder([&input](int timeout_ms) { return input.read(timeout_ms); });
  std::vector<std::uint16_t> keys;
  // A zero key cannot end the loop, as dropped sequences give it too. A byte the decoder has put
  // back counts as read, so an input that ends on such a byte needs another burst after it.
  while (input.at < input.bytes.size())
    if (std::uint16_t key = decoder.next()) keys.push_back(key);
  return keys;
}

std::vector<std::uint16_t> decode(std::initializer_list<std::string_view> bursts) {
  Input input(bursts);
  return decode(input);
}

using Keys = std::vector<std::uint16_t>;

TEST(KeyDecoder, SequencesOfXtermTmuxScreenRxvtAndTheLinuxConsole) {
  struct Case {
    const char* bytes;
    std::uint16_t key;
  };
  const Case cases[] = {
      {"\x1b[A", pc(0x48)},   {"\x1bOA", pc(0x48)},     {"\x1b[B", pc(0x50)},    {"\x1bOB", pc(0x50)},
      {"\x1b[C", pc(0x4D)},   {"\x1bOC", pc(0x4D)},     {"\x1b[D", pc(0x4B)},    {"\x1bOD", pc(0x4B)},
      {"\x1b[1~", pc(0x47)},  {"\x1b[7~", pc(0x47)},    {"\x1b[H", pc(0x47)},    {"\x1bOH", pc(0x47)},
      {"\x1b[4~", pc(0x4F)},  {"\x1b[8~", pc(0x4F)},    {"\x1b[F", pc(0x4F)},    {"\x1bOF", pc(0x4F)},
      {"\x1b[5~", pc(0x49)},  {"\x1b[6~", pc(0x51)},    {"\x1b[2~", pc(0x52)},   {"\x1b[3~", pc(0x53)},
      {"\x1bOP", pc(0x3B)},   {"\x1bOS", pc(0x3E)},     {"\x1b[11~", pc(0x3B)},  {"\x1b[14~", pc(0x3E)},
      {"\x1b[[A", pc(0x3B)},  {"\x1b[[E", pc(0x3F)},    {"\x1b[15~", pc(0x3F)},  {"\x1b[17~", pc(0x40)},
      {"\x1b[21~", pc(0x44)}, {"\x1b[23~", pc(0x85)},   {"\x1b[24~", pc(0x86)},  {"\x1b[1;5D", pc(0x73)},
      {"\x1b[5D", pc(0x73)},  {"\x1bOd", pc(0x73)},     {"\x1b[1;5C", pc(0x74)}, {"\x1b[5C", pc(0x74)},
      {"\x1bOc", pc(0x74)},   {"\x1b[1;2A", pc(0x48)},  {"\x1b[1;5H", pc(0x77)}, {"\x1b[5;5~", pc(0x84)},
      {"\x1b[5^", pc(0x84)},  {"\x1bOM", pc(0x1C, 13)}, {"\x1b[Z", pc(0x0F)},
  };
  // The final byte decides what a parameter means: 5 before D gives 0x73, but 5 before ~ gives
  // 0x49.
  for (const Case& c : cases) EXPECT_EQ(decode({c.bytes}), Keys{c.key}) << testing::PrintToString(std::string(c.bytes));
}

TEST(KeyDecoder, SingleBytes) {
  EXPECT_EQ(decode({"\r"}), Keys{pc(0x1C, 13)});
  EXPECT_EQ(decode({"\x7f\b"}), (Keys{pc(0x0E, 8), pc(0x0E, 8)}));
  EXPECT_EQ(decode({"\t"}), Keys{pc(0x0F, 9)});
  EXPECT_EQ(decode({"\x03\x1a"}), (Keys{pc(0x2E, 3), pc(0x2C, 26)}));  // Ctrl-C and Ctrl-Z are keys, not signals
  EXPECT_EQ(decode({"aZ1 ~"}), (Keys{pc(0x1E, 'a'), pc(0x2C, 'Z'), pc(0x02, '1'), pc(0x39, ' '), pc(0, '~')}));
}

TEST(KeyDecoder, LoneEscIsToldFromASequenceByTheWait) {
  Input input({"\x1b", "[A"});
  EXPECT_EQ(decode(input), (Keys{pc(0x01, 27), pc(0, '['), pc(0x1E, 'A')}));
  EXPECT_EQ(input.timeouts[0], -1);  // the first byte of a key is waited for as long as it takes
  EXPECT_EQ(input.timeouts[1], KeySequenceWaitMs);

  EXPECT_EQ(decode({"\x1b"}), Keys{pc(0x01, 27)});
  // The closing burst keeps the loop going until the second Esc is delivered.
  EXPECT_EQ(decode({"\x1b\x1b", "x"}), (Keys{pc(0x01, 27), pc(0x01, 27), pc(0x2D, 'x')}));
  EXPECT_EQ(decode({"\x1b\x1b[A"}), (Keys{pc(0x01, 27), pc(0x48)}));
}

TEST(KeyDecoder, AltLetterGivesTheLettersScanCode) {
  // Split because a hex escape takes in every hex digit that follows, and a is one.
  EXPECT_EQ(decode({"\x1b"
                    "a"}),
            Keys{pc(0x1E)});  // getkey 286
  EXPECT_EQ(decode({"\x1bZ\x1bm"}), (Keys{pc(0x2C), pc(0x32)}));
  // Alt with a digit has a code of its own: 0x78 for 1, where the plain key has 0x02.
  EXPECT_EQ(decode({"\x1b"
                    "1\x1b"
                    "0"}),
            (Keys{pc(0x78), pc(0x81)}));
}

TEST(KeyDecoder, UnknownSequencesAreDroppedWhole) {
  for (const char* bytes : {"\x1b[99~x", "\x1b[200~x", "\x1b[?1;2cx", "\x1b[1;3Dx", "\x1bOzx", "\x1b[1;5Px",
                            "\x1b[12;34;56;78Hx", "\x1b[[Zx", "\x1b]x", "\x1b!x", "\x1b[ qx"})
    EXPECT_EQ(decode({bytes}), Keys{pc(0x2D, 'x')}) << testing::PrintToString(std::string(bytes));
}

TEST(KeyDecoder, ASequenceCutShortMakesNoKeyAndKeepsTheNextOne) {
  EXPECT_EQ(decode({"\x1b[1;", "x"}), Keys{pc(0x2D, 'x')});
  // An Esc inside a sequence abandons it and starts a new one.
  EXPECT_EQ(decode({"\x1b[\x1b[A"}), Keys{pc(0x48)});
  EXPECT_EQ(decode({"\x1b[1\rx"}), (Keys{pc(0x1C, 13), pc(0x2D, 'x')}));
  EXPECT_EQ(decode({"\x1b[999999999999999999A"}), Keys{});  // no overflow, no key
}

TEST(KeyDecoder, Utf8BecomesItsCp437ByteOrAForeignCharacter) {
  const std::uint16_t foreign = pc(Scan::ForeignChar);
  // C3 A9 carries the bits of U+00E9, whose cp437 byte is 0x82; the scan code stays 0.
  EXPECT_EQ(decode({"\xc3\xa9\xc3\xbc\xc3\x9f"}), (Keys{pc(0, 0x82), pc(0, 0x81), pc(0, 0xE1)}));  // é ü ß
  EXPECT_EQ(decode({"\xe2\x95\x94\xc2\xa0"}), (Keys{pc(0, 0xC9), pc(0, 0xFF)}));  // ╔ and no-break space
  // € and Ł have no cp437 byte, nor has 😀: each is one key the editor can refuse.
  EXPECT_EQ(decode({"\xe2\x82\xac\xc5\x81\xf0\x9f\x98\x80x"}), (Keys{foreign, foreign, foreign, pc(0x2D, 'x')}));
  EXPECT_EQ(decode({"\xe2\x98\xba"
                    "x"}),
            Keys{pc(0x2D, 'x')});  // ☺ would read as Ctrl-A
}

// E0 83 89 works out to 0xC9, which fits in two bytes, so the three-byte form is refused.
TEST(KeyDecoder, BytesThatMakeNoCharacterAreDropped) {
  EXPECT_EQ(decode({"\xc3x", "\xa9x", "\xc3", "x"}), (Keys{pc(0x2D, 'x'), pc(0x2D, 'x'), pc(0x2D, 'x')}));
  EXPECT_EQ(decode({"\xffx\xc0\xafx"}), (Keys{pc(0x2D, 'x'), pc(0x2D, 'x')}));
  // A longer form than needed, a surrogate, and one past U+10FFFF.
  for (const char* bytes : {"\xe0\x83\x89x", "\xf0\x80\x83\x89x", "\xed\xa0\x80x", "\xf4\x90\x80\x80x"})
    EXPECT_EQ(decode({bytes}), Keys{pc(0x2D, 'x')}) << testing::PrintToString(std::string(bytes));
}

}  // namespace
