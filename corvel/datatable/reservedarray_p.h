#pragma once
// Internal: an array that grows up to a capacity fixed when it is made, without ever moving its
// elements. A large one reserves address space only: its pages come zero-filled and are mapped
// in batches as it grows (one call for many pages instead of a fault per page), so that a small
// use stays small. Growing it never copies, so the per-group arrays of a grouping with a million
// groups are written once. It keeps to small pages: arrays filled front to back gain nothing
// from huge ones, whose first touch may wait for the kernel to compact memory.

#include "corvel/arraymemory_p.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace corvel::detail {

template<typename T>
class ReservedArray
{
public:
    ReservedArray() = default;
    explicit ReservedArray(size_t capacity) : m_capacity(capacity)
    {
        const size_t bytes = capacity * sizeof(T);
        if (bytes == 0)
            return;
#if defined(__linux__)
        if (bytes >= kMapFrom) {
            void *raw = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (raw != MAP_FAILED) {
                m_data = static_cast<T *>(raw);
                m_mapped = bytes;
                return;
            }
        }
#endif
        m_data = static_cast<T *>(::operator new(bytes, std::align_val_t(alignof(T))));
        // Mapped pages come zeroed; the heap's are made so, so that zero-filled growth holds for
        // both.
        std::memset(static_cast<void *>(m_data), 0, bytes);
    }
    ReservedArray(ReservedArray &&other) noexcept { swap(other); }
    ReservedArray &operator=(ReservedArray &&other) noexcept
    {
        ReservedArray gone(std::move(*this));
        swap(other);
        return *this;
    }
    ReservedArray(const ReservedArray &) = delete;
    ReservedArray &operator=(const ReservedArray &) = delete;
    ~ReservedArray() { release(); }

    void swap(ReservedArray &other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_mapped, other.m_mapped);
        std::swap(m_populated, other.m_populated);
    }

    template<typename... Args>
    T &emplace_back(Args &&...args)
    {
        if ((m_size + 1) * sizeof(T) > m_populated)
            populate(m_size + 1);
        T *at = m_data + m_size;
        new (at) T(std::forward<Args>(args)...);
        ++m_size;
        return *at;
    }
    void push_back(const T &value) { emplace_back(value); }

    // Grows to size elements whose bytes are zero; for types whose zero bytes are their
    // default value only.
    void growZeroed(size_t size)
    {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        if (size > m_size) {
            if (size * sizeof(T) > m_populated)
                populate(size);
            m_size = size;
        }
    }

    // The same, mapping the pages only as they are touched: for an array read and written
    // anywhere, of which a small part may be used.
    void growUnpopulated(size_t size)
    {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        if (size > m_size)
            m_size = size;
    }

    T *data() { return m_data; }
    const T *data() const { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    T &operator[](size_t i) { return m_data[i]; }
    const T &operator[](size_t i) const { return m_data[i]; }
    T *begin() { return m_data; }
    T *end() { return m_data + m_size; }
    const T *begin() const { return m_data; }
    const T *end() const { return m_data + m_size; }

private:
    // Maps the pages for size elements and more ahead in one call: one fault per page would
    // cost more than the zeroing.
    void populate(size_t size)
    {
        if (!m_mapped) {
            m_populated = m_capacity * sizeof(T);
            return;
        }
        // Half as much again ahead: what is mapped counts as held, whether used or not.
        size_t want = std::max(std::max(size * sizeof(T), m_populated + m_populated / 2),
                               size_t(64) << 10);
        want = std::min(roundUpTo(want, 4096), m_mapped);
        if (want > m_populated)
            populateForWriting(reinterpret_cast<char *>(m_data) + m_populated, want - m_populated);
        m_populated = want;
    }

    // Below this a mapping of its own would round up too much to pay.
    static constexpr size_t kMapFrom = size_t(256) << 10;

    void release()
    {
        if (!m_data)
            return;
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (size_t i = 0; i < m_size; ++i)
                m_data[i].~T();
        }
        releaseArrayMemory(static_cast<void *>(m_data), m_mapped, alignof(T));
        m_data = nullptr;
    }

    T *m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    size_t m_mapped = 0; // bytes of an own mapping, 0 for the heap
    size_t m_populated = 0; // bytes mapped in so far
};

} // namespace corvel::detail
