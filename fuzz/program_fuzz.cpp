// The whole program from start-up on the scripted backend, fed by the key
// decoder with any bytes; the list is checked after every command. Each
// input runs in a fresh directory of its own, with a shell that ends at
// once. Every '/' is dropped from the input, so that a name typed at a
// file prompt can only ever name a file in that directory.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "whole_program.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WorkDirectory directory;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bytes.erase(std::remove(bytes.begin(), bytes.end(), '/'), bytes.end());
  // Not checked for order: a list read from label.txt is in that file's order.
  CheckingBackend backend(false, [](const std::string& fault) {
    std::fprintf(stderr, "list: %s\n", fault.c_str());
    std::abort();
  });
  backend.add_bytes(bytes);
  run_program(backend);
  return 0;
}
