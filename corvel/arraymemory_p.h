#pragma once
// Internal: what the scratch and reserved arrays and the record blocks share: rounding to page
// sizes, aligned mappings, and giving back their memory, which is either a mapping of its own or
// the heap's.

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace corvel::detail {

constexpr uintptr_t roundUpTo(uintptr_t value, size_t step)
{
    return (value + step - 1) & ~uintptr_t(step - 1);
}

#if defined(__linux__)
// A mapping of length bytes (a multiple of alignment) at an address that is a multiple of
// alignment, or nullptr. It maps alignment bytes more and gives back the ends around the
// aligned stretch at once.
inline void *mapAligned(size_t length, size_t alignment)
{
    const size_t mapped = length + alignment;
    void *raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const uintptr_t begin = uintptr_t(raw);
    const uintptr_t aligned = roundUpTo(begin, alignment);
    if (aligned > begin)
        munmap(raw, aligned - begin);
    if (begin + mapped > aligned + length)
        munmap(reinterpret_cast<void *>(aligned + length), begin + mapped - aligned - length);
    return reinterpret_cast<void *>(aligned);
}
#endif

// Maps the pages that hold [data, data + bytes) for writing in one call, instead of a fault per
// page as they are first written; what they hold does not change. Where the kernel does not know
// the advice the pages come as they are touched.
inline void populateForWriting(void *data, size_t bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const uintptr_t from = uintptr_t(data) & ~uintptr_t(4095);
    madvise(reinterpret_cast<void *>(from), uintptr_t(data) + bytes - from, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Gives back data: the mapped bytes of an own mapping, or, with mapped 0, heap memory taken with
// operator new at the given alignment.
inline void releaseArrayMemory(void *data, size_t mapped, size_t alignment)
{
    if (!data)
        return;
#if defined(__linux__)
    if (mapped) {
        munmap(data, mapped);
        return;
    }
#endif
    ::operator delete(data, std::align_val_t(alignment));
}

} // namespace corvel::detail
