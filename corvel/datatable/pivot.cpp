#include "corvel/datatable/pivot.h"

#include "corvel/datatable/columnblock_p.h"
#include "corvel/datatable/columnreader_p.h"
#include "corvel/datatable/pivot_heaparray_p.h"
#include "corvel/datatable/pivot_keys_p.h"
#include "corvel/datatable/radixsort_p.h"
#include "corvel/datatable/reducer_p.h"
#include "corvel/datatable/reservedarray_p.h"
#include "corvel/datatable/scratcharray_p.h"
#include "corvel/rowstream_p.h"
#include "corvel/values.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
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

using detail::SafeKeyIds;

const QVariant &noneValue()
{
    static const QVariant none;
    return none;
}

// How many rows ahead of the one whose keys are looked up their tables are fetched.
constexpr qsizetype kKeyFetchAhead = 16;

// Value-column keys: the prefix and the text form, except where that would repeat a key taken
// by an earlier column or be the total column's key.
QStringList valueColumnKeys(const QStringList &texts)
{
    QStringList keys;
    QSet<QString> used;
    for (const QString &text : texts)
        used.insert(PIVOT_COL_PREFIX + text);
    used.insert(TOTAL_KEY);
    QSet<QString> taken{TOTAL_KEY};
    for (const QString &text : texts) {
        QString k = PIVOT_COL_PREFIX + text;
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

// The keys met in the pass over the rows: the column key's ids, each index key's ids, and the
// buckets (one per distinct tuple of index ids) in order of first appearance, each with the
// index values of its first row.
class PivotKeys
{
public:
    PivotKeys(qsizetype levels, qsizetype rows)
        : columnIds(rows), m_levels(size_t(levels)), m_tuple(size_t(levels))
    {
        indexIds.reserve(m_levels);
        for (size_t k = 0; k < m_levels; ++k)
            indexIds.emplace_back(rows);
        m_firstValues.reserve(size_t(rows) * m_levels);
    }

    // The bucket of the row whose index cells are cells[k].cells[r], k = 0 .. levels - 1.
    int bucketOf(const detail::ColumnBlock *cells, qsizetype r)
    {
        if (m_levels == 1) {
            // Ids are numbered in order of first appearance, as buckets are: a bucket is its id.
            const int id = indexIds[0].idOf(cells[0].cells[r]);
            if (size_t(id) == m_bucketCount)
                open(cells, r);
            return id;
        }
        for (size_t k = 0; k < m_levels; ++k)
            m_tuple[k] = indexIds[k].idOf(cells[k].cells[r]);
        if ((m_bucketCount + 1) * 2 > m_slots.size())
            growSlots();
        for (size_t s = slotOf(m_tuple.data());; s = (s + 1) & m_mask) {
            const int bucket = m_slots[s];
            if (bucket < 0) {
                m_slots[s] = int(m_bucketCount);
                m_bucketIds.insert(m_bucketIds.end(), m_tuple.begin(), m_tuple.end());
                open(cells, r);
                return m_slots[s];
            }
            if (std::equal(m_tuple.begin(), m_tuple.end(), idsOf(bucket)))
                return bucket;
        }
    }

    // Inlined on purpose: a function whose only effect is a prefetch counts as having none and
    // its calls are dropped.
    __attribute__((always_inline)) void prefetch(const detail::ColumnBlock *cells,
                                                 qsizetype r) const
    {
        for (size_t k = 0; k < m_levels; ++k)
            indexIds[k].prefetch(cells[k].cells[r]);
    }

    size_t bucketCount() const { return m_bucketCount; }

    // The buckets in record order: by the safe keys of their index values, the first index key
    // first.
    std::vector<int> bucketOrder() const
    {
        if (m_levels == 1)
            return indexIds[0].sortedIds();
        const size_t n = m_bucketCount;
        using Items = detail::HeapArray<detail::RadixItem<quint32>>;
        Items a = Items::uninitialized(n), b = Items::uninitialized(n);
        for (size_t i = 0; i < n; ++i)
            a[i] = {0, quint32(i)};
        detail::RadixItem<quint32> *sorted = a.data(), *spare = b.data();
        // Least significant first: a stable sort per index key, from the last to the first.
        for (size_t k = m_levels; k-- > 0;) {
            const std::vector<int> ids = indexIds[k].sortedIds();
            std::vector<quint32> rank(ids.size());
            for (size_t i = 0; i < ids.size(); ++i)
                rank[size_t(ids[i])] = quint32(i);
            detail::RadixKeyBits bits;
            for (size_t i = 0; i < n; ++i) {
                sorted[i].key = rank[size_t(idsOf(int(sorted[i].payload))[k])];
                bits.add(sorted[i].key);
            }
            if (detail::stableRadixSort(sorted, spare, n, bits.varying()) != sorted)
                std::swap(sorted, spare);
        }
        std::vector<int> order(n);
        for (size_t i = 0; i < n; ++i)
            order[i] = int(sorted[i].payload);
        return order;
    }

    // Appends the index values of the bucket's first row (see detail::makeRecord).
    template<typename Append>
    void appendIndexValues(Append &append, int bucket) const
    {
        const QVariant *const *values = m_firstValues.data() + size_t(bucket) * m_levels;
        for (size_t k = 0; k < m_levels; ++k) {
            if (values[k])
                append(*values[k]);
            else
                append(detail::NoneValue());
        }
    }

    SafeKeyIds columnIds;
    std::vector<SafeKeyIds> indexIds;

private:
    void open(const detail::ColumnBlock *cells, qsizetype r)
    {
        for (size_t k = 0; k < m_levels; ++k)
            m_firstValues.push_back(cells[k].cells[r].value);
        ++m_bucketCount;
    }

    const int *idsOf(int bucket) const { return m_bucketIds.data() + size_t(bucket) * m_levels; }

    size_t slotOf(const int *ids) const
    {
        quint64 h = m_levels;
        for (size_t k = 0; k < m_levels; ++k)
            h = (h ^ quint32(ids[k])) * 0x9e3779b97f4a7c15ull;
        return size_t(h >> m_shift);
    }

    void growSlots()
    {
        const size_t size = std::max<size_t>(1024, m_slots.size() * 2);
        m_slots.assign(size, -1);
        m_mask = size - 1;
        m_shift = 64 - std::countr_zero(size);
        for (size_t bucket = 0; bucket < m_bucketCount; ++bucket) {
            size_t s = slotOf(idsOf(int(bucket)));
            while (m_slots[s] >= 0)
                s = (s + 1) & m_mask;
            m_slots[s] = int(bucket);
        }
    }

    size_t m_levels;
    size_t m_bucketCount = 0;
    std::vector<int> m_tuple;
    // Two or more index keys (or none): the buckets by their tuples of ids (open addressing).
    std::vector<int> m_slots;
    size_t m_mask = 0;
    int m_shift = 0;
    std::vector<int> m_bucketIds; // levels ids per bucket
    // Per bucket, where its first row holds each index value (nullptr: the row lacks the key).
    std::vector<const QVariant *> m_firstValues;
};

// One pass over the rows, a block of rows at a time: onRow(i, bucket, column id, value cell) for
// each row i. Stops early, returning false, when onRow returns false.
template<typename OnRow>
bool scanRows(const RowList &all, const QStringList &index, const QString &columns,
              const QString &values, PivotKeys &keys, OnRow onRow)
{
    const qsizetype n = all.size();
    // One reader for the column key and the index keys (the keys of the pass), then the value key.
    detail::ColumnReader reader(QStringList{columns} + index + QStringList{values});
    const size_t readWidth = size_t(index.size()) + 2;
    std::vector<detail::ColumnBlock> staged(readWidth);
    const detail::ColumnBlock &columnCells = staged[0];
    const detail::ColumnBlock *indexCells = staged.data() + 1;
    const detail::ColumnBlock &valueCells = staged[readWidth - 1];

    for (qsizetype b = 0; b < n; b += detail::kColumnBlockRows) {
        const qsizetype e = std::min(n, b + detail::kColumnBlockRows);
        detail::readColumnBlock(reader, b, e, n,
                                [&](qsizetype i) -> const RowRecord & { return all[i]; },
                                staged.data(), readWidth, readWidth - 1);
        for (qsizetype r = 0; r < e - b; ++r) {
            // Many distinct keys keep their tables out of the cache: ask for them early.
            if (r + kKeyFetchAhead < e - b)
                keys.prefetch(indexCells, r + kKeyFetchAhead);
            const int column = keys.columnIds.idOf(columnCells.cells[r]);
            const int bucket = keys.bucketOf(indexCells, r);
            if (!onRow(b + r, bucket, column, valueCells.cells[r]))
                return false;
        }
    }
    return true;
}

struct PivotLayout
{
    QList<ColumnDescriptor> descriptors;
    QStringList recordKeys;
    std::vector<int> columnRank; // by column id: its value column's position
    std::vector<int> idOfRank;   // the column ids in descriptor order
    std::vector<int> order;      // the buckets in record order
};

PivotLayout layoutOf(const PivotKeys &keys, const QStringList &index, bool totals,
                     const QString &total_title)
{
    PivotLayout layout;
    layout.idOfRank = keys.columnIds.sortedIds();
    layout.columnRank.resize(layout.idOfRank.size());
    QStringList texts;
    for (size_t rank = 0; rank < layout.idOfRank.size(); ++rank) {
        layout.columnRank[size_t(layout.idOfRank[rank])] = int(rank);
        texts.append(keys.columnIds.text(layout.idOfRank[rank]));
    }
    const QStringList valueKeys = valueColumnKeys(texts);

    for (const QString &key : index) {
        layout.descriptors.append(ColumnDescriptor{{QStringLiteral("key"), key},
                                                   {QStringLiteral("title"), key}});
        layout.recordKeys.append(key);
    }
    for (qsizetype c = 0; c < texts.size(); ++c) {
        const bool none = keys.columnIds.isNone(layout.idOfRank[size_t(c)]);
        layout.descriptors.append(ColumnDescriptor{
            {QStringLiteral("key"), valueKeys[c]},
            {QStringLiteral("title"), none ? QStringLiteral("") : texts[c]},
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
    layout.order = keys.bucketOrder();
    return layout;
}

// Sums of integers folded straight into one cell per (bucket, column id) during the pass, for
// the common pivot (a sum over an integer column): no per-row scratch, no second pass.
// Holds only while every value is an integer, none, a bool or a text (which a sum skips) and no
// cell's sum leaves 64 bits; add() returns false otherwise and the general path takes over.
// A bucket's total is the sum of its cells, exact in any order.
class IntegerSumCells
{
public:
    explicit IntegerSumCells(size_t rows) : m_rows(rows), m_cellLimit(4 * rows + 65536) {}

    // Cells are added a batch at a time: the batch's cells are fetched while later rows are read,
    // so that the misses on a large matrix overlap.
    bool add(int bucket, int column, const Accumulator::Captured &value)
    {
        if ((size_t(column) >= m_stride || size_t(bucket) >= m_bucketsReady)
            && !makeRoom(size_t(column), size_t(bucket)))
            return false;
        m_bucketsUsed = std::max(m_bucketsUsed, size_t(bucket) + 1);
        Pending &p = m_pending[m_pendingCount++];
        p.cell = size_t(bucket) * m_stride + size_t(column);
        __builtin_prefetch(m_sums.data() + p.cell, 1);
        p.bits = value.bits;
        p.type = value.type;
        return m_pendingCount < kBatch || flush();
    }
    // Adds the pending cells; false when one does not suit.
    bool flush()
    {
        const size_t count = std::exchange(m_pendingCount, 0);
        for (size_t i = 0; i < count; ++i) {
            const Pending &p = m_pending[i];
            m_filled[p.cell / 64] |= quint64(1) << (p.cell % 64);
            switch (p.type) {
            case QMetaType::LongLong:
                if (__builtin_add_overflow(m_sums[p.cell], p.bits, &m_sums[p.cell]))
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
        const size_t cell = size_t(bucket) * m_stride + size_t(column);
        return (m_filled[cell / 64] >> (cell % 64)) & 1;
    }
    qint64 sum(int bucket, int column) const
    {
        return m_sums[size_t(bucket) * m_stride + size_t(column)];
    }
private:
    // There is room for as many buckets as rows (each bucket has a row), of which only the
    // buckets met so far are touched, zeroed a stretch at a time: fresh memory that is read
    // before it is written would be faulted in twice. A sparse pivot (many buckets, many columns,
    // few rows each) would need a matrix far larger than the rows and is left to the general path.
    bool makeRoom(size_t column, size_t bucket)
    {
        if (column >= m_stride) {
            if (!flush())
                return false;
            const size_t stride = std::max({column + 1, m_stride * 2, size_t(4)});
            const size_t capacity = std::min(m_rows, m_cellLimit / stride);
            if (m_bucketsUsed > capacity)
                return false;
            widen(stride, capacity);
        }
        if (bucket >= m_bucketCapacity)
            return false;
        if (bucket >= m_bucketsReady) {
            const size_t stretch = std::max<size_t>(1, kZeroedCells / m_stride);
            zeroUpTo(std::min(m_bucketCapacity, std::max(bucket + 1, m_bucketsReady + stretch)));
        }
        return true;
    }
    // Lays the buckets used so far out at a wider stride, in room for capacity buckets.
    void widen(size_t stride, size_t capacity)
    {
        const size_t used = m_bucketsUsed;
        Sums sums(stride * capacity);
        Bits filled((stride * capacity + 63) / 64);
        sums.growZeroed(stride * used);
        filled.growZeroed((stride * used + 63) / 64);
        for (size_t b = 0; b < used; ++b) {
            for (size_t c = 0; c < m_stride; ++c) {
                const size_t from = b * m_stride + c, to = b * stride + c;
                sums[to] = m_sums[from];
                filled[to / 64] |= ((m_filled[from / 64] >> (from % 64)) & 1) << (to % 64);
            }
        }
        m_sums = std::move(sums);
        m_filled = std::move(filled);
        m_stride = stride;
        m_bucketCapacity = capacity;
        m_bucketsReady = used;
    }
    void zeroUpTo(size_t buckets)
    {
        m_sums.growZeroed(buckets * m_stride);
        m_filled.growZeroed((buckets * m_stride + 63) / 64);
        m_bucketsReady = buckets;
    }

    struct Pending
    {
        size_t cell;
        qint64 bits;
        int type;
    };
    static constexpr size_t kBatch = 256;
    static constexpr size_t kZeroedCells = 16384;
    // Zeroed as the buckets come: the pages of a large matrix are mapped a batch at a time
    // instead of a fault each, and come zeroed.
    using Sums = detail::ReservedArray<qint64>;
    using Bits = detail::ReservedArray<quint64>;
    Pending m_pending[kBatch];
    size_t m_pendingCount = 0;
    Sums m_sums;
    Bits m_filled; // a bit per cell: whether a row fell in it
    size_t m_stride = 0;
    size_t m_bucketCapacity = 0;
    size_t m_bucketsUsed = 0;  // buckets 0 .. m_bucketsUsed - 1 have cells
    size_t m_bucketsReady = 0; // and so many buckets' cells are zeroed
    size_t m_rows;
    size_t m_cellLimit;
};

// The records, made bucket by bucket (in the order of the buckets' cells and first rows, which
// is what they are made from), in record order.
RowList inRecordOrder(detail::ReservedArray<RowRecord> &records, const std::vector<int> &order)
{
    RowList out;
    out.reserve(qsizetype(order.size()));
    for (int bucket : order)
        out.append(std::move(records[size_t(bucket)]));
    return out;
}

// Appends a sum of integers as a sum reducer answers it.
template<typename Append>
void appendIntegerSum(Append &append, detail::Int128 sum)
{
    if (sum >= std::numeric_limits<qint64>::min() && sum <= std::numeric_limits<qint64>::max()) {
        append(qint64(sum));
        return;
    }
    Accumulator beyond;
    beyond.mergeIntegers(detail::IntegerSum{1, quint64(sum), qint64(sum >> 64)});
    append(beyond.result(ReducerKind::Sum));
}

// A sum pivot over integer values, or nothing when a value does not suit IntegerSumCells.
std::optional<PivotResult> integerSumPivot(const RowList &all, const QStringList &index,
                                           const QString &columns, const QString &values,
                                           bool totals, const QVariant &fill,
                                           const QString &total_title)
{
    PivotKeys keys(index.size(), all.size());
    IntegerSumCells cells(size_t(all.size()));
    if (!scanRows(all, index, columns, values, keys,
                  [&](qsizetype, int bucket, int column, const Accumulator::Captured &value) {
                      return cells.add(bucket, column, value);
                  })
        || !cells.flush())
        return std::nullopt;
    const PivotLayout layout = layoutOf(keys, index, totals, total_title);

    const RecordKeys recordKeys(layout.recordKeys);
    // The usual fill, none, is made in place rather than copied (a call per cell).
    const bool fillIsInvalid = !fill.isValid();
    detail::RecordBatch batch(recordKeys, keys.bucketCount());
    detail::ReservedArray<RowRecord> records(keys.bucketCount());
    for (int bucket = 0; bucket < int(keys.bucketCount()); ++bucket) {
        records.emplace_back(detail::makeRecord(batch, [&](auto &&append) {
            keys.appendIndexValues(append, bucket);
            detail::Int128 total = 0;
            for (int id : layout.idOfRank) {
                if (cells.filled(bucket, id)) {
                    append(qint64(cells.sum(bucket, id)));
                    total += cells.sum(bucket, id);
                } else if (fillIsInvalid) {
                    append(detail::NoneValue());
                } else {
                    append(fill);
                }
            }
            if (totals)
                appendIntegerSum(append, total);
        }));
    }
    return PivotResult{layout.descriptors, inRecordOrder(records, layout.order)};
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
    PivotKeys keys(index.size(), n);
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
    const size_t bucketCount = keys.bucketCount();
    std::vector<size_t> start(bucketCount + 1, 0);
    for (size_t i = 0; i < size_t(n); ++i)
        ++start[size_t(bucketOf[i]) + 1];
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
    detail::RecordBatch batch(recordKeys, bucketCount);
    detail::ReservedArray<RowRecord> records(bucketCount);
    std::vector<Accumulator> cells(width);
    std::vector<qint32> cellRows(width);
    // The cells a bucket filled, to be cleared for the next one (a bucket often fills few).
    std::vector<int> filled;
    std::vector<QVariantList> cellLists(collect ? width : 0);
    QVariantList totalList;
    // An application reducer sees the buckets in record order; the others are taken in the order
    // of their rows, which is where their values lie.
    for (size_t i = 0; i < bucketCount; ++i) {
        const int bucket = collect ? layout.order[i] : int(i);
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

        records.emplace_back(detail::makeRecord(batch, [&](auto &&append) {
            keys.appendIndexValues(append, bucket);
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
    if (collect)
        return {layout.descriptors, RowList(std::make_move_iterator(records.begin()),
                                            std::make_move_iterator(records.end()))};
    return {layout.descriptors, inRecordOrder(records, layout.order)};
}

} // namespace corvel
