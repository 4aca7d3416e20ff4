#pragma once
// Internal to the pivot transform: fixed-size arrays of plain values in ordinary heap memory.
//
// Unlike ScratchArray these never ask for huge pages. A pivot's arrays are written once and
// freed within the call, and where the kernel has to compact memory before it can hand out a
// huge page, the wait costs far more than the small pages' faults.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace corvel::detail {

template<typename T>
class HeapArray
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "the elements are never constructed or destroyed");

public:
    HeapArray() = default;

    // size elements, left uninitialised: write each one before reading it.
    static HeapArray uninitialized(size_t size) { return HeapArray(size, std::malloc(bytes(size))); }
    // size elements, all zero. A large array is fresh memory that the system hands out zeroed,
    // so room may be taken for the most that could be needed: what is never written costs nothing.
    static HeapArray zeroed(size_t size)
    {
        return HeapArray(size, std::calloc(size > 0 ? size : 1, sizeof(T)));
    }

    T *data() { return m_data.get(); }
    const T *data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    T &operator[](size_t i) { return m_data[i]; }
    const T &operator[](size_t i) const { return m_data[i]; }

private:
    struct Free
    {
        void operator()(T *p) const { std::free(p); }
    };

    static size_t bytes(size_t size) { return (size > 0 ? size : 1) * sizeof(T); }

    HeapArray(size_t size, void *memory) : m_data(static_cast<T *>(memory)), m_size(size)
    {
        if (!memory)
            throw std::bad_alloc();
    }

    std::unique_ptr<T[], Free> m_data;
    size_t m_size = 0;
};

} // namespace corvel::detail
