#pragma once

#include <cstddef>

namespace byteloom {

// malloc with the package's check: on failure prints "Out of memory allocating %lu bytes\n"
// and exits with status 1. A size of 0 allocates one byte so the result is never null.
void *BLAllocate(std::size_t size);

// The same check for a buffer that grows.
void *BLReallocate(void *pointer, std::size_t size);

// Frees what BLAllocate returned (null is fine).
void BLFree(void *pointer);

// The allocation check's failure path, for callers that allocate another way.
[[noreturn]] void BLOutOfMemory(std::size_t size);

} // namespace byteloom
