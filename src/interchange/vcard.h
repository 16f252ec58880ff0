// vCard: records written as vCard 3.0 cards, contacts read from the
// versions 2.1, 3.0 and 4.0 as address books and phones write them.
#pragma once

#include <optional>
#include <string_view>

#include "contact.h"
#include "list.h"

// Room for the longest card: its texts (the names stand twice) at three
// octets a byte, the names and edges of its lines, three octets a fold, and
// 16 bytes that runs of plain bytes may be written past its end.
inline constexpr std::size_t VCardMostBytes = 656;
// Writes the card of `record` at `at`, which has room for VCardMostBytes:
// CRLF lines folded at 75 octets. Returns its end.
char* put_vcard(const address& record, char* at);

// The contact of every card in `input`, given to `sink` in order as each
// card ends; an error when any part of it is malformed, and then those
// given so far are to be dropped.
std::optional<ParseError> read_vcards(std::string_view input, ContactSink& sink);
