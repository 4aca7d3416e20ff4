#pragma once
// The pivot transform: a flat row set reshaped into a cross-tab.
//
// One output row per distinct combination of the index values, one value column per distinct
// value of the column key and, in each cell, the values of the value key aggregated over the rows
// of that (row, column) bucket; optionally a total column. Values are told apart by their safe
// key (is none, text form), so the integer 1 and the text '1' are one value while 1 and 1.0 are
// two, and everything sorts by text ('10' before '9'), none last.

#include "corvel/datatable/grouping.h"
#include "corvel/rowrecord.h"
#include "corvel/rowstream.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <utility>

namespace corvel {

// NUL "pivot" NUL: the start of every value column's key, which no data key of an application
// begins with.
inline const QString PIVOT_COL_PREFIX = QStringLiteral("\0pivot\0");
// The key of the total column.
inline const QString TOTAL_KEY = PIVOT_COL_PREFIX + QStringLiteral("__total__");

// A column of the result, a map with the entries "key", "title" and, for value and total columns,
// "type" ("number"), as setColumns() of the table takes them.
using ColumnDescriptor = QVariantMap;

// The columns (index columns, value columns in safe-key order, the total column) and one record
// per bucket, in bucket order.
using PivotResult = std::pair<QList<ColumnDescriptor>, RowList>;

// Reads rows once. index holds the index keys in order; columns, values: one key each. A bucket
// cell without any row gets fill (fill never enters the total). Errors of the reducer propagate
// with no partial result; with no rows the reducer is never applied.
//
// A value column's key is PIVOT_COL_PREFIX followed by the text form of its value. Two keys
// would coincide for none and the text 'None', and TOTAL_KEY for the text '__total__'; such a
// column (none, which sorts after 'None', and '__total__') gets its key followed by NUL and a
// number instead, so that no column's cells overwrite another's.
PivotResult pivot_table(RowStream rows, const QStringList &index, const QString &columns,
                        const QString &values, const Reducer &agg = Reducer("sum"),
                        bool totals = true, const QVariant &fill = QVariant(),
                        const QString &total_title = QStringLiteral("Total"));
PivotResult pivot_table(RowStream rows, const QString &index, const QString &columns,
                        const QString &values, const Reducer &agg = Reducer("sum"),
                        bool totals = true, const QVariant &fill = QVariant(),
                        const QString &total_title = QStringLiteral("Total"));
// The same over rows already in a list (nothing is copied).
PivotResult pivot_table(const RowList &rows, const QStringList &index, const QString &columns,
                        const QString &values, const Reducer &agg = Reducer("sum"),
                        bool totals = true, const QVariant &fill = QVariant(),
                        const QString &total_title = QStringLiteral("Total"));
PivotResult pivot_table(const RowList &rows, const QString &index, const QString &columns,
                        const QString &values, const Reducer &agg = Reducer("sum"),
                        bool totals = true, const QVariant &fill = QVariant(),
                        const QString &total_title = QStringLiteral("Total"));

// The ordering and identity key of a value: (is none, text form); false sorts before true, texts
// by code point.
struct SafeKey
{
    bool isNone = false;
    QString text;

    bool operator==(const SafeKey &other) const = default;
    bool operator<(const SafeKey &other) const;
};

SafeKey _safe_key(const QVariant &value);
// The distinct values by safe key, each its first occurrence, sorted by safe key.
QVariantList _distinct_sorted(const QVariantList &values);

} // namespace corvel
