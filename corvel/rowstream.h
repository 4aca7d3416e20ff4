#pragma once
// RowStream: a pull-based sequence of records that is read once (a lazy sequence).

#include "corvel/rowrecord.h"

#include <functional>
#include <optional>

namespace corvel {

namespace detail {
struct RowStreamAccess;
}

class RowStream
{
public:
    using Next = std::function<std::optional<RowRecord>()>;

    // An empty stream.
    RowStream();
    explicit RowStream(Next next);
    // A stream over the elements of a list, in order (the list is shared, not copied).
    RowStream(const RowList &rows);

    // The next record, or nothing once the stream is exhausted.
    std::optional<RowRecord> next();

    class iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = RowRecord;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(RowStream *stream) : m_stream(stream) { advance(); }
        const RowRecord &operator*() const { return *m_current; }
        const RowRecord *operator->() const { return &*m_current; }
        iterator &operator++() { advance(); return *this; }
        bool operator==(const iterator &o) const { return atEnd() == o.atEnd(); }
        bool operator!=(const iterator &o) const { return !(*this == o); }

    private:
        bool atEnd() const { return !m_current.has_value(); }
        void advance() { m_current = m_stream ? m_stream->next() : std::nullopt; }
        RowStream *m_stream = nullptr;
        std::optional<RowRecord> m_current;
    };

    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

private:
    friend struct detail::RowStreamAccess;

    Next m_next;
    // A stream over a list reads the list in place.
    RowList m_list;
    qsizetype m_position = 0;
    bool m_overList = false;
    bool m_done = false;
};

} // namespace corvel
