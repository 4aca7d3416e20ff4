#pragma once
// Internal: a fixed-size array of plain values for the scratch data of one call
// (a value per row, say). First touch of fresh memory is what such an array mostly costs, about
// a page fault per 4 KiB; a large one is therefore mapped on its own, 2 MiB aligned, and asks for
// transparent huge pages before anything is written to it, so that it faults in a few times per
// megabyte instead of hundreds. The mapping is returned when the array goes, nothing is kept.

#include "corvel/arraymemory_p.h"

#include <type_traits>
#include <utility>

namespace corvel::detail {

template<typename T>
class ScratchArray
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "the elements are never constructed or destroyed");

public:
    ScratchArray() = default;
    // size elements, left uninitialised: write each one before reading it.
    explicit ScratchArray(size_t size) : m_size(size)
    {
        const size_t bytes = size * sizeof(T);
        if (bytes == 0)
            return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (bytes >= kMapFrom) {
            const size_t length = roundUpTo(bytes, kHugePage);
            if (void *aligned = mapAligned(length, kHugePage)) {
                madvise(aligned, length, MADV_HUGEPAGE);
                m_data = static_cast<T *>(aligned);
                m_mapped = length;
                return;
            }
        }
#endif
        m_data = static_cast<T *>(::operator new(bytes, std::align_val_t(alignof(T))));
    }
    ScratchArray(ScratchArray &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
          m_mapped(std::exchange(other.m_mapped, 0))
    {
    }
    ScratchArray &operator=(ScratchArray &&other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_mapped, other.m_mapped);
        return *this;
    }
    ScratchArray(const ScratchArray &) = delete;
    ScratchArray &operator=(const ScratchArray &) = delete;
    ~ScratchArray() { release(); }

    T *data() { return m_data; }
    const T *data() const { return m_data; }
    size_t size() const { return m_size; }
    T &operator[](size_t i) { return m_data[i]; }
    const T &operator[](size_t i) const { return m_data[i]; }
    T *begin() { return m_data; }
    T *end() { return m_data + m_size; }
    const T *begin() const { return m_data; }
    const T *end() const { return m_data + m_size; }

private:
    static constexpr size_t kHugePage = size_t(2) << 20;
    // Below this a mapping of its own would round up too much to pay.
    static constexpr size_t kMapFrom = size_t(1) << 20;

    void release()
    {
        releaseArrayMemory(m_data, m_mapped, alignof(T));
        m_data = nullptr;
    }

    T *m_data = nullptr;
    size_t m_size = 0;
    size_t m_mapped = 0; // bytes of an own mapping, 0 for the heap
};

} // namespace corvel::detail
