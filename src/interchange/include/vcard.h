// vCard: records written as vCard 3.0 cards, contacts read from the
// versions 2.1, 3.0 and 4.0 as address books and phones write them
// (vcard_writer.cpp, vcard_reader.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contact.h"
#include "list.h"

// Room for the longest card without its UID: its texts (the names stand
// twice) at three octets a byte, the names and edges of its lines, three
// octets a fold, and 16 bytes that runs of plain bytes may be written past
// its end.
inline constexpr std::size_t VCardMostBytes = 696;
// The PRODID of the cards this program writes, whose texts are taken back as they are.
inline constexpr std::string_view OwnProdId = "-//addrlist//addrlist//EN";
// Room for the longest card with a UID of `uid_bytes`.
constexpr std::size_t vcard_most_bytes(std::size_t uid_bytes) { return VCardMostBytes + 3 * uid_bytes; }
// Writes the card of `record` with `uid` at `at`, which has room for
// vcard_most_bytes(uid.size()): CRLF lines folded at 75 octets. Returns its
// end.
char* put_vcard(const address& record, std::string_view uid, char* at);

// The contact of every card in `input`, given to `sink` in order as each
// card ends; what is skipped is reported to it. An error when the input
// may have been cut short (no card at all, a card without its end) or has
// a line too long, and then those given so far are to be dropped.
// `lines`, when given, gets the number of lines read.
std::optional<Failure> read_vcards(std::string_view input, ContactSink& sink, long* lines = nullptr);

// `input` cut into about `parts` pieces of at least `least` bytes, each cut
// just before a BEGIN:VCARD line that follows an END:VCARD line, so that
// each may be read on its own; a piece ends in a card that continues in the
// next one only when a card holds cards.
std::vector<std::string_view> vcard_parts(std::string_view input, std::size_t parts, std::size_t least);


