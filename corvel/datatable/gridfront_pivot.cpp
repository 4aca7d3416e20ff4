// The grid widget's pivot operations: the cross-tab of the current result and its snapshot.

#include "corvel/datatable/gridfront.h"

#include "corvel/datatable/pivot.h"
#include "corvel/errors.h"
#include "corvel/values.h"

#include <QHash>
#include <utility>

using corvel::VirtualDataTableModel;

void QNorvaneDataTableCorvel::pivot(const QStringList &index, const QString &columns,
                                    const QString &values, const corvel::Reducer &aggfunc,
                                    bool totals, const QVariant &fill)
{
    // Pivots never stack: the new one is computed from the table before any pivot.
    if (_pivotActive)
        clearPivot();
    if (!_groupKeys.isEmpty())
        groupBy(QStringList());

    VirtualDataTableModel *model = virtualModel();
    model->fetchAll();
    const corvel::RowList rows = model->rows();
    _prePivot = PivotSnapshot{model->columns(), model->provider()};

    corvel::PivotResult result =
        corvel::pivot_table(corvel::RowStream(rows), index, columns, values, aggfunc, totals, fill);

    // Index columns that name a column of the table keep its title and type.
    QHash<QString, const norvane::ColumnDefinition *> byKey;
    for (const norvane::ColumnDefinition &column : std::as_const(_prePivot->columns))
        byKey.insert(column.key, &column);
    const QString keyEntry = QStringLiteral("key");
    for (corvel::ColumnDescriptor &descriptor : result.first) {
        const auto key = descriptor.constFind(keyEntry);
        if (key == descriptor.constEnd())
            throw corvel::KeyError(corvel::quotedText(keyEntry));
        if (const norvane::ColumnDefinition *column = byKey.value(key->toString())) {
            descriptor.insert(QStringLiteral("title"), column->title);
            descriptor.insert(QStringLiteral("type"), column->type);
        }
    }

    _pivotActive = true;
    setColumns(result.first);
    setData(result.second);
}

void QNorvaneDataTableCorvel::clearPivot()
{
    if (!_prePivot)
        return;
    PivotSnapshot snapshot = std::move(*_prePivot);
    _prePivot.reset();
    _pivotActive = false;
    setColumns(snapshot.columns);
    if (snapshot.provider)
        setDataProvider(std::move(snapshot.provider));
    else
        setData(corvel::RowList());
}

bool QNorvaneDataTableCorvel::isPivoted() const
{
    return _pivotActive;
}
