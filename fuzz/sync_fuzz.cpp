// Fuzz target of the sync's readers of what a server sends. The first byte
// picks what the rest is: a multistatus answer, or a byte of fields, a
// record's 118 bytes and a card to patch with them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ascii_case.h"
#include "card.h"
#include "choose.h"
#include "multistatus.h"
#include "patch.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void read_answer(std::string_view body) {
  Failure failure;
  std::optional<Multistatus> answer = read_multistatus(body, 1024, failure);
  require(answer || !failure.reason.empty());
  if (answer)
    for (const DavResponse& response : answer->responses) require(response.card.size() <= 1024);
}

constexpr FieldMask Names = (1u << FirstNameField) | (1u << LastNameField);
constexpr FieldMask Address = (1u << StreetField) | (1u << CityField) | (1u << StateField) | (1u << ZipField);

std::string_view field_text(const address& record, int field) {
  const FieldPlace& place = field_places[field];
  return ::field_text(reinterpret_cast<const char*>(&record) + place.offset, place.width);
}

// True when import reads a text written into a card back as it is: shorter
// than its field (a field of the file may fill its width, where a card's
// text is cut one short of it), no space at either end (import trims), a
// phone that no "tel:" begins (import takes it for a URI's scheme).
bool read_back_as_is(const Fields& record, int field) {
  std::string_view text = field_of(record, field);
  if (text.size() >= field_places[field].width) return false;
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return false;
  return field != PhoneField || text.size() < 4 || !same_letters(text.substr(0, 4), "tel:");
}

// The fields whose texts the patch must leave import reading as `record`
// has them (edited) or as they were (the others). Where a property is
// emptied, the card's next of its kind is taken: those fields are left out
// (and the phone with an address, as the phone taken follows its kind),
// as are the names when both are blank (import then reads the whole name or
// the organisation).
FieldMask checked(const Fields& record, const address& before, FieldMask edited) {
  auto blank = [&](int field) {
    return trim(edited & (1u << field) ? field_of(record, field) : field_text(before, field)).empty();
  };
  FieldMask mask = AllFields;
  if ((edited & Names) && blank(FirstNameField) && blank(LastNameField)) mask &= ~Names;
  if ((edited & Address) && blank(StreetField) && blank(CityField) && blank(StateField) && blank(ZipField))
    mask &= ~(Address | (1u << PhoneField));
  if ((edited & (1u << PhoneField)) && blank(PhoneField)) mask &= ~(1u << PhoneField);
  for (int f = 0; f < ContactFields; ++f)
    if ((edited & (1u << f)) && !read_back_as_is(record, f)) mask &= ~(1u << f);
  return mask;
}

// The bytes of `card` outside the lines of the properties a patch of
// `edited` may write, in order, cut where lines are added.
std::vector<std::string_view> untouched(std::string_view card, const CardRead& read, FieldMask edited) {
  std::vector<ByteRange> touched{{read.end, read.end}};
  auto touch = [&](CardProperty property) {
    if (read.ranges[property]) touched.push_back(*read.ranges[property]);
  };
  if (edited & Names) touch(NameProperty), touch(FullNameProperty), touch(OrganisationProperty);
  if (edited & Address) touch(AddressProperty);
  if (edited & (1u << PhoneField)) touch(PhoneProperty);
  touch(UidProperty);
  std::sort(touched.begin(), touched.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  for (const ByteRange& range : touched) {
    pieces.push_back(card.substr(at, range.begin - at));
    at = range.end;
  }
  pieces.push_back(card.substr(at));
  return pieces;
}

// True when `patched` is the pieces in order with only whole edits between
// them: it begins with the first and ends with the last.
bool keeps(std::string_view patched, const std::vector<std::string_view>& pieces) {
  if (!patched.starts_with(pieces.front()) || !patched.ends_with(pieces.back())) return false;
  std::size_t at = pieces.front().size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    std::size_t found = patched.find(pieces[i], at);
    if (found == std::string_view::npos) return false;
    at = found + pieces[i].size();
  }
  return at <= patched.size() - pieces.back().size();
}

// Whatever the card, a patch of no field is the card itself. A card that
// reads still reads once patched, with the UID written; import reads the
// texts of the fields edited from the record, the others as they were; and
// every line the patch had no need to write is as it was, byte for byte.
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
  CardRead after;
  require(!read_card(*patched, after));
  require(after.uid == "fuzz-uid");
  FieldMask mask = checked(record, before.record, fields);
  for (int f = 0; f < ContactFields; ++f) {
    if (!(mask & (1u << f))) continue;
    std::string_view expected = fields & (1u << f) ? field_of(record, f) : field_text(before.record, f);
    require(field_text(after.record, f) == expected);
  }
  require(keeps(*patched, untouched(card, before, fields)));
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
