/*
 * Gives records one at a time, from a shared list by position or by calling a source function,
 * until either runs out and is let go.
 */
#include "corvel/rowstream.h"

namespace corvel {

RowStream::RowStream() : m_done(true) {}

// An empty function makes the stream exhausted at once, so next() does not call it.
RowStream::RowStream(Next next) : m_next(std::move(next)), m_done(!m_next) {}

RowStream::RowStream(const RowList &rows) : m_list(rows), m_overList(true) {}

std::optional<RowRecord> RowStream::next()
{
    if (m_done)
        return std::nullopt;
    if (m_overList) {
        if (m_position < m_list.size())
            return m_list.at(m_position++);
        m_done = true;
        m_list = RowList(); // release the records
        return std::nullopt;
    }
    std::optional<RowRecord> row = m_next();
    if (!row) {
        m_done = true;
        m_next = nullptr; // release what the source holds
    }
    return row;
}

} // namespace corvel
