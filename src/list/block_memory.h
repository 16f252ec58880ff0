// The memory record blocks are made of: blocks mapped from the system one at
// a time, each at a multiple of its size, and, under AddressSanitizer, the
// parts of them that hold no record in use made untouchable. Only this file
// knows how the system backs memory.
#pragma once

#include <cstddef>

inline constexpr std::size_t BlockBytes = std::size_t{2} << 20;

// A new zero-filled block of BlockBytes at a multiple of BlockBytes, its
// first `filled` bytes, which are about to be written, made present at once;
// nullptr when there is no memory for it.
void* map_block(std::size_t filled);
// Gives the block back to the system, every byte of it touchable again.
void unmap_block(void* block);

// Under AddressSanitizer, makes `bytes` at `memory` untouchable, or
// touchable again; elsewhere these do nothing.
void poison(void* memory, std::size_t bytes);
void unpoison(void* memory, std::size_t bytes);
