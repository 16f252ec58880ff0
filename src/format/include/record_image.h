// A record as the data file holds it: its bytes, written and taken back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "list.h"

// One record in the data file: the 118 text bytes, then the record's id,
// 32 bits little-endian (zero in files written before records had ids).
inline constexpr std::size_t RecordBytes = 122;

// The file image of `record`, RecordBytes of it at `image`.
void put_record_image(const address& record, char* image);
// The same of RecordTextBytes texts at `texts` and the id `id`.
void put_record_image(const char* texts, std::uint32_t id, char* image);
// The texts and the id of `record` from the file image at `image`.
void take_record_image(const unsigned char* image, address& record);

// The images of up to `most` records from `record` along Next, side by side
// at `images`; returns how many, `record` left at the first not written.
std::size_t put_record_images(const address*& record, char* images, std::size_t most);
// Records a writer puts into images at a time, from a buffer on the stack.
inline constexpr std::size_t RecordsPerImageRun = 64;
