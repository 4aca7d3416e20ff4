#pragma once
// Internal to the engines: reads a fixed set of columns from many records without looking each
// key up in every record. Records built over one RecordKeys share one key list, so the positions
// of the columns are found once per key list and reused for every record that shares it.

#include "corvel/rowrecord.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace corvel::detail {

class ColumnReader
{
public:
    explicit ColumnReader(const QStringList &keys) : m_keys(keys), m_index(size_t(keys.size()), -1) {}

    // Makes the reader ready for row; cheap when row shares the key list of the previous row.
    void prepare(const RowRecord &row)
    {
        if (row.size() == 0) {
            m_empty = true;
            return;
        }
        m_empty = false;
        // The first key's address identifies the shared key list (it stays alive with the row).
        const QString *shape = &row.keyAt(0);
        if (shape == m_shape && row.size() == m_size)
            return;
        m_shape = shape;
        m_size = row.size();
        const QVariant *base = &row.valueAt(0);
        const char *record = static_cast<const char *>(address(row));
        m_lines.clear();
        m_lines.push_back(0);
        for (size_t j = 0; j < m_index.size(); ++j) {
            const QVariant *found = row.find(m_keys[qsizetype(j)]);
            m_index[j] = found ? int(found - base) : -1;
            if (found) {
                const std::ptrdiff_t line = (reinterpret_cast<const char *>(found) - record) & ~63;
                if (std::find(m_lines.begin(), m_lines.end(), line) == m_lines.end())
                    m_lines.push_back(line);
            }
        }
    }

    // Asks the processor to fetch the parts of a record that the reader will read (a record
    // read soon, in a loop that would otherwise wait for memory at every row).
    void prefetch(const RowRecord &row) const
    {
        const char *record = static_cast<const char *>(address(row));
        for (std::ptrdiff_t line : m_lines)
            __builtin_prefetch(record + line);
    }

    // Column j of the prepared row, or nullptr when the row lacks it.
    const QVariant *value(const RowRecord &row, size_t j) const
    {
        const int i = m_index[j];
        return m_empty || i < 0 ? nullptr : &row.valueAt(i);
    }

private:
    // The record's storage: a RowRecord is a handle holding a single pointer. An address that is
    // off (a record whose values were moved out of line) only makes the prefetch useless.
    static const void *address(const RowRecord &row)
    {
        static_assert(sizeof(RowRecord) == sizeof(void *) && std::is_standard_layout_v<RowRecord>);
        const void *p;
        std::memcpy(&p, static_cast<const void *>(&row), sizeof p);
        return p;
    }

    std::vector<std::ptrdiff_t> m_lines{0};
    QStringList m_keys;
    std::vector<int> m_index;
    const QString *m_shape = nullptr;
    int m_size = -1;
    bool m_empty = true;
};

} // namespace corvel::detail
