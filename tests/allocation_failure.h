// Test helper: the test binary's operator new fails, as when memory has run
// out, while an EveryAllocationFails lives.
#pragma once

class EveryAllocationFails {
 public:
  EveryAllocationFails();
  ~EveryAllocationFails();
  EveryAllocationFails(const EveryAllocationFails&) = delete;
  EveryAllocationFails& operator=(const EveryAllocationFails&) = delete;
};
