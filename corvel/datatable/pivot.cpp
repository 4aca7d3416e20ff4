#include "corvel/datatable/pivot.h"

#include "corvel/datatable/reducer_p.h"
#include "corvel/values.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <numeric>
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
public:
    int idOf(const QVariant *value)
    {
        if (detail::isNoneValue(value)) {
            if (m_none < 0)
                m_none = add(SafeKey{true, QStringLiteral("None")});
            return m_none;
        }
        switch (value->typeId()) {
        case QMetaType::QString:
            return textId(*static_cast<const QString *>(value->constData()));
        case QMetaType::LongLong: {
            const qint64 v = *static_cast<const qint64 *>(value->constData());
            const auto it = m_ints.constFind(v);
            if (it != m_ints.constEnd())
                return it.value();
            const int id = textId(textForm(*value));
            m_ints.insert(v, id);
            return id;
        }
        case QMetaType::Double: {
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
        default:
            return textId(textForm(*value));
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
    for (const RowRecord &row : rows)
        all.append(row);
    const qsizetype n = all.size();
    const int levels = int(index.size());

    // Column values: one id per distinct safe key, per row.
    SafeKeyIds columnIds;
    std::vector<int> columnOf(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        columnOf[size_t(i)] = columnIds.idOf(all[i].find(columns));
    const std::vector<int> columnRank = columnIds.ranks();
    const int columnCount = int(columnIds.keys().size());
    std::vector<const SafeKey *> sortedColumns(static_cast<size_t>(columnCount));
    for (int id = 0; id < columnCount; ++id)
        sortedColumns[size_t(columnRank[size_t(id)])] = &columnIds.keys()[size_t(id)];
    const QStringList valueKeys = valueColumnKeys(sortedColumns);

    QList<ColumnDescriptor> descriptors;
    QStringList recordKeys;
    for (const QString &key : index) {
        descriptors.append(ColumnDescriptor{{QStringLiteral("key"), key},
                                            {QStringLiteral("title"), key}});
        recordKeys.append(key);
    }
    for (int c = 0; c < columnCount; ++c) {
        const SafeKey *key = sortedColumns[size_t(c)];
        descriptors.append(ColumnDescriptor{
            {QStringLiteral("key"), valueKeys[c]},
            {QStringLiteral("title"), key->isNone ? QStringLiteral("") : key->text},
            {QStringLiteral("type"), QStringLiteral("number")}});
        recordKeys.append(valueKeys[c]);
    }
    if (totals) {
        descriptors.append(ColumnDescriptor{{QStringLiteral("key"), TOTAL_KEY},
                                            {QStringLiteral("title"), total_title},
                                            {QStringLiteral("type"), QStringLiteral("number")}});
        recordKeys.append(TOTAL_KEY);
    }
    if (n == 0)
        return {descriptors, RowList()};

    const ReducerKind kind = detail::reducerKind(agg);
    if (kind == ReducerKind::Unknown)
        detail::throwUnknownAggregate(agg);
    const bool collect = kind == ReducerKind::Function;

    // Buckets, with every row going straight to its cell and to its bucket's total.
    std::vector<SafeKeyIds> indexIds(static_cast<size_t>(levels));
    std::vector<int> bucketOfId; // one index key: bucket by the key's id
    std::unordered_map<std::vector<int>, int, IdTupleHash> bucketOfTuple;
    std::vector<int> tuple(static_cast<size_t>(levels));
    std::vector<std::vector<int>> bucketIds; // per bucket: the ids of its index values
    std::vector<qsizetype> firstRow;
    std::vector<Accumulator> cells;
    std::vector<qint32> cellRows;
    std::vector<Accumulator> rowTotals;
    std::vector<QVariantList> cellLists;
    std::vector<QVariantList> totalLists;
    const size_t width = size_t(columnCount);

    for (qsizetype i = 0; i < n; ++i) {
        const RowRecord &row = all[i];
        for (int k = 0; k < levels; ++k)
            tuple[size_t(k)] = indexIds[size_t(k)].idOf(row.find(index[k]));
        int bucket;
        if (levels == 1) {
            const size_t id = size_t(tuple[0]);
            if (id >= bucketOfId.size())
                bucketOfId.resize(id + 1, -1);
            bucket = bucketOfId[id];
            if (bucket < 0)
                bucket = bucketOfId[id] = int(firstRow.size());
        } else {
            const auto it = bucketOfTuple.find(tuple);
            if (it != bucketOfTuple.end()) {
                bucket = it->second;
            } else {
                bucket = int(firstRow.size());
                bucketOfTuple.emplace(tuple, bucket);
            }
        }
        if (bucket == int(firstRow.size())) {
            firstRow.push_back(i);
            bucketIds.push_back(tuple);
            cells.resize(cells.size() + width);
            cellRows.resize(cellRows.size() + width, 0);
            rowTotals.emplace_back();
            if (collect) {
                cellLists.resize(cellLists.size() + width);
                totalLists.emplace_back();
            }
        }
        const size_t cell = size_t(bucket) * width + size_t(columnRank[size_t(columnOf[size_t(i)])]);
        const QVariant *value = row.find(values);
        ++cellRows[cell];
        if (collect) {
            const QVariant &v = value ? *value : noneValue();
            cellLists[cell].append(v);
            totalLists[size_t(bucket)].append(v);
        } else {
            const int type = detail::typeOf(value);
            cells[cell].add(kind, value, type);
            rowTotals[size_t(bucket)].add(kind, value, type);
        }
    }

    // Bucket order: the tuples of safe keys, compared element by element.
    std::vector<std::vector<int>> ranks;
    for (const SafeKeyIds &ids : indexIds)
        ranks.push_back(ids.ranks());
    std::vector<int> order(firstRow.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        for (int k = 0; k < levels; ++k) {
            const int ra = ranks[size_t(k)][size_t(bucketIds[size_t(a)][size_t(k)])];
            const int rb = ranks[size_t(k)][size_t(bucketIds[size_t(b)][size_t(k)])];
            if (ra != rb)
                return ra < rb;
        }
        return false;
    });

    const RecordKeys keys(recordKeys);
    RowList out;
    out.reserve(qsizetype(order.size()));
    QVariantList record;
    record.reserve(recordKeys.size());
    for (int bucket : order) {
        record.clear();
        const RowRecord &first = all[firstRow[size_t(bucket)]];
        for (const QString &key : index) {
            const QVariant *v = first.find(key);
            record.append(v ? *v : QVariant());
        }
        const size_t base = size_t(bucket) * width;
        for (size_t c = 0; c < width; ++c) {
            if (cellRows[base + c] == 0)
                record.append(fill);
            else if (collect)
                record.append(agg.function()(cellLists[base + c]));
            else if (kind == ReducerKind::Count)
                record.append(QVariant(qint64(cellRows[base + c])));
            else
                record.append(cells[base + c].result(kind));
        }
        if (totals) {
            if (collect)
                record.append(agg.function()(totalLists[size_t(bucket)]));
            else
                record.append(rowTotals[size_t(bucket)].result(kind));
        }
        out.append(RowRecord(keys, record));
    }
    return {descriptors, out};
}

} // namespace corvel
