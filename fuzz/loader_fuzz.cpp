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

#include "address_book.h"
#include "file_ops.h"
#include "list.h"
#include "read_records.h"
#include "record_image.h"
#include "replacement_file.h"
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



// The whole records of the file, each with its id, as a save writes them.
std::string saved_image(const std::string& file) { return file.substr(0, file.size() / RecordBytes * RecordBytes); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WorkDirectory directory;
  const std::string file(reinterpret_cast<const char*>(data), size);
  std::ofstream("in.dat", std::ios::binary | std::ios::trunc).write(file.data(), static_cast<std::streamsize>(size));

  FileOps ops;
  AddressBook book;
  RecordChain chain(book);
  if (read_records("in.dat", chain, ops) != ReadResult::Loaded) fault("a regular file did not load");
  if (chain.size() != static_cast<long>(size / RecordBytes)) fault("not one record for each whole 122 bytes");
  std::size_t at = 0;
  for (const address* record = chain.first(); record; record = record->Next, at += RecordBytes)
    if (std::memcmp(record, data + at, RecordTextBytes) != 0) fault("a record's text bytes differ from the file's");

  book.replace_list(chain);
  if (!list_fault(book, false).empty()) fault(list_fault(book, false).c_str());
  book.FileName = "out.dat";
  if (save_book(book, ops) != SaveResult::Saved) fault("the save failed");
  if (read_whole("out.dat") != saved_image(file)) fault("the saved file differs from the records read");
  return 0;
}
