/*
 * Puts malloc and realloc behind one failure path that ends the process, so callers need no null
 * test.
 */
#include "BLAllocation.h"

#include <cstdio>
#include <cstdlib>

namespace byteloom {

void BLOutOfMemory(std::size_t size)
{
    std::fprintf(stderr, "Out of memory allocating %lu bytes\n", static_cast<unsigned long>(size));
    std::fflush(stderr);
    std::exit(1);
}

void *BLAllocate(std::size_t size)
{
    void *p = std::malloc(size ? size : 1);
    if (!p)
        BLOutOfMemory(size);
    return p;
}

void *BLReallocate(void *pointer, std::size_t size)
{
    // realloc with a size of 0 may free the block and return null, which would look like a
    // failure.
    void *p = std::realloc(pointer, size ? size : 1);
    if (!p)
        BLOutOfMemory(size);
    return p;
}

void BLFree(void *pointer)
{
    std::free(pointer);
}

} // namespace byteloom
