// A contact as read from a vCard or CSV file, before it becomes a record.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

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
