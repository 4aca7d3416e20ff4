#pragma once
// Internal: what the scratch and reserved arrays share: rounding to page sizes, and giving back
// their memory, which is either a mapping of its own or the heap's.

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
