#pragma once
// Internal to the engines: the cells of a block of rows, read column by column into contiguous
// arrays, and the folding of such a column into per-group accumulators.
//
// Reading a block is a short loop over the records whose loads the processor keeps in flight for
// many rows at once; the block is then worked on from the cache. A block column whose cells all
// have one type (the usual case: a column of integers, of reals, of texts) is folded by a loop
// made for that type and that reducer, so that nothing is decided per cell; any other column
// goes cell by cell through the accumulator's general rules.

#include "corvel/datatable/columnreader_p.h"
#include "corvel/datatable/reducer_p.h"

#include <QString>
#include <QVariant>
#include <cstring>
#include <limits>

namespace corvel::detail {

// Rows per block: the block's columns stay in the second-level cache. Not a power of two, so
// that the columns of a block do not all start on the same cache sets.
constexpr qsizetype kColumnBlockRows = 488;
// How far ahead of the row being read its successors are fetched.
constexpr qsizetype kColumnBlockFetchAhead = 24;

// One column of a block of rows.
struct ColumnBlock
{
    // Per row, the cell as Accumulator::capture() reads it. In a key column, a text's cell holds
    // the address of its characters in bits and its size in column (-1 when that does not fit an
    // int), so that keys are matched without reading the records again.
    Accumulator::Captured cells[kColumnBlockRows];
    // The type of every cell of the block, or -1 when they differ.
    int uniformType;
    // The type word (see typeWordOf) and type of the last cell whose type was looked up: the
    // cells of a column mostly share one type, and comparing words skips the lookup's load.
    quintptr learnedWord = 0;
    int learnedType = QMetaType::UnknownType;
};

// The word of a value that holds its type's interface and its flags: values with equal words
// have the same type.
inline quintptr typeWordOf(const QVariant &value)
{
    using Private = QVariant::Private;
    static_assert(sizeof(Private) == sizeof(Private::data) + sizeof(quintptr));
    quintptr word;
    std::memcpy(&word, reinterpret_cast<const char *>(&value.data_ptr()) + sizeof(Private::data),
                sizeof word);
    return word;
}

// Reads the reader's columns 0 .. count - 1 of rows rowAt(begin) .. rowAt(end - 1) into
// out[0 .. count - 1], row begin + r at index r; the first keyCount columns are key columns.
// Rows up to total are fetched ahead.
template<typename RowAt>
void readColumnBlock(ColumnReader &reader, qsizetype begin, qsizetype end, qsizetype total,
                     RowAt rowAt, ColumnBlock *out, size_t count, size_t keyCount = 0)
{
    for (qsizetype i = begin; i < end; ++i) {
        const RowRecord &row = rowAt(i);
        reader.prepare(row);
        if (i + kColumnBlockFetchAhead < total)
            reader.prefetch(rowAt(i + kColumnBlockFetchAhead));
        const qsizetype r = i - begin;
        for (size_t j = 0; j < count; ++j) {
            ColumnBlock &column = out[j];
            const QVariant *value = reader.value(j);
            int type = QMetaType::UnknownType;
            if (value) {
                const quintptr word = typeWordOf(*value);
                if (word == column.learnedWord) {
                    type = column.learnedType;
                } else {
                    type = typeOf(*value);
                    column.learnedWord = word;
                    column.learnedType = type;
                }
            }
            Accumulator::Captured c = Accumulator::capture(value, type, 0);
            if (j < keyCount && c.type == QMetaType::QString) {
                const QString &text = *static_cast<const QString *>(c.value->constData());
                c.bits = qint64(quintptr(text.constData()));
                c.column = text.size() <= std::numeric_limits<int>::max() ? int(text.size()) : -1;
            }
            column.cells[r] = c;
            // Types are never -1: once a cell differs from the first, the column stays mixed.
            if (r == 0)
                column.uniformType = type;
            else if (type != column.uniformType)
                column.uniformType = -1;
        }
    }
    if (end <= begin) {
        for (size_t j = 0; j < count; ++j)
            out[j].uniformType = -1;
    }
}

// Adds rows 0 .. rowCount - 1 of column to their groups: chain holds, per row, the ids of its
// group at each of the levels; group g's accumulator is accs[g * stride].
template<ReducerKind Kind, int Type>
void foldColumnAs(const ColumnBlock &column, const int *chain, size_t levels, qsizetype rowCount,
                  Accumulator *accs, size_t stride)
{
    for (qsizetype r = 0; r < rowCount; ++r) {
        Accumulator::Captured c = column.cells[r];
        // A known type lets the accumulator's rules for that type be chosen here, once.
        if constexpr (Type >= 0)
            c.type = Type;
        const int *ids = chain + size_t(r) * levels;
        for (size_t d = 0; d < levels; ++d)
            accs[size_t(ids[d]) * stride].add(Kind, c);
    }
}

template<ReducerKind Kind>
void foldColumnOf(const ColumnBlock &column, const int *chain, size_t levels,
                  qsizetype rowCount, Accumulator *accs, size_t stride)
{
    switch (column.uniformType) {
    case QMetaType::LongLong:
        foldColumnAs<Kind, QMetaType::LongLong>(column, chain, levels, rowCount, accs, stride);
        return;
    case QMetaType::Double:
        foldColumnAs<Kind, QMetaType::Double>(column, chain, levels, rowCount, accs, stride);
        return;
    case QMetaType::QString:
        foldColumnAs<Kind, QMetaType::QString>(column, chain, levels, rowCount, accs, stride);
        return;
    default:
        foldColumnAs<Kind, -1>(column, chain, levels, rowCount, accs, stride);
    }
}

// The same for a reducer kind known only at run time (not Count, Function or Unknown, which
// take no values).
inline void foldColumn(ReducerKind kind, const ColumnBlock &column, const int *chain,
                       size_t levels, qsizetype rowCount, Accumulator *accs, size_t stride)
{
    switch (kind) {
    case ReducerKind::Sum:
        return foldColumnOf<ReducerKind::Sum>(column, chain, levels, rowCount, accs, stride);
    case ReducerKind::Avg:
        return foldColumnOf<ReducerKind::Avg>(column, chain, levels, rowCount, accs, stride);
    case ReducerKind::Min:
        return foldColumnOf<ReducerKind::Min>(column, chain, levels, rowCount, accs, stride);
    case ReducerKind::Max:
        return foldColumnOf<ReducerKind::Max>(column, chain, levels, rowCount, accs, stride);
    case ReducerKind::First:
        return foldColumnOf<ReducerKind::First>(column, chain, levels, rowCount, accs, stride);
    case ReducerKind::Last:
        return foldColumnOf<ReducerKind::Last>(column, chain, levels, rowCount, accs, stride);
    case ReducerKind::Count:
    case ReducerKind::Function:
    case ReducerKind::Unknown:
        return;
    }
}

// Adds a block column whose cells are all signed 64-bit integers to the tallies of the rows'
// groups: row r's group is ids[r * rowStride].
inline void tallyIntegers(const ColumnBlock &column, const int *ids, size_t rowStride,
                          qsizetype rowCount, IntegerSum *sums)
{
    for (qsizetype r = 0; r < rowCount; ++r)
        sums[ids[size_t(r) * rowStride]].add(column.cells[r].bits);
}

// Adds a block column whose cells are all reals to the tallies of the rows' groups at every
// level, in row order: chain holds, per row, the ids of its group at each of the levels.
inline void tallyReals(const ColumnBlock &column, const int *chain, size_t levels,
                       qsizetype rowCount, RealSum *sums)
{
    for (qsizetype r = 0; r < rowCount; ++r) {
        double x;
        std::memcpy(&x, &column.cells[r].bits, sizeof x);
        const int *ids = chain + size_t(r) * levels;
        for (size_t d = 0; d < levels; ++d)
            sums[ids[d]].add(x);
    }
}

template<bool Least>
void tallyIntegers(const ColumnBlock &column, const int *ids, size_t rowStride,
                   qsizetype rowCount, IntegerPick *picks)
{
    for (qsizetype r = 0; r < rowCount; ++r) {
        const Accumulator::Captured &c = column.cells[r];
        picks[ids[size_t(r) * rowStride]].add(Least, c.bits, c.value);
    }
}

} // namespace corvel::detail
