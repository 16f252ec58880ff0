// The server's cards: read into records as import reads them, and patched
// where the record changed, every other byte left as the server wrote it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "merge.h"

// The card `text` read as import reads one card; none when it is no whole
// card, with why as `failure`'s reason, or holds nothing import keeps, with
// no reason. What import would say of a line a server damaged goes to
// `notes`, as "line N: ...".
std::optional<Card> read_server_card(std::string_view text, Failure& failure,
                                     std::vector<std::string>* notes = nullptr);

// `card` with the properties of the fields in `fields` set to the texts of
// `record`, and its UID set to `uid`: the parts of N edited (a company's
// name where import found it), FN made again when a name changed, the ADR
// and TEL import takes (one added when the card has none), UID. Each line
// changed is written in the card's version and its value's encoding, so
// that import reads the record's texts back; every other line is as it
// was, byte for byte. None when `card` is no whole card.
// A damaged line written anew is said in `notes`.
std::optional<std::string> patch_card(std::string_view card, const Fields& record, FieldMask fields, std::string_view uid,
                                      std::vector<std::string>* notes = nullptr);

// A new vCard 3.0 card of `record`, as export writes it with `uid`.
std::string new_card(const Fields& record, std::string_view uid);
