#pragma once
// Internal: uninitialised memory for the large temporary arrays of one operation (sort keys and
// their spare). Faulting fresh memory in 4 KiB pages is dear; a large block is therefore mapped on
// its own, aligned to 2 MiB and advised for transparent huge pages where the system offers them on
// request, so that filling it costs one fault per 2 MiB. The advice covers this mapping only.

#include <cstddef>
#include <type_traits>

namespace corvel::detail {

class ScratchMemory
{
public:
    explicit ScratchMemory(std::size_t bytes);
    ~ScratchMemory();
    ScratchMemory(const ScratchMemory &) = delete;
    ScratchMemory &operator=(const ScratchMemory &) = delete;

    void *data() const { return m_data; }

private:
    void *m_data = nullptr;
    std::size_t m_mappedBytes = 0; // 0: m_data came from operator new
};

// count elements of a plain type in ScratchMemory, left uninitialised.
template<typename T>
class ScratchArray
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    explicit ScratchArray(std::size_t count) : m_memory(count * sizeof(T)) {}

    T *data() const { return static_cast<T *>(m_memory.data()); }

private:
    ScratchMemory m_memory;
};

} // namespace corvel::detail
