#include "corvel/datatable/scratchmemory_p.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace corvel::detail {

namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;
// Below this a block is cheap to fault in page by page and not worth a mapping of its own.
constexpr std::size_t ownMappingFrom = std::size_t(4) << 20;

} // namespace

ScratchMemory::ScratchMemory(std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    if (bytes >= ownMappingFrom) {
        const std::size_t size = (bytes + hugePage - 1) / hugePage * hugePage;
        // Map one huge page more than needed and cut the mapping down to an aligned block: huge
        // pages are only used for 2 MiB-aligned ranges.
        void *mapped = mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) {
            char *begin = static_cast<char *>(mapped);
            char *aligned = reinterpret_cast<char *>((reinterpret_cast<std::uintptr_t>(begin) + hugePage - 1)
                                                     / hugePage * hugePage);
            if (aligned > begin)
                munmap(begin, std::size_t(aligned - begin));
            char *end = begin + size + hugePage;
            if (aligned + size < end)
                munmap(aligned + size, std::size_t(end - (aligned + size)));
            madvise(aligned, size, MADV_HUGEPAGE); // advice only: without it the block still works
            m_data = aligned;
            m_mappedBytes = size;
            return;
        }
    }
#endif
    m_data = ::operator new(bytes == 0 ? 1 : bytes);
}

ScratchMemory::~ScratchMemory()
{
#if defined(MADV_HUGEPAGE)
    if (m_mappedBytes) {
        munmap(m_data, m_mappedBytes);
        return;
    }
#endif
    ::operator delete(m_data);
}

} // namespace corvel::detail
