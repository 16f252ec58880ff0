// A contact as read from a vCard or CSV file, before it becomes a record.
#pragma once

#include <array>
#include <string>
#include <vector>

// The record's seven texts, in the order of its fields.
enum ContactField { FirstNameField, LastNameField, StreetField, CityField, StateField, ZipField, PhoneField };
inline constexpr int ContactFields = 7;

struct Contact {
  std::array<std::string, ContactFields> text;  // UTF-8
  std::array<long, ContactFields> line{};       // where each text was read
};

// Takes each contact as it is read; the one given is reused for the next.
class ContactSink {
 public:
  virtual void take(const Contact& contact) = 0;

 protected:
  ContactSink() = default;
  ContactSink(const ContactSink&) = default;
  ContactSink& operator=(const ContactSink&) = default;
  ~ContactSink() = default;
};

// Keeps a copy of each contact.
class ContactList final : public ContactSink {
 public:
  void take(const Contact& contact) override { contacts.push_back(contact); }
  std::vector<Contact> contacts;
};

// Why an input could not be read, and the line where that showed.
struct ParseError {
  long line;
  std::string message;
};
