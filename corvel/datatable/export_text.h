#pragma once
// Internal to the export writers: a reusable output buffer and the routines that write numbers
// and texts straight into it as UTF-8, so the hot path makes no allocation per cell.

#include "corvel/values.h"

#include <QString>
#include <QStringView>
#include <QVariant>
#include <QtGlobal>

#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>

namespace corvel::exportdetail {

class ByteBuffer
{
public:
    explicit ByteBuffer(std::size_t capacity = 1 << 16);

    const char *data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    void clear() { m_size = 0; }
    void truncate(std::size_t size) { m_size = size < m_size ? size : m_size; }

    // Room for at least n more bytes; write there, then commit what was written.
    char *reserve(std::size_t n)
    {
        if (m_capacity - m_size < n)
            grow(n);
        return m_data.get() + m_size;
    }
    void commit(std::size_t n) { m_size += n; }

    void append(const char *text, std::size_t n)
    {
        std::memcpy(reserve(n), text, n);
        m_size += n;
    }
    void append(char c) { *reserve(1) = c; ++m_size; }
    template<std::size_t N>
    void appendLiteral(const char (&text)[N]) { append(text, N - 1); }

private:
    void grow(std::size_t n);

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// The put functions write at o and answer the end of what they wrote; the caller has made room
// for the bound given with each. A row is written through one reservation that way, without a
// size check per piece.

template<std::size_t N>
char *putLiteral(char *o, const char (&text)[N])
{
    std::memcpy(o, text, N - 1);
    return o + N - 1;
}

// Decimal digits of an integer, with a leading "-" when negative.
constexpr std::size_t IntegerBound = 20;
inline char *putInteger(char *o, qint64 value)
{
    return std::to_chars(o, o + IntegerBound, value).ptr;
}
inline void appendInteger(ByteBuffer &out, qint64 value)
{
    char *at = out.reserve(IntegerBound);
    out.commit(std::size_t(putInteger(at, value) - at));
}
// The text form of a real: shortest round trip, ".0" after integral values, exponent form from
// 1e16 upward and below 1e-4 in magnitude (1e+16, 1e-05), and inf, -inf, nan.
constexpr std::size_t RealBound = RealTextCapacity;
char *putReal(char *o, double value);
void appendReal(ByteBuffer &out, double value);
// The column letters of index (0 gives A, 26 AA).
void appendColumnLetters(ByteBuffer &out, qint64 index);

enum class TextEscape {
    None,          // plain UTF-8 (CSV)
    XmlContent,    // & < > escaped; CR and the characters XML forbids as _xHHHH_
    XmlAttribute,  // as XmlContent, and " as &quot;
};

// Writes text as UTF-8. A lone surrogate becomes "?" in plain text (as QString::toUtf8 does)
// and _xHHHH_ in XML, where it cannot stand otherwise.
void appendText(ByteBuffer &out, QStringView text, TextEscape escape);
// The longest form of one UTF-16 unit is the seven bytes of _xHHHH_ in XML, three in UTF-8.
constexpr std::size_t xmlTextBound(qsizetype units) { return std::size_t(units) * 7; }
char *putXmlContent(char *o, QStringView text);

// Writes a CSV field: enclosed in double quotes, with quotes doubled, when the text holds a
// comma, a double quote, CR or LF, and unchanged otherwise. Answers whether it was quoted.
bool appendCsvField(ByteBuffer &out, QStringView text);
constexpr std::size_t csvFieldBound(qsizetype units) { return std::size_t(units) * 3 + 2; }
char *putCsvField(char *o, QStringView text);
// Copies a text that is plain ASCII and needs no quotes: exactly one byte per unit. Answers
// false for any other text, with part of it written.
bool putPlainCsvField(char *o, QStringView text);

// The common kinds, decided on the variant's type id alone; Other means "ask valueKind".
enum class FastKind { None, Bool, Int, LongLong, Real, Text, Other };
inline FastKind fastKind(const QVariant &value)
{
    // The type id straight from the variant's type interface: typeId() is an out-of-line call,
    // and this runs once per cell. Built-in types carry their fixed id here.
    const QtPrivate::QMetaTypeInterface *type = value.data_ptr().typeInterface();
    if (!type)
        return FastKind::None;
    switch (type->typeId.loadRelaxed()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return FastKind::None;
    case QMetaType::Bool:
        return FastKind::Bool;
    case QMetaType::Int:
        return FastKind::Int;
    case QMetaType::LongLong:
        return FastKind::LongLong;
    case QMetaType::Double:
        return FastKind::Real;
    case QMetaType::QString:
        return FastKind::Text;
    default:
        return FastKind::Other;
    }
}
// The payload of a variant whose kind fastKind has established.
template<typename T>
const T &payload(const QVariant &value) { return *static_cast<const T *>(value.constData()); }

} // namespace corvel::exportdetail

#include "corvel/rowrecord.h"
#include "corvel/rowrecord_p.h"
#include "corvel/rowstream.h"
#include "corvel/rowstream_p.h"
#include "norvane/columndefinition.h"

namespace corvel::exportdetail {

// The most bytes that a writer makes of one cell: of any kind but a text, or of a text, which
// takes textBase plus textPerUnit for each of its UTF-16 units.
struct CellBounds
{
    std::size_t other;
    std::size_t textBase;
    std::size_t textPerUnit;
};

// Finds the cells of one record after another. Records usually share one key list that holds
// the columns' keys at the columns' own positions; once such a list is seen, the cells of every
// record over it are read by position without comparing keys.
class CellLookup
{
public:
    explicit CellLookup(const QList<norvane::ColumnDefinition> &columns) : m_columns(columns) {}

    void setRecord(const RowRecord &row)
    {
        m_row = &row;
        const int size = row.size();
        const QString *firstKey = size > 0 ? &row.keyAt(0) : nullptr;
        // The held record still owning that address means no other key list can have it.
        m_aligned = firstKey && firstKey == m_alignedFirstKey && size == m_alignedSize
            && &m_alignedRecord.keyAt(0) == m_alignedFirstKey;
        if (!m_aligned) {
            m_aligned = size >= m_columns.size();
            for (qsizetype i = 0; m_aligned && i < m_columns.size(); ++i)
                m_aligned = row.keyAt(int(i)) == m_columns[i].key;
            if (m_aligned && firstKey) {
                // Held, so that its key list stays alive and no other list can take its address.
                m_alignedRecord = row;
                m_alignedFirstKey = firstKey;
                m_alignedSize = size;
            }
        }
        m_values = m_aligned ? row.values() : nullptr;
    }

    // The value of the i-th column, or nullptr when the record has no such key.
    const QVariant *cell(qsizetype i) const
    {
        return m_aligned ? m_values + i : m_row->find(m_columns[i].key);
    }

    // The most bytes that the record's cells can take, or 0 when a cell is of a kind that
    // fastKind does not decide (such a record is written cell by cell). On the way it starts
    // loading the characters of the record's texts: texts live apart from their records, each a
    // likely cache miss, and asked for together the misses overlap instead of coming one after
    // another while the cells are written.
    std::size_t cellsBound(const CellBounds &bounds) const
    {
        std::size_t total = 1 + bounds.other * std::size_t(m_columns.size());
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            const QVariant *value = cell(i);
            if (!value)
                continue;
            const FastKind kind = fastKind(*value);
            if (kind == FastKind::Text) {
                const QString &text = payload<QString>(*value);
                __builtin_prefetch(text.constData());
                total += bounds.textBase + bounds.textPerUnit * std::size_t(text.size());
            } else if (kind == FastKind::Other) {
                return 0;
            }
        }
        return total;
    }

private:
    const QList<norvane::ColumnDefinition> &m_columns;
    const RowRecord *m_row = nullptr;
    const QVariant *m_values = nullptr;
    RowRecord m_alignedRecord;
    const QString *m_alignedFirstKey = nullptr;
    int m_alignedSize = -1;
    bool m_aligned = false;
};

// Calls write(record) for every record of rows, in order. A stream over a list is read in place,
// and the characters of its texts are asked for a few records ahead of the one written: they lie
// apart from the records, and a writer would otherwise wait for memory at nearly every text.
template<typename Write>
void forEachRecord(RowStream &rows, Write &&write)
{
    constexpr qsizetype textFetchAhead = 16;
    if (const auto list = detail::RowStreamAccess::takeRemainingList(rows)) {
        const RowList &records = list->rows;
        const qsizetype n = records.size();
        for (qsizetype i = list->from; i < n; ++i) {
            if (i + textFetchAhead < n)
                detail::prefetchTexts(records[i + textFetchAhead]);
            write(records[i]);
        }
        return;
    }
    while (const std::optional<RowRecord> record = rows.next())
        write(*record);
}

} // namespace corvel::exportdetail
