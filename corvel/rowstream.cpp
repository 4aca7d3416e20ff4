#include "corvel/rowstream.h"

namespace corvel {

RowStream::RowStream() : m_done(true) {}

RowStream::RowStream(Next next) : m_next(std::move(next)), m_done(!m_next) {}

RowStream::RowStream(const RowList &rows)
{
    m_next = [rows, position = qsizetype(0)]() mutable -> std::optional<RowRecord> {
        if (position >= rows.size())
            return std::nullopt;
        return rows.at(position++);
    };
}

std::optional<RowRecord> RowStream::next()
{
    if (m_done)
        return std::nullopt;
    std::optional<RowRecord> row = m_next();
    if (!row) {
        m_done = true;
        m_next = nullptr; // release what the source holds
    }
    return row;
}

} // namespace corvel
