// Record blocks mapped from the system.
#include "block_memory.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstdint>

namespace {

// A mapping of BlockBytes at a multiple of its size, cut from one of twice
// that size; nullptr when there is no memory for it.
void* map_aligned_block() {
  void* mapped = ::mmap(nullptr, 2 * BlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(mapped);
  std::uintptr_t aligned = (start + BlockBytes - 1) & ~(BlockBytes - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  ::munmap(reinterpret_cast<void*>(aligned + BlockBytes), start + BlockBytes - aligned);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

// The part to be filled is populated in one call, in pages of the base
// size. A block is the size of a huge page but does not ask for one
// (MADV_HUGEPAGE): on a virtual machine that gives free memory back to its
// host, a free huge page has most often been given back, and its first
// writing waits for the host page by page, several times what base pages
// cost (bench/README.md, "Start-up and huge pages").
void* map_block(std::size_t filled) {
  void* block = map_aligned_block();
  if (!block) return nullptr;
  if (filled > 0) ::madvise(block, filled, MADV_POPULATE_WRITE);
  return block;
}

void unmap_block(void* block) {
  unpoison(block, BlockBytes);  // the next mapping here must start clean
  ::munmap(block, BlockBytes);
}

void poison(void* memory, std::size_t bytes) { ASAN_POISON_MEMORY_REGION(memory, bytes); }
void unpoison(void* memory, std::size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(memory, bytes); }
