// Fuzz target of the sync's readers of what a server sends. The first byte
// picks what the rest is: a multistatus answer, or a byte of fields, a
// record's 118 bytes and a card to patch with them.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "patch.h"
#include "card.h"
#include "multistatus.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void read_answer(std::string_view body) {
  std::string why;
  std::optional<Multistatus> answer = read_multistatus(body, 1024, why);
  require(answer || !why.empty());
  if (answer)
    for (const DavResponse& response : answer->responses) require(response.card.size() <= 1024);
}

// Whatever the card, a patch of no field is the card itself. A card that
// reads still reads once patched; where it has N and UID properties, they
// hold the names (those a card can hold: a field of the file may fill its
// width, where a card's text is cut one short of it, and import trims the
// spaces around a name; no name at all is "(no name)") and the UID written.
void patch(std::string_view input) {
  if (input.size() < 1 + RecordTextBytes) return;
  FieldMask fields = static_cast<unsigned char>(input[0]) & AllFields;
  Fields record;
  std::memcpy(record.data(), input.data() + 1, record.size());
  std::string_view card = input.substr(1 + RecordTextBytes);
  std::optional<std::string> same = patch_card(card, record, 0, "");
  require(!same || *same == card);
  std::optional<std::string> patched = patch_card(card, record, fields, "fuzz-uid");
  CardRead before;
  if (read_card(card, before) || before.empty) return;
  require(patched.has_value());
  std::string why;
  std::optional<Card> back = read_server_card(*patched, why);
  require(back || why.empty());  // emptied of all it kept, at most
  if (!back) return;
  if (before.ranges[UidProperty]) require(back->uid == "fuzz-uid");
  constexpr FieldMask Names = (1u << FirstNameField) | (1u << LastNameField);
  auto fits = [&](int f) {
    std::string_view text = field_of(record, f);
    return text.size() < field_places[f].width && (text.empty() || (!std::isspace(static_cast<unsigned char>(text.front())) &&
                                                                    !std::isspace(static_cast<unsigned char>(text.back()))));
  };
  bool named = !field_of(record, FirstNameField).empty() || !field_of(record, LastNameField).empty();
  if (before.ranges[NameProperty] && (fields & Names) == Names && named && fits(FirstNameField) &&
      fits(LastNameField))
    for (int f : {FirstNameField, LastNameField}) require(field_of(back->fields, f) == field_of(record, f));
}

}  // namespace

int check_sync_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0)
    read_answer(rest);
  else
    patch(rest);
  return 0;
}

#ifndef ADDRLIST_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return check_sync_input(data, size);
}
#endif
