#pragma once
// Internal to the engines: reads a fixed set of columns from many records without looking each
// key up in every record. Records built over one RecordKeys share one key list, so the positions
// of the columns are found once per key list and reused for every record that shares it.
//
// It reads a record's size, values and key list from the record's own layout, and prefetches
// from the record's identity(), the address where its storage begins.

#include "corvel/rowrecord.h"
#include "corvel/rowrecord_p.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <utility>
#include <vector>

namespace corvel::detail {

class ColumnReader
{
public:
    explicit ColumnReader(const QStringList &keys) : m_keys(keys), m_index(size_t(keys.size()), -1) {}

    // Makes the reader ready for row; cheap when row shares the key list of the previous row.
    __attribute__((always_inline)) void prepare(const RowRecord &row)
    {
        // The record's layout is read in place: a call per row would cost more than the check.
        detail::RecordData *record = RecordAccess::data(row);
        const int size = record->size;
        if (size == 0) {
            m_base = nullptr;
            return;
        }
        m_base = record->values();
        const quintptr shape = reinterpret_cast<quintptr>(record->keys);
        if (shape == m_shape && size == m_size)
            return;
        reshape(row, shape, size);
    }

    // Column j of the prepared row, or nullptr when the row lacks it.
    const QVariant *value(size_t j) const
    {
        const int i = m_index[j];
        return !m_base || i < 0 ? nullptr : m_base + i;
    }

    // Asks the processor to fetch the parts of a record that the reader will read (a record
    // read soon, in a loop that would otherwise wait for memory at every row).
    void prefetch(const RowRecord &row) const
    {
        const char *record = static_cast<const char *>(address(row));
        for (std::ptrdiff_t offset : m_lines)
            __builtin_prefetch(record + offset);
    }

private:
    // Finds the columns in a row of another key list. Kept out of line so that the check above
    // stays small enough to be inlined into the loops over the rows.
    __attribute__((noinline)) void reshape(const RowRecord &row, quintptr shape, int size)
    {
        m_shape = shape;
        m_size = size;
        const char *record = static_cast<const char *>(address(row));
        // The byte ranges read: the record's header and each value found.
        std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> ranges{{0, 0}};
        for (size_t j = 0; j < m_index.size(); ++j) {
            const QVariant *found = row.find(m_keys[qsizetype(j)]);
            m_index[j] = found ? int(found - m_base) : -1;
            if (found) {
                const std::ptrdiff_t at = reinterpret_cast<const char *>(found) - record;
                ranges.emplace_back(at, at + std::ptrdiff_t(sizeof(QVariant)) - 1);
            }
        }
        // Ranges less than a line apart are fetched as one, one address per line: the record
        // need not start on a line, so the ends of each value would often name one line twice.
        std::sort(ranges.begin(), ranges.end());
        m_lines.clear();
        for (size_t k = 0; k < ranges.size();) {
            const std::ptrdiff_t first = ranges[k].first;
            std::ptrdiff_t last = ranges[k].second;
            for (++k; k < ranges.size() && ranges[k].first < last + kLine; ++k)
                last = std::max(last, ranges[k].second);
            for (std::ptrdiff_t offset = first; offset < last; offset += kLine)
                m_lines.push_back(offset);
            m_lines.push_back(last);
        }
    }

    static constexpr std::ptrdiff_t kLine = 64;

    // Where the record's storage begins. For a record whose values were moved out of line the
    // offsets are off, which only makes the prefetch useless.
    static const void *address(const RowRecord &row)
    {
        return reinterpret_cast<const void *>(row.identity());
    }

    QStringList m_keys;
    std::vector<int> m_index;
    std::vector<std::ptrdiff_t> m_lines{0};
    const QVariant *m_base = nullptr;
    quintptr m_shape = 0;
    int m_size = -1;
};

} // namespace corvel::detail
