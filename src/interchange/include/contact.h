// A contact as read from a vCard or CSV file, before it becomes a record.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failure.h"
#include "list.h"

// The record's seven texts, in the order of its fields.
enum ContactField { FirstNameField, LastNameField, StreetField, CityField, StateField, ZipField, PhoneField };
inline constexpr int ContactFields = 7;

// Where each text lies in the record's image, its width, and its name in
// the messages about it.
struct FieldPlace {
  std::size_t offset, width;
  const char* name;
};
inline constexpr std::array<FieldPlace, ContactFields> field_places = {{
    {offsetof(address, FirstName), sizeof(address::FirstName), "first name"},
    {offsetof(address, LastName), sizeof(address::LastName), "last name"},
    {offsetof(address, Street), sizeof(address::Street), "street"},
    {offsetof(address, City), sizeof(address::City), "city"},
    {offsetof(address, State), sizeof(address::State), "state"},
    {offsetof(address, Zip), sizeof(address::Zip), "zip"},
    {offsetof(address, Phone), sizeof(address::Phone), "phone"},
}};

// Where a property's lines lie in a card's text: [begin, end), its folds
// and its line end included.
struct ByteRange {
  std::size_t begin = 0, end = 0;
  bool operator==(const ByteRange&) const = default;
};
// The properties whose lines a card read records: its name, its whole name,
// the address and the phone taken, its UID, its organisation.
enum CardProperty { NameProperty, FullNameProperty, AddressProperty, PhoneProperty, UidProperty, OrganisationProperty };
inline constexpr int CardProperties = 6;

enum class CardVersion : unsigned char { V21, V30, V40 };
// Where a contact's names came from: the parts of a structured name, a whole
// name split, a company's name (its organisation, or its whole name).
enum class NameSource : unsigned char { None, Parts, Full, Company };

struct Contact {
  std::array<std::string, ContactFields> text;  // UTF-8
  std::array<long, ContactFields> line{};       // where each text was read
  long first_line = 0;                          // where the card or row begins
  bool exact = false;  // written by this program: taken as it is, blank or not
  // vCard only:
  std::string uid;  // its escapes undone
  std::array<std::optional<ByteRange>, CardProperties> ranges;
  std::array<CardVersion, CardProperties> versions{};  // of the card where each line was read
  NameSource name_from = NameSource::None;
  CardVersion version = CardVersion::V30;  // of the card, as its first VERSION says
  std::size_t end = 0;  // where the card's END line begins
};

// What a contact without a name is called: its card's FN, and in reports.
// Defined out of line, so that a writer copies it whole from one place and
// no compiler splits it into pieces of words in the code.
extern const char NoName[];

// What a reader says, once for its input, of text it read as Windows-1252.
inline constexpr std::string_view Windows1252Report = "text that is not UTF-8 read as Windows-1252 (said once)";

// Takes each contact as it is read; the one given is reused for the next.
// Also takes what the reader skipped or read otherwise than written.
class ContactSink {
 public:
  virtual void take(const Contact& contact) = 0;
  virtual void report(long line, std::string message) = 0;

 protected:
  ContactSink() = default;
  ContactSink(const ContactSink&) = default;
  ContactSink& operator=(const ContactSink&) = default;
  ContactSink(ContactSink&&) = default;
  ContactSink& operator=(ContactSink&&) = default;
  ~ContactSink() = default;
};

// Keeps a copy of each contact, and the reports as "line N: message".
class ContactList final : public ContactSink {
 public:
  void take(const Contact& contact) override { contacts.push_back(contact); }
  void report(long line, std::string message) override {
    reports.push_back("line " + std::to_string(line) + ": " + message);
  }
  std::vector<Contact> contacts;
  std::vector<std::string> reports;
};

// Why an input could not be read, and the line where that showed:
// "line N", and the reason.
inline Failure parse_failure(long line, std::string reason) {
  return {"line " + std::to_string(line), "", std::move(reason), 0};
}
