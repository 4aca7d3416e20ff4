#pragma once
// Internal: a stream over a list handed over as the list, so that a loop over a million records
// reads them in place (no handle copied per record) and can look ahead of the record it is at.

#include "corvel/rowstream.h"

#include <optional>

namespace corvel::detail {

struct RowStreamAccess
{
    // The records that a stream still has to give: rows from index from on.
    struct Remaining
    {
        RowList rows;
        qsizetype from = 0;
    };

    // For a stream over a list, what it still has to give; the stream gives them up and is
    // exhausted afterwards. Nothing for any other stream.
    static std::optional<Remaining> takeRemainingList(RowStream &stream)
    {
        if (!stream.m_overList || stream.m_done)
            return std::nullopt;
        Remaining remaining{std::move(stream.m_list), stream.m_position};
        stream.m_list = RowList();
        stream.m_done = true;
        return remaining;
    }
};

} // namespace corvel::detail
