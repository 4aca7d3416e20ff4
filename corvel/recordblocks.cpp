#include "corvel/recordblocks_p.h"

#include "corvel/arraymemory_p.h"

#include <algorithm>
#include <atomic>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define CORVEL_RECORDS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVEL_RECORDS_SANITIZED 1
#endif
#endif
#if defined(CORVEL_RECORDS_SANITIZED)
#include <sanitizer/asan_interface.h>
#endif

namespace corvel::detail {

namespace {

constexpr size_t kChunkBytes = size_t(2) << 20;

struct alignas(64) ChunkHeader
{
    // The records in the chunk that are alive, plus, while it is being filled, one for each
    // record it still has room for and one for the filler: it cannot go before it is full.
    std::atomic<size_t> hold;
    size_t recordBytes;
    bool mapped; // a part of a mapping, else a heap block
};

std::atomic<int> g_liveChunks{0};

#if defined(CORVEL_RECORDS_SANITIZED)
// The address sanitizer watches heap blocks only (and follows only their references looking for
// leaks): its builds take the chunks from the heap, and poison a record's bytes when it goes, so
// that a use after that is still caught.
constexpr bool kMapChunks = false;
#else
constexpr bool kMapChunks = true;
#endif

void freeChunk(ChunkHeader *chunk)
{
#if defined(CORVEL_RECORDS_SANITIZED)
    ASAN_UNPOISON_MEMORY_REGION(chunk, kChunkBytes);
#endif
    const bool mapped = chunk->mapped;
    chunk->~ChunkHeader();
    releaseArrayMemory(chunk, mapped ? kChunkBytes : 0, kChunkBytes);
    g_liveChunks.fetch_sub(1, std::memory_order_relaxed);
}

void drop(ChunkHeader *chunk, size_t count)
{
    if (chunk->hold.fetch_sub(count, std::memory_order_acq_rel) == count)
        freeChunk(chunk);
}

} // namespace

RecordBlocks::RecordBlocks(size_t count, size_t recordBytes)
    : m_recordBytes(recordBytes), m_perChunk((kChunkBytes - sizeof(ChunkHeader)) / recordBytes),
      m_left(m_perChunk > 0 ? count : 0)
{
#if defined(__linux__)
    if (kMapChunks && m_left > 0) {
        const size_t bytes = (m_left + m_perChunk - 1) / m_perChunk * kChunkBytes;
        m_mapping = static_cast<char *>(mapAligned(bytes, kChunkBytes));
        m_mappingEnd = m_mapping ? m_mapping + bytes : nullptr;
    }
#endif
}

RecordBlocks::~RecordBlocks()
{
    if (m_chunk)
        closeChunk();
    if (m_mapping)
        releaseArrayMemory(m_mapping, size_t(m_mappingEnd - m_mapping), kChunkBytes);
}

bool RecordBlocks::openChunk()
{
    if (m_chunk)
        closeChunk();
    if (m_left == 0)
        return false;
    char *chunk;
    const bool mapped = m_mapping != nullptr;
    if (mapped) {
        chunk = m_mapping;
        m_mapping += kChunkBytes;
        if (m_mapping == m_mappingEnd)
            m_mapping = m_mappingEnd = nullptr;
    } else {
        // No mapping: heap chunks, opened one at a time.
        chunk = static_cast<char *>(::operator new(kChunkBytes, std::align_val_t(kChunkBytes)));
    }
    const size_t records = std::min(m_left, m_perChunk);
    m_left -= records;
    new (chunk) ChunkHeader{{records + 1}, m_recordBytes, mapped};
    g_liveChunks.fetch_add(1, std::memory_order_relaxed);
    m_chunk = chunk;
    m_next = chunk + sizeof(ChunkHeader);
    m_chunkEnd = m_next + records * m_recordBytes;
    // The pages the records will fill, mapped in one call rather than a fault each.
    if (mapped)
        populateForWriting(chunk, size_t(m_chunkEnd - chunk));
    return true;
}

void RecordBlocks::closeChunk()
{
    auto *header = reinterpret_cast<ChunkHeader *>(m_chunk);
    const size_t unused = size_t(m_chunkEnd - m_next) / m_recordBytes;
    m_chunk = m_next = m_chunkEnd = nullptr;
    drop(header, unused + 1);
}

void RecordBlocks::release(void *record)
{
    auto *header = reinterpret_cast<ChunkHeader *>(uintptr_t(record) & ~uintptr_t(kChunkBytes - 1));
#if defined(CORVEL_RECORDS_SANITIZED)
    ASAN_POISON_MEMORY_REGION(record, header->recordBytes);
#endif
    drop(header, 1);
}

int RecordBlocks::liveChunks() { return g_liveChunks.load(std::memory_order_relaxed); }

} // namespace corvel::detail
