#include "corvel/datatable/pivot.h"

#include "corvel/datatable/columnblock_p.h"
#include "corvel/datatable/columnreader_p.h"
#include "corvel/datatable/reducer_p.h"
#include "corvel/datatable/scratcharray_p.h"
#include "corvel/rowstream_p.h"
#include "corvel/values.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <vector>

namespace corvel {

using detail::Accumulator;
using detail::ReducerKind;

bool SafeKey::operator<(const SafeKey &other) const
{
    if (isNone != other.isNone)
        return !isNone;
    return compareTexts(text, other.text) < 0;
}

SafeKey _safe_key(const QVariant &value)
{
    return SafeKey{isNone(value), textForm(value)};
}

QVariantList _distinct_sorted(const QVariantList &values)
{
    QList<std::pair<SafeKey, QVariant>> kept;
    QSet<std::pair<bool, QString>> seen;
    for (const QVariant &value : values) {
        SafeKey key = _safe_key(value);
        if (seen.contains({key.isNone, key.text}))
            continue;
        seen.insert({key.isNone, key.text});
        kept.append({std::move(key), value});
    }
    std::sort(kept.begin(), kept.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    QVariantList out;
    out.reserve(kept.size());
    for (const auto &entry : kept)
        out.append(entry.second);
    return out;
}

namespace {

const QVariant &noneValue()
{
    static const QVariant none;
    return none;
}

// Numbers the distinct safe keys of one key's values in order of first appearance, without
// building the text form again for integers, reals and texts already seen.
class SafeKeyIds
{
    struct Slot
    {
        const QChar *data = nullptr;
        int size = -1;
        int id = -1;
    };

public:
    // The id of a key cell read by readColumnBlock(): for a text, bits and column give the
    // address and size of its characters.
    int idOf(const Accumulator::Captured &cell)
    {
        switch (cell.type) {
        case QMetaType::QString: {
            // Equal texts of one source usually share their characters: look the data up first.
            // Four ways per set, the newest first: a thousand or so distinct texts then rarely
            // push each other out.
            const QChar *data = reinterpret_cast<const QChar *>(quintptr(cell.bits));
            const size_t h = (quintptr(data) >> 3) * 0x9e3779b97f4a7c15ull;
            Slot *set = m_slots.data() + ((h >> 40) & (kSets - 1)) * kWays;
            for (size_t w = 0; w < kWays; ++w) {
                if (set[w].data == data && set[w].size == cell.column && cell.column >= 0)
                    return set[w].id;
            }
            return newTextId(set, cell);
        }
        case QMetaType::LongLong: {
            const qint64 v = cell.bits;
            // Small integers (days, codes, years) are looked up in a table.
            if (v >= 0 && v < qint64(m_small.size())) {
                const int id = m_small[size_t(v)];
                if (id >= 0)
                    return id;
            }
            return integerId(*cell.value);
        }
        default:
            return otherId(cell.value);
        }
    }

    const std::vector<SafeKey> &keys() const { return m_keys; }

    // rank[id]: the position of the id's key in safe-key order.
    std::vector<int> ranks() const
    {
        std::vector<int> byOrder(m_keys.size());
        std::iota(byOrder.begin(), byOrder.end(), 0);
        std::sort(byOrder.begin(), byOrder.end(),
                  [this](int a, int b) { return m_keys[size_t(a)] < m_keys[size_t(b)]; });
        std::vector<int> rank(m_keys.size());
        for (size_t i = 0; i < byOrder.size(); ++i)
            rank[size_t(byOrder[i])] = int(i);
        return rank;
    }

private:
    __attribute__((noinline)) int newTextId(Slot *set, const Accumulator::Captured &cell)
    {
        const QString &text = *static_cast<const QString *>(cell.value->constData());
        const int id = textId(text);
        if (cell.column >= 0) {
            for (size_t w = kWays - 1; w > 0; --w)
                set[w] = set[w - 1];
            set[0] = Slot{text.constData(), cell.column, id};
        }
        return id;
    }

    __attribute__((noinline)) int integerId(const QVariant &value)
    {
        const qint64 v = *static_cast<const qint64 *>(value.constData());
        if (v >= 0 && v < qint64(m_small.size())) {
            int &id = m_small[size_t(v)];
            if (id < 0)
                id = textId(textForm(value));
            return id;
        }
        const auto it = m_ints.constFind(v);
        if (it != m_ints.constEnd())
            return it.value();
        const int id = textId(textForm(value));
        m_ints.insert(v, id);
        return id;
    }

    __attribute__((noinline)) int otherId(const QVariant *value)
    {
        if (detail::isNoneValue(value)) {
            if (m_none < 0)
                m_none = add(SafeKey{true, QStringLiteral("None")});
            return m_none;
        }
        if (detail::typeOf(value) == QMetaType::Double) {
            const double d = *static_cast<const double *>(value->constData());
            quint64 bits;
            std::memcpy(&bits, &d, sizeof bits);
            const auto it = m_reals.constFind(bits);
            if (it != m_reals.constEnd())
                return it.value();
            const int id = textId(textForm(*value));
            m_reals.insert(bits, id);
            return id;
        }
        return textId(textForm(*value));
    }

    int textId(const QString &text)
    {
        const auto it = m_texts.constFind(text);
        if (it != m_texts.constEnd())
            return it.value();
        const int id = add(SafeKey{false, text});
        m_texts.insert(text, id);
        return id;
    }

    int add(SafeKey key)
    {
        m_keys.push_back(std::move(key));
        return int(m_keys.size()) - 1;
    }

    static constexpr size_t kSets = 1024;
    static constexpr size_t kWays = 4;
    std::vector<Slot> m_slots = std::vector<Slot>(kSets * kWays);
    std::vector<int> m_small = std::vector<int>(4096, -1);
    QHash<QString, int> m_texts;
    QHash<qint64, int> m_ints;
    QHash<quint64, int> m_reals;
    int m_none = -1;
    std::vector<SafeKey> m_keys;
};

struct IdTupleHash
{
    size_t operator()(const std::vector<int> &ids) const
    {
        size_t h = ids.size();
        for (int id : ids)
            h = h * 1000003u ^ size_t(id);
        return h;
    }
};

// Value-column keys: the prefix and the text form, except where that would repeat a key taken
// by an earlier column or be the total column's key.
QStringList valueColumnKeys(const std::vector<const SafeKey *> &sorted)
{
    QStringList keys;
    QSet<QString> used;
    for (const SafeKey *key : sorted)
        used.insert(PIVOT_COL_PREFIX + key->text);
    used.insert(TOTAL_KEY);
    QSet<QString> taken{TOTAL_KEY};
    for (const SafeKey *key : sorted) {
        QString k = PIVOT_COL_PREFIX + key->text;
        if (taken.contains(k)) {
            const QString base = k;
            for (int n = 1; used.contains(k); ++n)
                k = base + QChar(u'\0') + QString::number(n);
            used.insert(k);
        }
        taken.insert(k);
        keys.append(k);
    }
    return keys;
}

// Adds each captured value to the accumulator of its column (cells[c.column]) and to total.
template<ReducerKind Kind>
void addToCellsAs(const Accumulator::Captured *begin, const Accumulator::Captured *end,
                  Accumulator *cells, Accumulator &total)
{
    for (const Accumulator::Captured *c = begin; c != end; ++c) {
        cells[size_t(c->column)].add(Kind, *c);
        total.add(Kind, *c);
    }
}

void addToCells(ReducerKind kind, const Accumulator::Captured *begin,
                const Accumulator::Captured *end, Accumulator *cells, Accumulator &total)
{
    switch (kind) {
    case ReducerKind::Sum:
        return addToCellsAs<ReducerKind::Sum>(begin, end, cells, total);
    case ReducerKind::Avg:
        return addToCellsAs<ReducerKind::Avg>(begin, end, cells, total);
    case ReducerKind::Count:
        return addToCellsAs<ReducerKind::Count>(begin, end, cells, total);
    case ReducerKind::Min:
        return addToCellsAs<ReducerKind::Min>(begin, end, cells, total);
    case ReducerKind::Max:
        return addToCellsAs<ReducerKind::Max>(begin, end, cells, total);
    case ReducerKind::First:
        return addToCellsAs<ReducerKind::First>(begin, end, cells, total);
    case ReducerKind::Last:
        return addToCellsAs<ReducerKind::Last>(begin, end, cells, total);
    case ReducerKind::Function:
    case ReducerKind::Unknown:
        return;
    }
}

// The keys met in the pass over the rows: the column key's ids, and the buckets (one per
// distinct tuple of index keys) in order of first appearance.
struct PivotKeys
{
    explicit PivotKeys(int levels)
        : indexIds(static_cast<size_t>(levels)), tuple(static_cast<size_t>(levels))
    {
    }
    SafeKeyIds columnIds;
    std::vector<SafeKeyIds> indexIds;
    std::vector<int> bucketOfId; // one index key: bucket by the key's id
    std::unordered_map<std::vector<int>, int, IdTupleHash> bucketOfTuple;
    std::vector<int> tuple;
    std::vector<std::vector<int>> bucketIds; // per bucket: the ids of its index values
    std::vector<qsizetype> firstRow;
};

// One pass over the rows, a block of rows at a time: onRow(i, bucket, column id, value cell) for
// each row i. Stops early, returning false, when onRow returns false.
template<typename OnRow>
bool scanRows(const RowList &all, const QStringList &index, const QString &columns,
              const QString &values, PivotKeys &keys, OnRow onRow)
{
    const qsizetype n = all.size();
    const int levels = int(index.size());
    // One reader for the column key and the index keys (the keys of the pass), then the value key.
    detail::ColumnReader reader(QStringList{columns} + index + QStringList{values});
    const size_t readWidth = size_t(levels) + 2;
    std::vector<detail::ColumnBlock> staged(readWidth);
    const detail::ColumnBlock &columnCells = staged[0];
    const detail::ColumnBlock &valueCells = staged[readWidth - 1];
    std::vector<int> &tuple = keys.tuple;

    for (qsizetype b = 0; b < n; b += detail::kColumnBlockRows) {
        const qsizetype e = std::min(n, b + detail::kColumnBlockRows);
        detail::readColumnBlock(reader, b, e, n,
                                [&](qsizetype i) -> const RowRecord & { return all[i]; },
                                staged.data(), readWidth, readWidth - 1);
        for (qsizetype i = b; i < e; ++i) {
            const qsizetype r = i - b;
            for (int k = 0; k < levels; ++k)
                tuple[size_t(k)] = keys.indexIds[size_t(k)].idOf(staged[size_t(1 + k)].cells[r]);
            int bucket;
            if (levels == 1) {
                const size_t id = size_t(tuple[0]);
                if (id >= keys.bucketOfId.size())
                    keys.bucketOfId.resize(id + 1, -1);
                bucket = keys.bucketOfId[id];
                if (bucket < 0)
                    bucket = keys.bucketOfId[id] = int(keys.firstRow.size());
            } else {
                const auto it = keys.bucketOfTuple.find(tuple);
                if (it != keys.bucketOfTuple.end()) {
                    bucket = it->second;
                } else {
                    bucket = int(keys.firstRow.size());
                    keys.bucketOfTuple.emplace(tuple, bucket);
                }
            }
            if (bucket == int(keys.firstRow.size())) {
                keys.firstRow.push_back(i);
                keys.bucketIds.push_back(tuple);
            }
            if (!onRow(i, bucket, keys.columnIds.idOf(columnCells.cells[r]), valueCells.cells[r]))
                return false;
        }
    }
    return true;
}

// What the pass's keys make of the result: its columns and the order of its records.
struct PivotLayout
{
    std::vector<int> columnRank; // by column id
    std::vector<int> idOfRank;
    QList<ColumnDescriptor> descriptors;
    QStringList recordKeys;
    std::vector<int> order; // the buckets in record order
};

PivotLayout layoutOf(const PivotKeys &keys, const QStringList &index, bool totals,
                     const QString &total_title)
{
    PivotLayout layout;
    layout.columnRank = keys.columnIds.ranks();
    const int columnCount = int(keys.columnIds.keys().size());
    std::vector<const SafeKey *> sortedColumns(static_cast<size_t>(columnCount));
    layout.idOfRank.resize(size_t(columnCount));
    for (int id = 0; id < columnCount; ++id) {
        sortedColumns[size_t(layout.columnRank[size_t(id)])] = &keys.columnIds.keys()[size_t(id)];
        layout.idOfRank[size_t(layout.columnRank[size_t(id)])] = id;
    }
    const QStringList valueKeys = valueColumnKeys(sortedColumns);

    for (const QString &key : index) {
        layout.descriptors.append(ColumnDescriptor{{QStringLiteral("key"), key},
                                                   {QStringLiteral("title"), key}});
        layout.recordKeys.append(key);
    }
    for (int c = 0; c < columnCount; ++c) {
        const SafeKey *key = sortedColumns[size_t(c)];
        layout.descriptors.append(ColumnDescriptor{
            {QStringLiteral("key"), valueKeys[c]},
            {QStringLiteral("title"), key->isNone ? QStringLiteral("") : key->text},
            {QStringLiteral("type"), QStringLiteral("number")}});
        layout.recordKeys.append(valueKeys[c]);
    }
    if (totals) {
        layout.descriptors.append(
            ColumnDescriptor{{QStringLiteral("key"), TOTAL_KEY},
                             {QStringLiteral("title"), total_title},
                             {QStringLiteral("type"), QStringLiteral("number")}});
        layout.recordKeys.append(TOTAL_KEY);
    }

    // Bucket order: the tuples of safe keys, compared element by element.
    const size_t levels = size_t(index.size());
    std::vector<std::vector<int>> ranks;
    for (const SafeKeyIds &ids : keys.indexIds)
        ranks.push_back(ids.ranks());
    layout.order.resize(keys.firstRow.size());
    std::iota(layout.order.begin(), layout.order.end(), 0);
    std::sort(layout.order.begin(), layout.order.end(), [&](int a, int b) {
        for (size_t k = 0; k < levels; ++k) {
            const int ra = ranks[k][size_t(keys.bucketIds[size_t(a)][k])];
            const int rb = ranks[k][size_t(keys.bucketIds[size_t(b)][k])];
            if (ra != rb)
                return ra < rb;
        }
        return false;
    });
    return layout;
}

// Starts a record (see detail::makeRecord) with the index values of the bucket's first row.
template<typename Append>
void appendIndexValues(Append &append, const RowRecord &first, const QStringList &index)
{
    for (const QString &key : index) {
        if (const QVariant *v = first.find(key))
            append(*v);
        else
            append(QVariant());
    }
}

// Sums of integers folded straight into one cell per (bucket, column id) during the pass, for
// the common pivot (a sum over an integer column): no per-row scratch, no second pass.
// Holds only while every value is an integer, none, a bool or a text (which a sum skips) and no
// sum leaves 64 bits; add() returns false otherwise and the general path takes over.
class IntegerSumCells
{
public:
    // Cells are added a batch at a time: the batch's cells are fetched while later rows are read,
    // so that the misses on a large matrix overlap.
    bool add(int bucket, int column, const Accumulator::Captured &value)
    {
        if (size_t(column) >= m_stride || size_t(bucket) >= m_bucketCapacity) {
            if (!flush())
                return false;
            if (size_t(column) >= m_stride
                && !resize(grown(m_stride, size_t(column) + 1),
                           std::max<size_t>(m_bucketCapacity, 16)))
                return false;
            if (size_t(bucket) >= m_bucketCapacity
                && !resize(std::max<size_t>(m_stride, 4),
                           grown(m_bucketCapacity, size_t(bucket) + 1)))
                return false;
        }
        Pending &p = m_pending[m_pendingCount++];
        p.cell = size_t(bucket) * m_stride + size_t(column);
        __builtin_prefetch(m_sums.data() + p.cell, 1);
        p.bits = value.bits;
        p.type = value.type;
        p.bucket = bucket;
        return m_pendingCount < kBatch || flush();
    }
    // Adds the pending cells; false when one does not suit.
    bool flush()
    {
        const size_t count = std::exchange(m_pendingCount, 0);
        for (size_t i = 0; i < count; ++i) {
            const Pending &p = m_pending[i];
            m_filled[p.cell] = 1;
            switch (p.type) {
            case QMetaType::LongLong:
                if (__builtin_add_overflow(m_sums[p.cell], p.bits, &m_sums[p.cell])
                    || __builtin_add_overflow(m_totals[size_t(p.bucket)], p.bits,
                                              &m_totals[size_t(p.bucket)]))
                    return false;
                break;
            case QMetaType::UnknownType:
            case QMetaType::Nullptr:
            case QMetaType::Bool:
            case QMetaType::QString:
                break;
            default:
                return false;
            }
        }
        return true;
    }
    // Whether a row fell in the cell, and the cell's sum.
    bool filled(int bucket, int column) const
    {
        return m_filled[size_t(bucket) * m_stride + size_t(column)] != 0;
    }
    qint64 sum(int bucket, int column) const
    {
        return m_sums[size_t(bucket) * m_stride + size_t(column)];
    }
    qint64 total(int bucket) const { return m_totals[size_t(bucket)]; }

    explicit IntegerSumCells(size_t rows) : m_cellLimit(4 * rows + 65536) {}

private:
    static size_t grown(size_t capacity, size_t needed) { return std::max(needed, capacity * 2); }
    // A sparse pivot (many buckets, many columns, few rows each) would need a matrix far larger
    // than the rows: it is left to the general path.
    bool resize(size_t stride, size_t buckets)
    {
        if (stride * buckets > m_cellLimit)
            return false;
        m_sums = regrown(m_sums, stride, buckets);
        m_filled = regrown(m_filled, stride, buckets);
        m_stride = stride;
        m_bucketCapacity = buckets;
        m_totals.resize(buckets, 0);
        return true;
    }
    // The matrix in its new shape, zero where it has no cell yet.
    template<typename T>
    detail::ScratchArray<T> regrown(const detail::ScratchArray<T> &from, size_t stride,
                                    size_t buckets) const
    {
        detail::ScratchArray<T> to(stride * buckets);
        std::memset(to.data(), 0, stride * buckets * sizeof(T));
        for (size_t b = 0; b < m_bucketCapacity; ++b)
            std::memcpy(to.data() + b * stride, from.data() + b * m_stride, m_stride * sizeof(T));
        return to;
    }

    struct Pending
    {
        size_t cell;
        qint64 bits;
        int type;
        int bucket;
    };
    static constexpr size_t kBatch = 256;
    Pending m_pending[kBatch];
    size_t m_pendingCount = 0;
    detail::ScratchArray<qint64> m_sums;
    detail::ScratchArray<quint8> m_filled;
    std::vector<qint64> m_totals;
    size_t m_stride = 0;
    size_t m_bucketCapacity = 0;
    size_t m_cellLimit;
};

// A sum pivot over integer values, or nothing when a value does not suit IntegerSumCells.
std::optional<PivotResult> integerSumPivot(const RowList &all, const QStringList &index,
                                           const QString &columns, const QString &values,
                                           bool totals, const QVariant &fill,
                                           const QString &total_title)
{
    PivotKeys keys(int(index.size()));
    IntegerSumCells cells(size_t(all.size()));
    if (!scanRows(all, index, columns, values, keys,
                  [&](qsizetype, int bucket, int column, const Accumulator::Captured &value) {
                      return cells.add(bucket, column, value);
                  })
        || !cells.flush())
        return std::nullopt;
    PivotLayout layout = layoutOf(keys, index, totals, total_title);

    const RecordKeys recordKeys(layout.recordKeys);
    RowList out;
    out.reserve(qsizetype(layout.order.size()));
    for (int bucket : layout.order) {
        out.append(detail::makeRecord(recordKeys, [&](auto &&append) {
            appendIndexValues(append, all[keys.firstRow[size_t(bucket)]], index);
            for (int id : layout.idOfRank) {
                if (cells.filled(bucket, id))
                    append(qint64(cells.sum(bucket, id)));
                else
                    append(fill);
            }
            if (totals)
                append(qint64(cells.total(bucket)));
        }));
    }
    return PivotResult{layout.descriptors, out};
}

} // namespace

PivotResult pivot_table(RowStream rows, const QString &index, const QString &columns,
                        const QString &values, const Reducer &agg, bool totals,
                        const QVariant &fill, const QString &total_title)
{
    return pivot_table(std::move(rows), QStringList{index}, columns, values, agg, totals, fill,
                       total_title);
}

PivotResult pivot_table(RowStream rows, const QStringList &index, const QString &columns,
                        const QString &values, const Reducer &agg, bool totals,
                        const QVariant &fill, const QString &total_title)
{
    RowList all;
    if (auto list = detail::RowStreamAccess::takeRemainingList(rows)) {
        // A stream over a list gives its records as they stand, not a copy of every handle.
        all = list->from == 0 ? std::move(list->rows) : list->rows.mid(list->from);
    } else {
        while (std::optional<RowRecord> row = rows.next())
            all.append(*row);
    }
    return pivot_table(all, index, columns, values, agg, totals, fill, total_title);
}

PivotResult pivot_table(const RowList &rows, const QString &index, const QString &columns,
                        const QString &values, const Reducer &agg, bool totals,
                        const QVariant &fill, const QString &total_title)
{
    return pivot_table(rows, QStringList{index}, columns, values, agg, totals, fill, total_title);
}

PivotResult pivot_table(const RowList &all, const QStringList &index, const QString &columns,
                        const QString &values, const Reducer &agg, bool totals,
                        const QVariant &fill, const QString &total_title)
{
    const qsizetype n = all.size();
    const ReducerKind kind = detail::reducerKind(agg);
    if (n > 0 && kind == ReducerKind::Sum) {
        if (std::optional<PivotResult> result =
                integerSumPivot(all, index, columns, values, totals, fill, total_title))
            return std::move(*result);
    }

    // The general path: each row's bucket and value, captured in one pass, then gathered bucket
    // by bucket.
    PivotKeys keys(int(index.size()));
    detail::ScratchArray<int> bucketOf(static_cast<size_t>(n));
    // The column of a captured value is its column id until the ids are ranked.
    detail::ScratchArray<Accumulator::Captured> captured(static_cast<size_t>(n));
    scanRows(all, index, columns, values, keys,
             [&](qsizetype i, int bucket, int column, const Accumulator::Captured &value) {
                 bucketOf[size_t(i)] = bucket;
                 Accumulator::Captured &c = captured[size_t(i)];
                 c = value;
                 c.column = column;
                 return true;
             });
    PivotLayout layout = layoutOf(keys, index, totals, total_title);
    if (n == 0)
        return {layout.descriptors, RowList()};

    if (kind == ReducerKind::Unknown)
        detail::throwUnknownAggregate(agg);
    const bool collect = kind == ReducerKind::Function;
    const std::vector<int> &columnRank = layout.columnRank;

    // Gather the values bucket by bucket, keeping row order within each bucket, so that each
    // bucket's cells are filled from one stretch of memory (however many columns there are).
    const size_t bucketCount = keys.firstRow.size();
    std::vector<size_t> start(bucketCount + 1, 0);
    for (int bucket : bucketOf)
        ++start[size_t(bucket) + 1];
    for (size_t b = 0; b < bucketCount; ++b)
        start[b + 1] += start[b];
    detail::ScratchArray<Accumulator::Captured> gathered(static_cast<size_t>(n));
    {
        std::vector<size_t> next(start.begin(), start.end() - 1);
        for (size_t i = 0; i < size_t(n); ++i) {
            Accumulator::Captured &c = gathered[next[size_t(bucketOf[i])]++];
            c = captured[i];
            c.column = columnRank[size_t(c.column)];
        }
    }
    captured = detail::ScratchArray<Accumulator::Captured>();

    const size_t width = layout.idOfRank.size();
    const RecordKeys recordKeys(layout.recordKeys);
    RowList out;
    out.reserve(qsizetype(bucketCount));
    std::vector<Accumulator> cells(width);
    std::vector<qint32> cellRows(width);
    // The cells a bucket filled, to be cleared for the next one (a bucket often fills few).
    std::vector<int> filled;
    std::vector<QVariantList> cellLists(collect ? width : 0);
    QVariantList totalList;
    for (int bucket : layout.order) {
        for (int c : filled) {
            cells[size_t(c)] = Accumulator();
            cellRows[size_t(c)] = 0;
            if (collect)
                cellLists[size_t(c)].clear();
        }
        filled.clear();
        Accumulator total;
        totalList.clear();
        const Accumulator::Captured *begin = gathered.data() + start[size_t(bucket)];
        const Accumulator::Captured *end = gathered.data() + start[size_t(bucket) + 1];
        for (const Accumulator::Captured *c = begin; c != end; ++c) {
            if (cellRows[size_t(c->column)]++ == 0)
                filled.push_back(c->column);
        }
        if (collect) {
            for (const Accumulator::Captured *c = begin; c != end; ++c) {
                const QVariant &v = c->value ? *c->value : noneValue();
                cellLists[size_t(c->column)].append(v);
                totalList.append(v);
            }
        } else {
            addToCells(kind, begin, end, cells.data(), total);
        }

        out.append(detail::makeRecord(recordKeys, [&](auto &&append) {
            appendIndexValues(append, all[keys.firstRow[size_t(bucket)]], index);
            for (size_t c = 0; c < width; ++c) {
                if (cellRows[c] == 0)
                    append(fill);
                else if (collect)
                    append(agg.function()(cellLists[c]));
                else
                    append(cells[c].result(kind));
            }
            if (totals)
                append(collect ? agg.function()(totalList) : total.result(kind));
        }));
    }
    return {layout.descriptors, out};
}

} // namespace corvel
