#pragma once
// Internal: room for many records of one size, made one after another (a pivot's million output
// records, say). Taken one allocation at a time, such records cost a fresh page fault every
// twenty records or so; here they lie in 2 MiB-aligned chunks, mapped in one call and filled in
// one call per chunk. A record finds its chunk by its address; the chunk counts its live
// records and is given back when the last one goes, whichever it is and on whatever thread.
// Chunks keep to small pages: huge ones may wait for the kernel to compact memory.

#include <cstddef>

namespace corvel::detail {

class RecordBlocks
{
public:
    // Room for count records of recordBytes each (a multiple of 8). Where one chunk cannot hold
    // a record there is no room at all.
    RecordBlocks(size_t count, size_t recordBytes);
    RecordBlocks(const RecordBlocks &) = delete;
    RecordBlocks &operator=(const RecordBlocks &) = delete;
    // Gives back the room not taken; what was taken stays until its records go.
    ~RecordBlocks();

    // Memory for the next record, or nullptr once the room is used up.
    void *take()
    {
        if (m_next == m_chunkEnd && !openChunk())
            return nullptr;
        void *record = m_next;
        m_next += m_recordBytes;
        return record;
    }

    // Gives back the memory of a record taken from some RecordBlocks.
    static void release(void *record);
    // The chunks not given back yet, in the whole process (for tests).
    static int liveChunks();

private:
    bool openChunk();
    void closeChunk();

    size_t m_recordBytes;
    size_t m_perChunk = 0; // records per chunk, 0: no room
    size_t m_left = 0;     // records not yet given a place in a chunk
    char *m_mapping = nullptr; // the chunks not opened yet, when mapped at once
    char *m_mappingEnd = nullptr;
    char *m_chunk = nullptr;   // the chunk being filled
    char *m_next = nullptr;
    char *m_chunkEnd = nullptr;
};

} // namespace corvel::detail
