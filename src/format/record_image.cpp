// Record images: a record's bytes as the data file holds them.
#include "record_image.h"

#include <cstdint>
#include <cstring>

// The id goes after the texts low byte first, whatever the machine's byte order: 0x0102 becomes 02
// 01 00 00.
void put_record_image(const char* texts, std::uint32_t id, char* image) {
  std::memcpy(image, texts, RecordTextBytes);
  for (std::size_t i = 0; i < sizeof id; ++i) image[RecordTextBytes + i] = static_cast<char>((id >> (8 * i)) & 0xFF);
}

// Copies the texts as one block, so they must be the first RecordTextBytes of address.
void put_record_image(const address& record, char* image) {
  put_record_image(reinterpret_cast<const char*>(&record), record.Id, image);
}

void take_record_image(const unsigned char* image, address& record) {
  std::memcpy(reinterpret_cast<char*>(&record), image, RecordTextBytes);
  // Cleared first, since the loop only ORs bytes in.
  record.Id = 0;
  for (std::size_t i = 0; i < sizeof record.Id; ++i)
    record.Id |= static_cast<std::uint32_t>(image[RecordTextBytes + i]) << (8 * i);
}

// Moves the caller's `record` past what was written, so repeated calls go on along the list until
// 0 marks its end.
std::size_t put_record_images(const address*& record, char* images, std::size_t most) {
  std::size_t count = 0;
  for (; record && count < most; record = record->Next) put_record_image(*record, images + count++ * RecordBytes);
  return count;
}
