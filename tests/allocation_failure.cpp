// The test binary's own operator new and delete, on malloc and free, so
// that a test can make every allocation fail.
#include "allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// One flag decides what the allocation functions below do: the constructor of EveryAllocationFails
// sets it and the destructor clears it. While it is set, throwing new raises std::bad_alloc and
// nothrow new returns nullptr; delete ignores it, so memory taken earlier can still be released.
std::atomic<bool> failing{false};

void* allocate(std::size_t size) noexcept {
  if (failing) return nullptr;
  // malloc(0) may return null, which would pass for a failure, so a size of 0 asks for 1 byte.
  return std::malloc(size ? size : 1);
}

}  // namespace

EveryAllocationFails::EveryAllocationFails() { failing = true; }
EveryAllocationFails::~EveryAllocationFails() { failing = false; }

void* operator new(std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
