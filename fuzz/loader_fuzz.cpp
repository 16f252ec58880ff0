// The loader: any bytes as a data file, read into the list, then saved and
// compared byte for byte with what was read. Both files lie in a fresh
// directory, on a memory file system where there is one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "format.h"
#include "list.h"
#include "whole_program.h"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "loader: %s\n", what);
  std::abort();
}

std::string read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a save of the records in `file` writes: each record's text bytes, its
// link words zero, no trailing part record.
std::string saved_image(const std::string& file) {
  std::string image;
  for (std::size_t at = 0; at + RecordBytes <= file.size(); at += RecordBytes)
    image.append(file, at, RecordTextBytes).append(RecordBytes - RecordTextBytes, '\0');
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WorkDirectory directory;
  const std::string file(reinterpret_cast<const char*>(data), size);
  std::ofstream("in.dat", std::ios::binary | std::ios::trunc).write(file.data(), static_cast<std::streamsize>(size));

  FileOps ops;
  RecordChain chain;
  if (read_records("in.dat", chain, ops) != ReadResult::Loaded) fault("a regular file did not load");
  if (chain.size() != static_cast<long>(size / RecordBytes)) fault("not one record for each whole 122 bytes");
  std::size_t at = 0;
  for (const address* record = chain.first(); record; record = record->Next, at += RecordBytes)
    if (std::memcmp(record, data + at, RecordTextBytes) != 0) fault("a record's text bytes differ from the file's");

  chain.replace_list();
  if (!list_fault(false).empty()) fault(list_fault(false).c_str());
  if (save_records("out.dat", FirstRecord, ops) != SaveResult::Saved) fault("the save failed");
  if (read_whole("out.dat") != saved_image(file)) fault("the saved file differs from the records read");
  release_list();
  return 0;
}
